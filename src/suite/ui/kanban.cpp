/*
 * Builds a Kanban board that is shown and never saved: a row of buttons above four side-by-side
 * columns, each with a framed title, a task count and a scrolling stack of cards taken from
 * kanban_columns(). setup_ui goes through the column specs in order, and create_column builds each
 * column and its cards through create_card. The resulting Column records stay in columns_, so
 * later calls can reach the labels and card layouts again. After construction, only add_task
 * changes the board: it adds a card to the first column and refreshes that column's count.
 */
#include "suite/ui/kanban.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "common/logger.h"
#include "suite/models/task_models.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

namespace {

// Looks the logger up by name on each call instead of keeping a reference in a static.
Logger& logger() { return get_logger("torva"); }

}  // namespace

const std::vector<KanbanColumnSpec>& kanban_columns() {
    // A function-local static, built once on the first call and then shared, so every KanbanWidget
    // shows the same cards. The four lists hold 20, 15, 10 and 5 titles, which become the starting
    // counts "20 tasks", "15 tasks", "10 tasks" and "5 tasks".
    static const std::vector<KanbanColumnSpec> columns = {
        {QStringLiteral("📝 To Do"),
         {"Setup production line", "Prepare materials", "Schedule maintenance", "Update documentation",
          "Assembly process", "Quality control check", "Packaging setup", "Final inspection", "Performance test",
          "Material delivery", "Equipment calibration", "Safety check", "Tool setup", "Machine programming",
          "Process optimization", "Data collection", "Report generation", "Training session",
          "Equipment maintenance", "Inventory check"}},
        {QStringLiteral("🔄 In Progress"),
         {"Supplier coordination", "Cost analysis", "Efficiency review", "Compliance audit", "Risk assessment",
          "Resource allocation", "Schedule planning", "Budget review", "Performance monitoring",
          "Quality assurance", "Process improvement", "Team meeting", "Project review", "Client communication",
          "Vendor management"}},
        {QStringLiteral("🧪 Testing"),
         {"Contract review", "Technical documentation", "User training", "System testing", "Bug fixing",
          "Feature development", "Code review", "Deployment planning", "Backup verification", "Security audit"}},
        {QStringLiteral("✅ Done"),
         {"Performance tuning", "Database optimization", "Network configuration", "Software update",
          "Hardware installation"}},
    };
    return columns;
}

QString kanban_priority(int position) {
    // Cycles down a column: positions 0, 3 and 6 are High, 1, 4 and 7 Medium, 2, 5 and 8 Low. A
    // negative position leaves a remainder of 0, -1 or -2, so only its multiples of 3 reach High
    // and the rest fall to Low.
    switch (position % 3) {
        case 0: return QStringLiteral("🔴 High");
        case 1: return QStringLiteral("🟡 Medium");
        default: return QStringLiteral("🟢 Low");
    }
}

KanbanWidget::KanbanWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

// The number followed by a fixed suffix, e.g. 20 gives "20 tasks".
QString KanbanWidget::count_text(std::size_t n) { return QString::fromStdString(std::to_string(n) + " tasks"); }

void KanbanWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* controls = new QGroupBox(QStringLiteral("🎛️ Kanban Controls"), this);
    auto* controls_row = new QHBoxLayout(controls);
    add_task_button_ = new QPushButton(QStringLiteral("➕ Add Task"), controls);
    add_column_button_ = new QPushButton(QStringLiteral("📋 Add Column"), controls);
    board_settings_button_ = new QPushButton(QStringLiteral("⚙️ Board Settings"), controls);
    controls_row->addWidget(add_task_button_);
    controls_row->addWidget(add_column_button_);
    controls_row->addWidget(board_settings_button_);
    controls_row->addStretch();
    layout->addWidget(controls);

    auto* board = new QGroupBox(QStringLiteral("📋 Production Workflow"), this);
    auto* board_row = new QHBoxLayout(board);
    // Columns appear left to right in the order of kanban_columns(), and columns_ keeps that
    // order, so columns_.front() is the first spec's column, the one add_task fills.
    for (const auto& spec : kanban_columns()) {
        columns_.push_back(create_column(spec, board));
        // The title's parent is the column frame that create_column made, so this adds the whole
        // column to the row. It works only while create_column parents the title directly to that
        // frame.
        board_row->addWidget(columns_.back().title->parentWidget());
    }
    layout->addWidget(board, 1);

    // Each lambda has this widget as its context, so the connection goes away when the board is
    // destroyed.
    connect(add_task_button_, &QPushButton::clicked, this, [this] { add_task(); });
    connect(add_column_button_, &QPushButton::clicked, this, [this] { add_column(); });
    connect(board_settings_button_, &QPushButton::clicked, this, [this] { board_settings(); });
}

