#pragma once
// The Kanban board of the second shell: four workflow columns of fixed sample cards. It reads
// and writes nothing; a task accepted in the task dialog is confirmed in a box and shows as one
// more card at the end of "📝 To Do" for as long as the board exists.
#include <QStringList>
#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace torva::suite {

struct KanbanColumnSpec {
    QString title;
    QStringList cards;
};

// The four columns with their cards, left to right.
const std::vector<KanbanColumnSpec>& kanban_columns();
// "🔴 High", "🟡 Medium" or "🟢 Low" by the card's position in its column (from 0).
QString kanban_priority(int position);
inline constexpr const char* KANBAN_DUE_TEXT = "Due: 2024-01-20";

class KanbanWidget : public QWidget {
    Q_OBJECT
public:
    explicit KanbanWidget(QWidget* parent = nullptr);

    void add_task();
    void add_column();
    void board_settings();

    // ------------------------------------------------------------ for tests
    // One column as drawn: its title, count label and card frames (each card holds the labels
    // named "cardText", "cardPriority" and "cardDue").
    struct Column {
        QLabel* title = nullptr;
        QLabel* count = nullptr;
        QVBoxLayout* cards_layout = nullptr;
        std::vector<QFrame*> cards;
    };
    const std::vector<Column>& columns() const { return columns_; }
    QPushButton* add_task_button() const { return add_task_button_; }
    QPushButton* add_column_button() const { return add_column_button_; }
    QPushButton* board_settings_button() const { return board_settings_button_; }

private:
    void setup_ui();
    Column create_column(const KanbanColumnSpec& spec, QWidget* parent);
    QFrame* create_card(const QString& text, const QString& priority, const QString& due, QWidget* parent);
    static QString count_text(std::size_t n);

    std::vector<Column> columns_;
    QPushButton* add_task_button_ = nullptr;
    QPushButton* add_column_button_ = nullptr;
    QPushButton* board_settings_button_ = nullptr;
};

}  // namespace torva::suite
