#pragma once
// The second shell's error-handling unit: a failure with its category and a context map is
// logged at error level, with the error's trace, and the call returns. The caller then passes
// the error on as it would without this unit.
#include <exception>
#include <functional>

#include "suite/store/field_types.h"

namespace torva::suite {

enum class ErrorCategory {
    DATABASE,
};

const char* error_category_name(ErrorCategory category);

void handle_error(const std::exception& error, ErrorCategory category, const FieldMap& context = FieldMap::object());

// Sees every call of handle_error after it is logged (tests watch the calls through it).
// An empty function removes it. The observer must not throw.
using ErrorObserver = std::function<void(const std::exception&, ErrorCategory, const FieldMap&)>;
void set_error_observer(ErrorObserver observer);

}  // namespace torva::suite
