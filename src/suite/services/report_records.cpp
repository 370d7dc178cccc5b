/*
 * Converts report templates and jobs to and from their JSON form, and the frequency and format
 * enumerations to and from their texts. Reading is strict. Each from_json first lets only_keys
 * reject an entry that is not an object or that holds a key outside its list. It then reads the
 * required keys through required and text_of, and the optional ones through optional_text, so that
 * a missing key or a value of the wrong kind ends in bad. Writing puts every key of the record,
 * with null for an absent optional, which optional_text reads back as absent.
 */
#include "suite/services/report_records.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "suite/services/report_scheduler_support.h"

namespace torva::suite {

using report_support::bad;
using report_support::whole_number;

namespace {

// ---------------------------------------------------------------- enumerations

struct FrequencyName {
    ReportFrequency value;
    const char* text;
};
// Each table serves both directions. The to_value overloads search it by value, and the
// *_from_value functions search it by text, so a text must match an entry exactly.
constexpr FrequencyName FREQUENCIES[] = {{ReportFrequency::DAILY, "daily"},
                                         {ReportFrequency::WEEKLY, "weekly"},
                                         {ReportFrequency::MONTHLY, "monthly"},
                                         {ReportFrequency::CUSTOM, "custom"}};
struct FormatName {
    ReportFormat value;
    const char* text;
};
constexpr FormatName FORMATS[] = {{ReportFormat::EXCEL, "excel"}, {ReportFormat::PDF, "pdf"}, {ReportFormat::CSV, "csv"}};

// ---------------------------------------------------------------- JSON fields

const FieldMap& required(const FieldMap& entry, const char* key, const char* record) {
    auto it = entry.find(key);
    if (it == entry.end()) bad(std::string("A report ") + record + " lacks the key '" + key + "'");
    return *it;
}

std::string text_of(const FieldMap& v, const char* key) {
    if (!v.is_string()) bad(std::string("The key '") + key + "' must hold a text");
    return v.get<std::string>();
}

// An absent key and a JSON null both give nullopt. Any other value must be a text, so a number
// here is refused rather than read as absent.
std::optional<std::string> optional_text(const FieldMap& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::nullopt;
    return text_of(*it, key);
}

std::vector<std::string> texts_of(const FieldMap& v, const char* key) {
    if (!v.is_array()) bad(std::string("The key '") + key + "' must hold a list of texts");
    std::vector<std::string> out;
    for (const auto& item : v) out.push_back(text_of(item, key));
    return out;
}

// Keys are compared exactly against the list, so a differently cased key such as "Name" counts as
// unknown and rejects the whole entry.
void only_keys(const FieldMap& entry, std::initializer_list<const char*> keys, const char* record) {
    if (!entry.is_object()) bad(std::string("A report ") + record + " is not an object");
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            bad(std::string("A report ") + record + " holds the unknown key '" + it.key() + "'");
}

// Writes an empty optional as JSON null, which optional_text then reads back as nullopt.
FieldMap text_or_null(const std::optional<std::string>& v) { return v ? FieldMap(*v) : FieldMap(); }

}  // namespace

const char* to_value(ReportFrequency f) {
    for (const auto& n : FREQUENCIES)
        if (n.value == f) return n.text;
    // This fallback is reached only for a value missing from FREQUENCIES. All four values in the
    // table resolve before it.
    return "daily";
}

const char* to_value(ReportFormat f) {
    for (const auto& n : FORMATS)
        if (n.value == f) return n.text;
    return "excel";
}

// For example, "weekly" gives WEEKLY, while "Weekly" or " weekly" reaches bad because the
// comparison is exact and case-sensitive.
ReportFrequency report_frequency_from_value(std::string_view text) {
    for (const auto& n : FREQUENCIES)
        if (text == n.text) return n.value;
    bad("'" + std::string(text) + "' is not a valid ReportFrequency");
}

ReportFormat report_format_from_value(std::string_view text) {
    for (const auto& n : FORMATS)
        if (text == n.text) return n.value;
    bad("'" + std::string(text) + "' is not a valid ReportFormat");
}

FieldMap ReportTemplate::to_json() const {
    return FieldMap{{"id", id},
                    {"name", name},
                    {"description", description},
                    {"frequency", to_value(frequency)},
                    {"frequency_value", frequency_value},
                    {"format", to_value(format)},
                    {"recipients", recipients},
                    {"enabled", enabled},
                    {"last_run", text_or_null(last_run)},
                    {"next_run", text_or_null(next_run)},
                    {"created_at", created_at},
                    {"created_by", created_by}};
}

ReportTemplate ReportTemplate::from_json(const FieldMap& e) {
    only_keys(e,
              {"id", "name", "description", "frequency", "frequency_value", "format", "recipients", "enabled",
               "last_run", "next_run", "created_at", "created_by"},
              "template");
    ReportTemplate t;
    t.id = text_of(required(e, "id", "template"), "id");
    t.name = text_of(required(e, "name", "template"), "name");
    t.description = text_of(required(e, "description", "template"), "description");
    t.frequency = report_frequency_from_value(text_of(required(e, "frequency", "template"), "frequency"));
    t.frequency_value = whole_number(required(e, "frequency_value", "template"), "frequency_value");
    t.format = report_format_from_value(text_of(required(e, "format", "template"), "format"));
    t.recipients = texts_of(required(e, "recipients", "template"), "recipients");
    // The "enabled" key is optional. When absent, t keeps its default; when present, it must be a
    // JSON boolean, so the text "true" is refused.
    if (auto it = e.find("enabled"); it != e.end()) {
        if (!it->is_boolean()) bad("The key 'enabled' must hold true or false");
        t.enabled = it->get<bool>();
    }
    t.last_run = optional_text(e, "last_run");
    t.next_run = optional_text(e, "next_run");
    // "created_at" and "created_by" may be absent or null, which becomes an empty text. to_json
    // then writes them as "" rather than null.
    t.created_at = optional_text(e, "created_at").value_or("");
    t.created_by = optional_text(e, "created_by").value_or("");
    return t;
}

FieldMap ReportJob::to_json() const {
    return FieldMap{{"id", id},
                    {"template_id", template_id},
                    {"status", status},
                    {"started_at", text_or_null(started_at)},
                    {"completed_at", text_or_null(completed_at)},
                    {"file_path", text_or_null(file_path)},
                    {"error_message", text_or_null(error_message)},
                    {"recipients", recipients ? FieldMap(*recipients) : FieldMap()}};
}

ReportJob ReportJob::from_json(const FieldMap& e) {
    only_keys(e,
              {"id", "template_id", "status", "started_at", "completed_at", "file_path", "error_message",
               "recipients"},
              "job");
    ReportJob j;
    j.id = text_of(required(e, "id", "job"), "id");
    j.template_id = text_of(required(e, "template_id", "job"), "template_id");
    j.status = text_of(required(e, "status", "job"), "status");
    j.started_at = optional_text(e, "started_at");
    j.completed_at = optional_text(e, "completed_at");
    j.file_path = optional_text(e, "file_path");
    j.error_message = optional_text(e, "error_message");
    // A missing or null "recipients" leaves j.recipients as nullopt, which to_json writes as null.
    // An empty list instead gives an empty vector, so the two cases stay distinct after a round
    // trip.
    if (auto it = e.find("recipients"); it != e.end() && !it->is_null()) j.recipients = texts_of(*it, "recipients");
    return j;
}

}  // namespace torva::suite