KanbanWidget::Column KanbanWidget::create_column(const KanbanColumnSpec& spec, QWidget* parent) {
    Column column;
    auto* frame = new QFrame(parent);
    // The name limits the QFrame#kanbanColumn rule to this frame. The cards inside are QFrames too
    // but carry their own name, so they do not take on the column's background and border.
    frame->setObjectName(QStringLiteral("kanbanColumn"));
    frame->setMinimumWidth(250);
    frame->setMaximumWidth(300);
    frame->setStyleSheet(QStringLiteral("QFrame#kanbanColumn { background-color: #f8f9fa; border: 1px solid #dee2e6; "
                                        "border-radius: 8px; margin: 5px; }"));
    auto* layout = new QVBoxLayout(frame);

    column.title = new QLabel(spec.title, frame);
    column.title->setObjectName(QStringLiteral("columnTitle"));
    column.title->setAlignment(Qt::AlignCenter);
    column.title->setStyleSheet(QStringLiteral("background-color: #2a5298; color: white; font-size: 14px; "
                                               "font-weight: bold; padding: 10px; border-radius: 4px; margin: 5px;"));
    layout->addWidget(column.title);

    // Starts from the number of sample titles; add_task later rewrites it from cards.size().
    column.count = new QLabel(count_text(static_cast<std::size_t>(spec.cards.size())), frame);
    column.count->setObjectName(QStringLiteral("columnCount"));
    column.count->setAlignment(Qt::AlignCenter);
    column.count->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 12px;"));
    layout->addWidget(column.count);

    auto* scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    column.cards_layout = new QVBoxLayout(content);
    for (int i = 0; i < spec.cards.size(); ++i) {
        // The priority comes from the card's index, so every column starts again at High.
        QFrame* card = create_card(spec.cards[i], kanban_priority(i), QString::fromLatin1(KANBAN_DUE_TEXT), content);
        column.cards.push_back(card);
        column.cards_layout->addWidget(card);
    }
    // The trailing stretch keeps the cards packed at the top of a short column. It stays the last
    // item, which add_task relies on when it inserts.
    column.cards_layout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll);
    return column;
}

QFrame* KanbanWidget::create_card(const QString& text, const QString& priority, const QString& due, QWidget* parent) {
    auto* card = new QFrame(parent);
    // As with the column, the name limits the card's rules, including the hover border, to card
    // frames.
    card->setObjectName(QStringLiteral("kanbanCard"));
    card->setMinimumHeight(80);
    card->setStyleSheet(QStringLiteral("QFrame#kanbanCard { background-color: white; border: 1px solid #dee2e6; "
                                       "border-radius: 6px; margin: 2px; } "
                                       "QFrame#kanbanCard:hover { border-color: #2a5298; }"));
    auto* layout = new QVBoxLayout(card);
    auto* text_label = new QLabel(text, card);
    text_label->setObjectName(QStringLiteral("cardText"));
    text_label->setWordWrap(true);
    text_label->setStyleSheet(QStringLiteral("color: #333; font-size: 12px;"));
    layout->addWidget(text_label);
    auto* row = new QHBoxLayout;
    auto* priority_label = new QLabel(priority, card);
    priority_label->setObjectName(QStringLiteral("cardPriority"));
    priority_label->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 10px;"));
    auto* due_label = new QLabel(due, card);
    due_label->setObjectName(QStringLiteral("cardDue"));
    due_label->setStyleSheet(QStringLiteral("color: #6c757d; font-size: 10px;"));
    row->addWidget(priority_label);
    row->addStretch();
    row->addWidget(due_label);
    layout->addLayout(row);
    return card;
}

void KanbanWidget::add_task() {
    try {
        AddTaskDialog dialog(this);
        if (run_dialog(dialog) != QDialog::Accepted) return;
        const FieldMap task = dialog.get_task_data();
        const QString name = field_text(task, "name");
        // The accepted task joins the end of "To Do" for the life of the board; it is stored
        // nowhere and cannot be moved.
        Column& todo = columns_.front();
        // cards_layout was installed on the scroll area's content widget, so its parent widget is
        // where the new card has to live.
        QWidget* content = todo.cards_layout->parentWidget();
        QFrame* card = create_card(name, field_text(task, "priority"),
                                   QStringLiteral("Due: ") + field_text(task, "end_date"), content);
        // Index cards.size() is the slot just before the trailing stretch. With 20 sample cards
        // the layout holds cards at 0 to 19 and the stretch at 20, so the new card goes to 20, the
        // stretch moves to 21 and the count reads "21 tasks".
        todo.cards_layout->insertWidget(static_cast<int>(todo.cards.size()), card);
        todo.cards.push_back(card);
        todo.count->setText(count_text(todo.cards.size()));
        // The text uses %1 twice; the multi-argument QString::arg fills every %1 with the name.
        show_success_message(this, QStringLiteral("Task Added to Kanban"),
                             QStringLiteral("Task '%1' is shown in the To Do column of this board.\n\nTask Details:\n"
                                            "• Name: %1\n• Priority: %2\n• Due Date: %3\n• Assignee: %4\n"
                                            "• Machine: %5\n\nThe card was not stored: it is gone when the "
                                            "window closes.\nTo keep a task, add it in the Gantt view.")
                                 .arg(name, field_text(task, "priority"), field_text(task, "end_date"),
                                      field_text(task, "worker"), field_text(task, "machine")));
    } catch (const std::exception& e) {
        // Any std::exception from the dialog, the field reads or the card building ends here: it
        // is logged together with the exception object and shown in an error box.
        logger().error(std::string("Error adding Kanban task: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to add task: ") +
                                                              QString::fromStdString(e.what()));
    }
}

void KanbanWidget::add_column() {
    show_success_message(this, QStringLiteral("Add Column"),
                         QStringLiteral("Add Column dialog will be implemented here.\n\nFeatures:\n• Column name\n"
                                        "• Column color\n• WIP limits\n• Column position"));
}

void KanbanWidget::board_settings() {
    show_success_message(this, QStringLiteral("Board Settings"),
                         QStringLiteral("Board Settings dialog will be implemented here.\n\nFeatures:\n"
                                        "• Board name and description\n• Column configuration\n• WIP limits\n"
                                        "• Automation rules\n• Access permissions"));
}

}  // namespace torva::suite
