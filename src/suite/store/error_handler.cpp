/*
 * Logs each failure at error level with its category, the error and its context as compact JSON,
 * falling back to a placeholder when the context cannot be printed, then passes the call to the
 * process-wide observer. The observer is read and replaced under one mutex.
 */
#include "suite/store/error_handler.h"

#include <mutex>

#include "common/logger.h"
#include "suite/store/json_text.h"

namespace torva::suite {

namespace {
Logger& logger() { return get_logger("suite.error_handler"); }

std::mutex& observer_mutex() {
    static std::mutex m;
    return m;
}
ErrorObserver& observer() {
    static ErrorObserver o;
    return o;
}
}  // namespace

const char* error_category_name(ErrorCategory category) {
    switch (category) {
        case ErrorCategory::DATABASE:
            return "DATABASE";
    }
    return "UNKNOWN";
}

void handle_error(const std::exception& error, ErrorCategory category, const FieldMap& context) {
    std::string ctx;
    try {
        ctx = to_compact_json(context, false);
    } catch (const std::exception&) {
        ctx = "(unprintable context)";
    }
    logger().error(std::string(error_category_name(category)) + " error: " + error.what() + " | context: " + ctx,
                   error);
    // The observer is copied under the lock and called after it is released, so an observer may
    // call set_error_observer without deadlocking.
    ErrorObserver copy;
    {
        std::lock_guard lock(observer_mutex());
        copy = observer();
    }
    if (copy) copy(error, category, context);
}

void set_error_observer(ErrorObserver o) {
    std::lock_guard lock(observer_mutex());
    observer() = std::move(o);
}

}  // namespace torva::suite
