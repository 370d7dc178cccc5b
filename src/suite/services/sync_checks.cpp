/*
 * Checks a received sync operation before it is applied. Each rejection throws
 * std::invalid_argument through refuse, with a message that names the field and quotes the value
 * at fault. check_received_operation is the entry point: it rejects an unknown operation kind and
 * an empty entity id, lets a DELETE through without reading its data, and sends Task or Material
 * data through the id check and then the field checks of that type. Other entity types pass
 * unchecked. The checks stop at the first fault, so the message names only the first failing
 * field, in the order the checks run.
 */
#include "suite/services/sync_checks.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "suite/store/models.h"
#include "suite/store/time_text.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

void refuse(const std::string& why) { throw std::invalid_argument(why); }

std::string quoted(const json& value) { return value.dump(-1, ' ', true); }

namespace {

// Points into `data`, so the pointer is valid only while `data` lives. nlohmann's find answers
// end() on a value that is not an object, so non-object data reads as having no fields, and
// required then reports the first field it asks for as missing.
const json* field(const json& data, const char* key) {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
}

const json& required(const json& data, const char* key) {
    const json* v = field(data, key);
    if (!v) refuse(std::string("\"") + key + "\" is missing");
    return *v;
}

void check_text(const json& v, const char* key, bool nullable) {
    if (v.is_string() || (nullable && v.is_null())) return;
    refuse(std::string("\"") + key + "\" must be " + (nullable ? "a text or empty" : "a text") + ", not " +
           quoted(v));
}

void check_optional_text(const json& data, const char* key) {
    if (const json* v = field(data, key)) check_text(*v, key, true);
}

// A date "YYYY-MM-DD" (a date-time reads as its date), an empty text or null: dates as the
// task form and the records write them.
void check_date(const json& v, const char* key) {
    // Null or an empty text stands for no date and passes.
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return;
    if (v.is_string()) {
        // Only std::invalid_argument from the parser means a bad date and falls through to refuse.
        // Any other exception passes on unchanged.
        try {
            (void)parse_iso_date(v.get_ref<const std::string&>());
            return;
        } catch (const std::invalid_argument&) {
        }
    }
    refuse(std::string("\"") + key + "\" must be a date (YYYY-MM-DD), not " + quoted(v));
}

void check_date_time(const json& data, const char* key) {
    const json* v = field(data, key);
    if (!v || v->is_null()) return;
    if (v->is_string()) {
        try {
            (void)parse_iso_datetime(v->get_ref<const std::string&>());
            return;
        } catch (const std::invalid_argument&) {
        }
    }
    refuse(std::string("\"") + key + "\" must be a date-time, not " + quoted(*v));
}

// A float such as 50.0 is not number_integer, so it is refused even when it is whole.
void check_whole_number(const json& data, const char* key, long long low, long long high, bool nullable) {
    const json* v = field(data, key);
    if (!v || (nullable && v->is_null())) return;
    if (v->is_number_integer()) {
        // An unsigned value is compared only with `high`, since it cannot be below zero; every
        // `low` passed here is 0. For example, progress 150 is parsed as unsigned, 150 > 100, so
        // it is refused as "from 0 to 100".
        bool in_range = v->is_number_unsigned() ? v->get<unsigned long long>() <= static_cast<unsigned long long>(high)
                                                : v->get<long long>() >= low && v->get<long long>() <= high;
        if (in_range) return;
    }
    // The largest long long as `high` means no upper bound, so the message reads "of at least 0".
    std::string range = high == std::numeric_limits<long long>::max()
                            ? " of at least " + std::to_string(low)
                            : " from " + std::to_string(low) + " to " + std::to_string(high);
    refuse(std::string("\"") + key + "\" must be a whole number" + range + ", not " + quoted(*v));
}

// A match is exact and case-sensitive. A value that is not a text fails against every choice.
void check_choice(const json& v, const char* key, std::initializer_list<std::string_view> choices) {
    if (v.is_string())
        for (std::string_view c : choices)
            if (v.get_ref<const std::string&>() == c) return;
    std::string list;
    for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
    refuse(std::string("\"") + key + "\" must be one of " + list + ", not " + quoted(v));
}

// The data's id, when it gives one, is the entity's: a change of one row never writes another.
void check_id(const json& data, const std::string& entity_id) {
    const json* v = field(data, "id");
    // An absent, null or empty id passes. The apply code then sets "id" from the operation's
    // entity id anyway.
    if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) return;
    if (!v->is_string()) refuse("\"id\" must be a text, not " + quoted(*v));
    if (v->get_ref<const std::string&>() != entity_id)
        refuse("the data's id " + quoted(*v) + " differs from the entity id " + quoted(json(entity_id)));
}

