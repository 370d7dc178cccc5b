#pragma once
// The second shell's file exports: a styled task workbook, a styled MRP workbook, any rows as
// an A4 PDF table or a CSV file, all written into the export folder "exports".
//
// File names: the caller's name, or the default made from a title or a fixed prefix and the
// local time ("%Y%m%d_%H%M%S"), is made one plain name inside the folder (plain_export_name),
// shortened to fit the file system (fit_export_name).
// Every file is written under a temporary name and renamed at the end, so a failed export
// leaves no partial file and keeps an older file of that name.
//
// One value text serves the PDF and CSV cells and the workbooks' column widths
// (export_value_text). Every failure passes to the caller as an exception; nothing is shown.
#include <optional>
#include <string>
#include <vector>

#include "common/error_trace.h"
#include "suite/store/field_types.h"

namespace torva::suite {

inline constexpr const char* EXPORT_DIRECTORY = "exports";

// An export refused because the facility its format needs is missing.
class ExportUnavailableError : public TracedError {
public:
    using TracedError::TracedError;
};

// Which optional facilities the exports may use. Tests turn either off through the override.
struct ExportFacilities {
    bool excel = true;
    bool pdf = true;
};
// Replaces what the service detects (std::nullopt: detect again). For tests.
void set_export_facilities_override(std::optional<ExportFacilities> facilities);

// A value as the exports write it as text: nothing for null, a text as it stands, an integer
// in digits, a real in its shortest round-trip form ("100.0", "0.475"), true / false, a list
// or map as compact JSON.
std::string export_value_text(const FieldMap& value);
// A value as a CSV cell holds it: export_value_text, with an apostrophe in front of a text that
// starts with "=", "+", "-", "@", a tab or a carriage return, so that a spreadsheet shows it as
// text instead of running it as a formula. Numbers, and a lone sign ("-"), stay as they are.
std::string csv_cell_text(const FieldMap& value);

// The name part that a title or template name gives a file: lower case, every blank "_"
// ("Daily Production Report" -> "daily_production_report").
std::string export_name_from_title(const std::string& title);

// One plain file name: "/", "\" and control characters (C0, DEL, C1 and the Unicode direction
// controls such as U+202E) become "_", and a name starting with "." gets "_" in front (so
// "../x" stays inside the folder as "_.._x").
std::string plain_export_name(const std::string& name);

// A file name made to fit `max_bytes` (the file system's limit on a name, less what the
// temporary name adds): unchanged when it fits; else the title is shortened at the end of a
// whole character, and the time stamp ("_YYYYmmdd_HHMMSS") and extension stay.
std::string fit_export_name(const std::string& name, std::size_t max_bytes);

// The fields of a requirement that the MRP workbook shows, from any record that has them (the
// MRP engine's MRPRequirement).
struct MrpExportRow {
    std::string material_code;
    std::string material_name;
    double gross_requirement = 0.0;
    double net_requirement = 0.0;
    double projected_on_hand = 0.0;
    double planned_order_release = 0.0;
    long long lead_time_days = 0;
    double unit_cost = 0.0;
    double total_cost = 0.0;
};

class ExportService {
public:
    // Creates the export folder when it is missing.
    ExportService();

    // "Production Tasks": the ten task columns from the maps' keys, styled captions, widths
    // and borders. Returns "exports/{file}".
    std::string export_tasks_to_excel(const FieldMaps& tasks, const std::string& filename = "");

    // "MRP Requirements" from the MRP engine's records.
    template <class Requirement>
    std::string export_mrp_to_excel(const std::vector<Requirement>& mrp_requirements,
                                    const std::string& filename = "") {
        std::vector<MrpExportRow> rows;
        rows.reserve(mrp_requirements.size());
        for (const auto& r : mrp_requirements)
            rows.push_back({r.material_code, r.material_name, static_cast<double>(r.gross_requirement),
                            static_cast<double>(r.net_requirement), static_cast<double>(r.projected_on_hand),
                            static_cast<double>(r.planned_order_release), static_cast<long long>(r.lead_time_days),
                            static_cast<double>(r.unit_cost), static_cast<double>(r.total_cost)});
        return export_mrp_rows_to_excel(rows, filename);
    }
    std::string export_mrp_rows_to_excel(const std::vector<MrpExportRow>& rows, const std::string& filename = "");

    // Any rows as one sheet "Report" whose captions are the first row's keys, styled as the
    // task workbook (the scheduled Excel reports). Keys only later rows hold are not shown.
    std::string export_rows_to_excel(const FieldMaps& data, const std::string& filename = "");

    // An A4 portrait document: the title, "Generated on: ...", and a table of the rows under
    // the first row's keys that goes on over as many pages as it needs.
    std::string export_to_pdf(const FieldMaps& data, const std::string& title, const std::string& filename = "");

    // UTF-8 CSV, CR LF records, quoting only where needed. No rows: the path is returned and
    // no file is made. A row with a key the first row lacks fails the export.
    std::string export_to_csv(const FieldMaps& data, const std::string& filename = "");

    // {"excel": ..., "pdf": ..., "csv": true}. PDF needs a Qt GUI application (its fonts).
    FieldMap get_export_capabilities() const;
    std::string get_export_directory() const { return EXPORT_DIRECTORY; }

private:
    std::string path_for(const std::string& filename, const std::string& default_name) const;
};

// The process's one ExportService, built on first use.
ExportService& get_export_service();
// Drops it so the next call builds anew (tests move the working folder).
void reset_export_service();

}  // namespace torva::suite
