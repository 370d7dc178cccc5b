#pragma once
// The records of the report scheduler and their forms in its files: the report templates
// (what to report, how often, in which format, to whom), the jobs that ran them, and the
// changes a template update may make.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/store/field_types.h"

namespace torva::suite {

enum class ReportFrequency { DAILY, WEEKLY, MONTHLY, CUSTOM };
enum class ReportFormat { EXCEL, PDF, CSV };

// The value texts ("daily", "weekly", "monthly", "custom"; "excel", "pdf", "csv").
const char* to_value(ReportFrequency frequency);
const char* to_value(ReportFormat format);
// Throws std::invalid_argument for a text outside the enumeration.
ReportFrequency report_frequency_from_value(std::string_view text);
ReportFormat report_format_from_value(std::string_view text);

// Local date-times of the scheduler ("YYYY-MM-DDTHH:MM:SS[.ffffff]").
struct ReportTemplate {
    std::string id;
    std::string name;
    std::string description;
    ReportFrequency frequency = ReportFrequency::DAILY;
    long long frequency_value = 1;  // days, read for CUSTOM only
    ReportFormat format = ReportFormat::EXCEL;
    std::vector<std::string> recipients;
    bool enabled = true;
    std::optional<std::string> last_run;
    std::optional<std::string> next_run;
    std::string created_at;
    std::string created_by;

    // The file's object (keys in field order).
    FieldMap to_json() const;
    // Exactly the record's keys: the first seven required, the last five optional. Throws
    // std::invalid_argument naming the faulty key.
    static ReportTemplate from_json(const FieldMap& entry);
};

inline constexpr const char* JOB_PENDING = "PENDING";
inline constexpr const char* JOB_RUNNING = "RUNNING";
inline constexpr const char* JOB_COMPLETED = "COMPLETED";
inline constexpr const char* JOB_FAILED = "FAILED";

struct ReportJob {
    std::string id;
    std::string template_id;
    std::string status;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> file_path;
    std::optional<std::string> error_message;
    std::optional<std::vector<std::string>> recipients;

    FieldMap to_json() const;
    // `id`, `template_id`, `status` required; the others optional. Throws std::invalid_argument.
    static ReportJob from_json(const FieldMap& entry);
};

// The named values of update_template; what is set is written.
struct TemplateChanges {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<ReportFrequency> frequency;
    std::optional<long long> frequency_value;
    std::optional<ReportFormat> format;
    std::optional<std::vector<std::string>> recipients;
    std::optional<bool> enabled;
    std::optional<std::optional<std::string>> last_run;
    std::optional<std::optional<std::string>> next_run;
    std::optional<std::string> created_at;
    std::optional<std::string> created_by;
};

}  // namespace torva::suite
