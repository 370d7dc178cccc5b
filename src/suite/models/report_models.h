#pragma once
// Table models of the report scheduler dialog: the report templates and the latest report
// jobs, over typed rows built from the scheduler's copies.
#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "suite/services/report_scheduler.h"
#include "widgets/record_table_model.h"

namespace torva::suite {

// The status colours of templates and jobs.
inline QColor report_green() { return QColor(0x28, 0xa7, 0x45); }
inline QColor report_red() { return QColor(0xdc, 0x35, 0x45); }
inline QColor report_amber() { return QColor(0xff, 0xc1, 0x07); }

// One template as the templates table shows it.
struct TemplateRow {
    std::string id;
    std::string name;
    std::string frequency;  // the value text ("daily", ...)
    std::string format;     // the value text ("excel", ...)
    std::size_t recipients = 0;
    bool enabled = true;
    std::string next_run;  // empty when not scheduled
};

std::vector<TemplateRow> template_rows_from(const std::vector<ReportTemplate>& templates);

// "Name", "Frequency", "Format", "Recipients", "Status" ("Enabled" green / "Disabled" red),
// "Next Run" ("Not scheduled" when empty). IdRole: the template's id.
class TemplateTableModel : public RecordTableModel<TemplateRow> {
public:
    explicit TemplateTableModel(QObject* parent = nullptr);
};

// One job as the jobs table shows it.
struct JobRow {
    std::string id;
    std::string template_text;  // the template's name, or its id once the template is gone
    std::string status;
    std::string started_at;
    std::string completed_at;
    std::string file_path;
    std::string error_message;
};

// The jobs in their order; each names its template from `templates` when it is still there.
std::vector<JobRow> job_rows_from(const std::vector<ReportJob>& jobs, const std::vector<ReportTemplate>& templates);

// The colour of a job status: green for completed, red for failed, amber for running, none
// for pending (and any other text).
std::optional<QColor> job_status_color(const std::string& status);

// "Template", "Status", "Started", "Completed", "File", "Error". IdRole: the job's id.
// Qt::ToolTipRole: a cell's whole text (a long file name or reason is cut at the column's
// edge; its tooltip reads in full, wrapped).
class JobTableModel : public RecordTableModel<JobRow> {
public:
    explicit JobTableModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace torva::suite