void check_task(const json& data) {
    // The fields a task write stores, as the records and the task form take them.
    check_text(required(data, "name"), "name", false);
    for (const char* key : {"description", "machine", "worker"}) check_text(required(data, key), key, true);
    check_date(required(data, "start_date"), "start_date");
    check_date(required(data, "end_date"), "end_date");
    // check_whole_number returns quietly on an absent key, so required is what makes progress
    // mandatory.
    required(data, "progress");
    check_whole_number(data, "progress", 0, 100, false);
    // The records' priorities, and the task form's entries, which it stores with their emoji.
    check_choice(required(data, "priority"), "priority",
                 {enum_text(TaskPriority::LOW), enum_text(TaskPriority::MEDIUM), enum_text(TaskPriority::HIGH),
                  enum_text(TaskPriority::CRITICAL), TASK_FORM_PRIORITIES[0], TASK_FORM_PRIORITIES[1],
                  TASK_FORM_PRIORITIES[2]});
    if (const json* status = field(data, "status"))
        check_choice(*status, "status",
                     {enum_text(TaskStatus::PENDING), enum_text(TaskStatus::IN_PROGRESS),
                      enum_text(TaskStatus::COMPLETED), enum_text(TaskStatus::CANCELLED),
                      enum_text(TaskStatus::ON_HOLD)});
    // A list of task ids, or the one text the task form stores.
    if (const json* deps = field(data, "dependencies"); deps && !deps->is_null() && !deps->is_string()) {
        if (!deps->is_array()) refuse("\"dependencies\" must be a list of texts or a text, not " + quoted(*deps));
        for (const json& d : *deps)
            if (!d.is_string()) refuse("\"dependencies\" must hold texts, not " + quoted(d));
    }
    // row_version may be absent or null; when present it must be a non-negative integer.
    check_whole_number(data, "row_version", 0, std::numeric_limits<long long>::max(), true);
    check_date_time(data, "created_at");
    check_date_time(data, "updated_at");
}

void check_material(const json& data) {
    const json& code = required(data, "code");
    check_text(code, "code", false);
    // check_text has already confirmed a string, so get_ref cannot throw a type error here.
    if (code.get_ref<const std::string&>().empty()) refuse("\"code\" must not be empty");
    check_text(required(data, "name"), "name", false);
    for (const char* key : {"description", "unit", "supplier"}) check_optional_text(data, key);
    // Both integers and floats pass, and null passes as no cost. Only a finite value is accepted.
    if (const json* cost = field(data, "unit_cost");
        cost && !cost->is_null() && !(cost->is_number() && std::isfinite(cost->get<double>())))
        refuse("\"unit_cost\" must be a number, not " + quoted(*cost));
    check_whole_number(data, "lead_time_days", 0, std::numeric_limits<long long>::max(), true);
    if (const json* type = field(data, "type"))
        check_choice(*type, "type", {enum_text(MaterialType::MATERIAL), enum_text(MaterialType::FG)});
    check_whole_number(data, "row_version", 0, std::numeric_limits<long long>::max(), true);
    check_date_time(data, "created_at");
    check_date_time(data, "updated_at");
}

}  // namespace

void check_received_operation(const SyncOperation& op) {
    const std::string& kind = op.operation;
    if (kind != "CREATE" && kind != "UPDATE" && kind != "DELETE") refuse("Unknown operation type: " + kind);
    if (op.entity_id.empty()) refuse("the entity id is missing");
    // A deletion needs only its kind and entity id; its data is never read.
    if (kind == "DELETE") return;
    // The id is checked before the fields, so a mismatched id is reported first.
    if (op.entity_type == "Task") {
        check_id(op.data, op.entity_id);
        check_task(op.data);
    } else if (op.entity_type == "Material") {
        check_id(op.data, op.entity_id);
        check_material(op.data);
    }
}

}  // namespace torva::suite
