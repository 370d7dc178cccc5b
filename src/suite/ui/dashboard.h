#pragma once
// The second shell's dashboard: four key figures as coloured cards, recomputed from the stored
// tasks on a timer, a reserved chart area and a table of sample activity rows.
#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QTableView;
class QTimer;

namespace torva::suite {

class DashboardEventModel;

class DashboardWidget : public QWidget {
    Q_OBJECT
public:
    // How often the cards are recomputed; 5000 ms unless changed. A change counts for views
    // built after it (tests shorten it).
    static constexpr int DEFAULT_UPDATE_INTERVAL_MS = 5000;
    static int update_interval_ms();
    static void set_update_interval_ms(int ms);

    // Builds the layout with the start values, fills the activity table and starts the timer.
    explicit DashboardWidget(QWidget* parent = nullptr);

    // The timer's slot: the four figures from the stored tasks ("0.0%" on every card when there
    // is none). A failed read is logged and leaves the cards as they were. Never throws.
    void update_metrics() noexcept;

    // ------------------------------------------------------------ for tests
    const std::vector<QFrame*>& kpi_cards() const { return kpi_cards_; }
    QLabel* efficiency_value() const { return efficiency_value_; }
    QLabel* oee_value() const { return oee_value_; }
    QLabel* completion_value() const { return completion_value_; }
    QLabel* progress_value() const { return progress_value_; }
    QTableView* activity_table() const { return activity_table_; }
    const DashboardEventModel& activity_model() const { return *activity_model_; }
    QTimer* timer() const { return timer_; }

private:
    void setup_ui();
    void populate_activity_table();
    QFrame* create_kpi_card(const QString& title, const QString& value, const QString& color, QLabel*& value_label);

    std::vector<QFrame*> kpi_cards_;
    QLabel* efficiency_value_ = nullptr;
    QLabel* oee_value_ = nullptr;
    QLabel* completion_value_ = nullptr;
    QLabel* progress_value_ = nullptr;
    QTableView* activity_table_ = nullptr;
    DashboardEventModel* activity_model_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace torva::suite
