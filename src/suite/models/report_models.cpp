/*
 * Turns the report scheduler's templates and jobs into flat rows, replacing optional fields with
 * empty strings and enum values with their value text, then shows those rows in two table models.
 * A job names its template through a lookup built from the templates passed to the same call and
 * falls back to the template id. The jobs model overrides data only for tooltips, showing a cell's
 * full text as escaped, wrapping rich text; the other roles come from the base model.
 */
#include "suite/models/report_models.h"

#include <unordered_map>

#include "common/number_format.h"

namespace torva::suite {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// One row per template, in the given order; only the number of recipients is kept, and a missing
// next_run becomes "", which the Next Run column shows as "Not scheduled".
std::vector<TemplateRow> template_rows_from(const std::vector<ReportTemplate>& templates) {
    std::vector<TemplateRow> out;
    out.reserve(templates.size());
    for (const auto& t : templates)
        out.push_back(TemplateRow{t.id, t.name, to_value(t.frequency), to_value(t.format), t.recipients.size(),
                                  t.enabled, t.next_run.value_or("")});
    return out;
}

TemplateTableModel::TemplateTableModel(QObject* parent) : RecordTableModel<TemplateRow>(parent) {
    add_column_caption("Name", [](const TemplateRow& r) { return q(r.name); });
    add_column_caption("Frequency", [](const TemplateRow& r) { return q(r.frequency); });
    add_column_caption("Format", [](const TemplateRow& r) { return q(r.format); });
    // Shows the count grouped but exports it as an unsigned number.
    add_column_caption(
        "Recipients", [](const TemplateRow& r) { return q(format_grouped(static_cast<long long>(r.recipients))); },
        {.export_value = [](const TemplateRow& r) { return QVariant(static_cast<qulonglong>(r.recipients)); }});
    // Green "Enabled" or red "Disabled" from the same flag.
    add_column_caption(
        "Status", [](const TemplateRow& r) { return r.enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"); },
        {.color = [](const TemplateRow& r) { return std::optional(r.enabled ? report_green() : report_red()); }});
    add_column_caption("Next Run", [](const TemplateRow& r) {
        return r.next_run.empty() ? QStringLiteral("Not scheduled") : q(r.next_run);
    });
    set_id_function([](const TemplateRow& r) { return r.id; });
}

// The map holds pointers to names inside `templates`, so it is only used within this call. With
// duplicate template ids emplace keeps the first; a job whose template is absent shows its
// template_id, and missing times, path or error become "".
std::vector<JobRow> job_rows_from(const std::vector<ReportJob>& jobs, const std::vector<ReportTemplate>& templates) {
    std::unordered_map<std::string, const std::string*> names;
    for (const auto& t : templates) names.emplace(t.id, &t.name);
    std::vector<JobRow> out;
    out.reserve(jobs.size());
    for (const auto& j : jobs) {
        auto known = names.find(j.template_id);
        out.push_back(JobRow{j.id, known != names.end() ? *known->second : j.template_id, j.status,
                             j.started_at.value_or(""), j.completed_at.value_or(""), j.file_path.value_or(""),
                             j.error_message.value_or("")});
    }
    return out;
}

// Exact comparisons with the job status constants; pending or any unknown text gets no colour, so
// the cell keeps the view's default.
std::optional<QColor> job_status_color(const std::string& status) {
    if (status == JOB_COMPLETED) return report_green();
    if (status == JOB_FAILED) return report_red();
    if (status == JOB_RUNNING) return report_amber();
    return std::nullopt;
}

JobTableModel::JobTableModel(QObject* parent) : RecordTableModel<JobRow>(parent) {
    add_column_caption("Template", [](const JobRow& r) { return q(r.template_text); });
    add_column_caption("Status", [](const JobRow& r) { return q(r.status); },
                       {.color = [](const JobRow& r) { return job_status_color(r.status); }});
    add_column_caption("Started", [](const JobRow& r) { return q(r.started_at); });
    add_column_caption("Completed", [](const JobRow& r) { return q(r.completed_at); });
    add_column_caption("File", [](const JobRow& r) { return q(r.file_path); });
    add_column_caption("Error", [](const JobRow& r) { return q(r.error_message); });
    set_id_function([](const JobRow& r) { return r.id; });
}

// Every role but the tooltip goes to the base model; the tooltip is built from the cell's display
// text, and an empty cell gets no tooltip at all.
QVariant JobTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::ToolTipRole) return RecordTableModel<JobRow>::data(index, role);
    const QString text = RecordTableModel<JobRow>::data(index, Qt::DisplayRole).toString();
    if (text.isEmpty()) return {};
    // Rich text, so that the tooltip wraps a long reason instead of running off the screen.
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

}  // namespace torva::suite
