#pragma once
// The reports view of the second shell: a catalogue of 20 reports in five groups, a preview
// area and a table of sample figures drawn anew at each construction. It reads and writes
// nothing; its buttons answer with fixed notices.
#include <QStringList>
#include <QWidget>

#include <vector>

class QPushButton;
class QTableView;

namespace torva::suite {

class ReportSampleModel;

struct ReportGroupSpec {
    QString title;
    QStringList reports;
};

// The five groups of four reports, in order.
const std::vector<ReportGroupSpec>& report_catalogue();

class ReportsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReportsWidget(QWidget* parent = nullptr);

    void open_report(const QString& name);
    void generate_report();
    void export_report();
    void schedule_report();

    // ------------------------------------------------------------ for tests
    // The catalogue's buttons in order ("📄 " and the report's name).
    const std::vector<QPushButton*>& report_buttons() const { return report_buttons_; }
    const ReportSampleModel& sample_model() const { return *sample_model_; }
    QTableView* sample_table() const { return sample_table_; }
    QPushButton* generate_button() const { return generate_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* schedule_button() const { return schedule_button_; }

private:
    void setup_ui();
    void populate_sample_data();

    std::vector<QPushButton*> report_buttons_;
    ReportSampleModel* sample_model_ = nullptr;
    QTableView* sample_table_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* schedule_button_ = nullptr;
};

}  // namespace torva::suite
