/*
 * A Qt view for planning work orders. It shows a row of step buttons over four tabs: a board of
 * four status tables, MRP-lite figures, work-center load and a what-if simulation. The
 * constructors build every widget, then load through refresh_data, which refills the board models
 * and the three choosers from planner_. Each button's slot runs its body inside run, which logs a
 * thrown exception and turns it into a locked-database box or an error box. Reserve, release and
 * finish take the rows selected in the Planned or In Progress table, re-read each order, write
 * through engine() or planner_, refresh, then report in message boxes.
 */
#include "suite/ui/production_planner.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "common/logger.h"
#include "common/number_format.h"
#include "suite/services/production_planning.h"
#include "suite/ui/access.h"
#include "suite/ui/action_guard.h"
#include "widgets/qt_text.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"
#include "widgets/date_field.h"
#include "widgets/number_field.h"

namespace torva::suite {

namespace {

// The named logger that every failure caught by run is written to.
Logger& logger() { return get_logger("torva"); }

// Titles and texts of the message boxes. Warnings are titled with ERROR_TITLE too; WARNING_TITLE
// only heads the partial-reservation box.
const QString ERROR_TITLE = QStringLiteral("Greška");
const QString SUCCESS_TITLE = QStringLiteral("Uspešno");
const QString WARNING_TITLE = QStringLiteral("Upozorenje");
const QString SELECT_ONE = QStringLiteral("Selektuj najmanje jedan WO.");
const QString LOCKED_TITLE = QStringLiteral("Baza je zaključana");
const QString LOCKED_TEXT =
    QStringLiteral("Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo.");

// Indices of the board's Planned and In Progress tables in plan_models_ and plan_tables_, as
// selected_rows takes them. Reservation and release read the first, finishing reads the second.
constexpr int PLANNED = 0;
constexpr int IN_PROGRESS = 2;

// A word-wrapped label on a rounded, padded background. background is a CSS colour text such as
// "#d4edda", read as Latin-1.
QLabel* info_line(const QString& text, const char* background) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background-color: %1; padding: 6px; border-radius: 4px;")
                             .arg(QString::fromLatin1(background)));
    return label;
}

// A tab's page: margins of 10 px and its information line on top.
QVBoxLayout* tab_page(QWidget* page, const QString& info, const char* background) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(info_line(info, background));
    return layout;
}

// A push button with a tooltip and no parent: the layout it is added to gives it one.
QPushButton* button(const QString& text, const QString& tooltip) {
    auto* b = new QPushButton(text);
    b->setToolTip(tooltip);
    return b;
}

// Date to QDate. chrono month and day convert to unsigned only explicitly, hence the double casts.
QDate qdate(const Date& d) {
    return QDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                 static_cast<int>(static_cast<unsigned>(d.day())));
}

// QDate back to Date, field by field, the inverse of qdate.
Date date_of(const QDate& d) {
    return Date{std::chrono::year{d.year()}, std::chrono::month{static_cast<unsigned>(d.month())},
                std::chrono::day{static_cast<unsigned>(d.day())}};
}

// Steps through sys_days so that subtracting n days crosses month and year ends correctly. An n of
// 0 gives d itself.
Date days_before(const Date& d, long long n) { return Date{std::chrono::sys_days{d} - std::chrono::days{n}}; }

// A number with a fixed count of decimals, as number_text formats it.
QString fixed(double v, int decimals) { return number_text(v, decimals); }

// One line of the refused-reservation box: the order and why.
QString refusal_text(const QString& wo_number, ReservationRefusal why) {
    // AlreadyReserved gets its own text inviting a second press to cancel. NotPlanned and None
    // fall through to the Planned-status text after the switch, so every value yields a line.
    switch (why) {
        case ReservationRefusal::AlreadyReserved:
            return QStringLiteral("WO %1 već ima aktivne rezervacije: pritisni dugme ponovo da ih otkažeš.").arg(wo_number);
        case ReservationRefusal::NotPlanned:
        case ReservationRefusal::None: break;
    }
    return QStringLiteral("WO %1 nije više u statusu Planned.").arg(wo_number);
}

// The lines one under the other (or the order numbers one after the other), at most ten of
// them and then how many more there are, so that a box for many orders still fits the screen.
QString listed(const QStringList& lines, const QString& between = QStringLiteral("\n")) {
    // Ten lines at most. With 13 lines the text is the first 10 and then a "… i još 3 WO" line,
    // joined by between: a newline unless the caller passes ", ".
    constexpr int SHOWN = 10;
    QStringList shown = lines.mid(0, SHOWN);
    if (lines.size() > SHOWN)
        shown << QStringLiteral("… i još %1 WO").arg(qs(format_grouped(lines.size() - SHOWN)));
    return shown.join(between);
}

// The widths of texts as a font draws them, each the sum of its characters' advances: an ASCII
// character's from a table measured once, any other's measured once when first met. A list of
// many thousand entries is measured in one pass over its characters, without laying out a
// single text. Kerning brings letter pairs closer far more often than it moves them apart, and
// the chooser's room for an icon, which these have none of, is spare beside the text.
class TextWidths {
public:
    // Measures each of the 128 ASCII code points once, so that of(utf8) reads them from a table.
    explicit TextWidths(const QFontMetrics& fm) : fm_(fm) {
        for (int c = 0; c < 128; ++c) ascii_[static_cast<std::size_t>(c)] = fm.horizontalAdvance(QChar(c));
    }
    // A single text, measured by the font in one call.
    int of(const QString& text) const { return fm_.horizontalAdvance(text); }
    // Walks UTF-8 by its lead bytes. Below 0x80 a byte is one character, read from the table; 0xF0
    // and up starts four bytes, 0xE0 three, 0xC0 two, and any other byte (a stray continuation) is
    // taken alone. For "Čep", the two bytes of Č are measured and cached on first sight, while e
    // and p come from the table.
    int of(std::string_view utf8) {
        int width = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            if (lead < 0x80) {
                width += ascii_[lead];
                ++i;
                continue;
            }
            std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // A sequence cut short at the end of the text is measured as far as it goes.
            n = std::min(n, utf8.size() - i);
            const std::string_view seq = utf8.substr(i, n);
            auto it = other_.find(std::string(seq));
            if (it == other_.end())
                it = other_
                         .emplace(std::string(seq),
                                  fm_.horizontalAdvance(QString::fromUtf8(seq.data(), static_cast<qsizetype>(n))))
                         .first;
            width += it->second;
            i += n;
        }
        return width;
    }

private:
    // A reference: a TextWidths must not outlive the metrics it was built from, as in fit_chooser,
    // where both are locals.
    const QFontMetrics& fm_;
    // Advance of each ASCII code point, indexed by its value.
    std::array<int, 128> ascii_{};
    // Advance of each non-ASCII byte sequence met so far, keyed by its bytes. It only grows, for
    // the object's lifetime.
    std::unordered_map<std::string, int> other_;
};

// A chooser over `entries` sized to show its widest text whole. Qt would otherwise lay out
// every entry's text for the chooser's first size (seconds for a list of every order); this
// measures them as TextWidths does and asks for that many widths of "X".
void fit_chooser(QComboBox* combo, const PlannerListModel& entries) {
    // A local copy, so that TextWidths can hold a reference to it for the whole function.
    const QFontMetrics fm = combo->fontMetrics();
    TextWidths widths(fm);
    // The leading entry, when there is one, is a QString and is measured directly; then every
    // entry's UTF-8 text is measured.
    int widest = entries.leading() ? widths.of(*entries.leading()) : 0;
    for (const PlannerListEntry& e : entries.entries()) widest = std::max(widest, widths.of(e.text));
    // Width in units of X, rounded up: a widest text of 250 px with X at 8 px asks for (250 + 7) /
    // 8 = 32 characters. An x of at least 1 avoids dividing by zero, and a result of at least 1
    // keeps an empty list from asking for no width.
    const int x = std::max(1, fm.horizontalAdvance(QLatin1Char('X')));
    combo->setMinimumContentsLength(std::max(1, (widest + x - 1) / x));
}

// A chooser of many entries: its size from fit_chooser, its list's rows of one height.
QComboBox* long_chooser(PlannerListModel* entries) {
    auto* combo = new QComboBox;
    // The size hint comes from the minimum contents length that fit_chooser sets, not from
    // measuring the entries.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The combo shows the member model it is given, so set_entries on that model changes the
    // combo's items.
    combo->setModel(entries);
    // Uniform row heights let the popup list skip sizing each row.
    if (auto* list = qobject_cast<QListView*>(combo->view())) list->setUniformItemSizes(true);
    return combo;
}

// The id the combo's current entry carries, none for an entry without one or a typed text.
std::optional<std::string> current_id(const QComboBox* combo) {
    // An empty combo has index -1.
    const int index = combo->currentIndex();
    if (index < 0) return std::nullopt;
    // In an editable combo, text typed over the selection no longer matches the current item, so
    // it is not taken for that item's id.
    if (combo->isEditable() && combo->currentText() != combo->itemText(index)) return std::nullopt;
    const QVariant id = combo->itemData(index);
    // An entry without data, or with empty data, carries no id.
    if (!id.isValid() || id.toString().isEmpty()) return std::nullopt;
    return ss(id.toString());
}

}  // namespace

// Uses a default-constructed planner_. setup_ui must come first because refresh_data fills the
// models and choosers it creates; run keeps a failed first load from escaping the constructor.
ProductionPlannerWidget::ProductionPlannerWidget(std::optional<User> current_user, QWidget* parent)
    : QWidget(parent), current_user_(std::move(current_user)) {
    setup_ui();
    run("Refresh", [this] { refresh_data(); });
}

// As above, with planner_ built on the given DataService.
ProductionPlannerWidget::ProductionPlannerWidget(std::optional<User> current_user, DataService& data, QWidget* parent)
    : QWidget(parent), current_user_(std::move(current_user)), planner_(data) {
    setup_ui();
    run("Refresh", [this] { refresh_data(); });
}

// Every engine call goes to the engine returned by get_production_planning_engine; the widget
// holds no engine of its own.
ProductionPlanningEngine& ProductionPlannerWidget::engine() { return get_production_planning_engine(); }

// ---------------------------------------------------------------- layout

void ProductionPlannerWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* steps = new QLabel(QStringLiteral(
        "📋 KORACI: 1) Kreiraj WO → 2) Izračunaj potrebe → 3) Rezerviši → 4) Pusti u proizvodnju → 5) Završi WO"));
    steps->setWordWrap(true);
    steps->setStyleSheet(QStringLiteral("background-color: #e3f2fd; padding: 8px; border-radius: 4px;"));
    layout->addWidget(steps);

    auto* buttons = new QHBoxLayout;
    refresh_button_ = button(QStringLiteral("🔄 Refresh"), QStringLiteral("Osveži prikaz podataka"));
    requirements_button_ = button(QStringLiteral("🧮 Izračunaj potrebe"),
                                  QStringLiteral("Korak 2: Eksplodiraj BOM i izračunaj deficite materijala"));
    reserve_button_ = button(QStringLiteral("🔒 Rezerviši materijal"),
                             QStringLiteral("Korak 3: Zamrzni materijal za selektovane WO (ne troši, samo rezerviše) ili otkaži "
                                            "postojeće rezervacije"));
    release_button_ = button(QStringLiteral("▶️ Pusti u proizvodnju"),
                             QStringLiteral("Korak 4: Release WO (pita ako neki materijal nije potpuno rezervisan)"));
    finish_button_ = button(QStringLiteral("✅ Završi WO (Backflush)"),
                            QStringLiteral("Korak 5: Potroši materijal po FIFO, prijem gotovog proizvoda"));
    buttons->addWidget(refresh_button_);
    buttons->addWidget(new QLabel(QStringLiteral("│")));
    buttons->addWidget(requirements_button_);
    buttons->addWidget(reserve_button_);
    buttons->addWidget(release_button_);
    buttons->addWidget(finish_button_);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Each create_*_tab call builds its tab and sets the member widgets its slots use,
    // mrp_button_, capacity_button_ and simulate_button_ among them.
    tabs_ = new QTabWidget;
    tabs_->addTab(create_plan_tab(), QStringLiteral("📋 Plan Tablo"));
    tabs_->addTab(create_mrp_tab(), QStringLiteral("🔧 MRP-lite"));
    tabs_->addTab(create_capacity_tab(), QStringLiteral("⚙️ Kapaciteti"));
    tabs_->addTab(create_simulation_tab(), QStringLiteral("🎯 Simulacija"));
    layout->addWidget(tabs_);

    // Refresh wraps refresh_data in run; the other slots wrap their own bodies.
    connect(refresh_button_, &QPushButton::clicked, this, [this] { run("Refresh", [this] { refresh_data(); }); });
    connect(requirements_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::calculate_requirements);
    connect(reserve_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::reserve_materials);
    connect(release_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::release_work_orders);
    connect(finish_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::finish_work_order);
    // These three buttons exist only once the tabs above are built, so these connects must stay
    // after the addTab calls.
    connect(mrp_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::calculate_mrp_lite);
    connect(capacity_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::calculate_capacity);
    connect(simulate_button_, &QPushButton::clicked, this, &ProductionPlannerWidget::simulate);
}

QWidget* ProductionPlannerWidget::create_plan_tab() {
    auto* page = new QWidget;
    auto* layout = tab_page(page,
                            QStringLiteral("📋 Plan Tablo: Prikaz Work Order-a po statusima. Selektuj WO za akcije "
                                           "(Rezerviši, Release, Završi). Boje: 🟢 ≥90% rezervisano, 🟠 ≥50%, 🔴 <50%"),
                            "#d4edda");
    // Two by two: a quarter of the width shows only the first three columns, while "%
    // Rezervisano", the column the colours above explain, must show without scrolling.
    auto* board = new QGridLayout;
    // One group per status, for the first four entries of PLANNER_STATUSES, in that order.
    for (int i = 0; i < 4; ++i) {
        const QString status = QString::fromUtf8(PLANNER_STATUSES[i]);
        auto* group = new QGroupBox(QStringLiteral("📦 ") + status);
        auto* group_layout = new QVBoxLayout(group);
        auto* table = new QTableView;
        // Extended selection lets several orders be chosen for reservation or release at once.
        set_up_table(table, &plan_models_[i], QAbstractItemView::ExtendedSelection);
        table->setToolTip(QStringLiteral("Work Order-i u statusu '%1'. Selektuj za akcije.").arg(status));
        group_layout->addWidget(table);
        // Kept at the model's index, so selected_rows can pair a table with its model.
        plan_tables_[i] = table;
        // Places index 0 at (0,0), 1 at (0,1), 2 at (1,0) and 3 at (1,1).
        board->addWidget(group, i / 2, i % 2);
    }
    layout->addLayout(board);
    return page;
}

QWidget* ProductionPlannerWidget::create_mrp_tab() {
    auto* page = new QWidget;
    auto* layout = tab_page(
        page, QStringLiteral("📊 MRP-lite: Eksplodiraj BOM, agregiraj potrebe, uporedi sa zalihama, računaj deficite"),
        "#fff3cd");
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Filter WO:")));
    mrp_wo_filter_ = long_chooser(&mrp_filter_entries_);
    // Editable so an order number can be typed. NoInsert keeps typed text out of the entries, so
    // current_id finds no id for it and run_mrp_lite looks the number up instead.
    mrp_wo_filter_->setEditable(true);
    mrp_wo_filter_->setInsertPolicy(QComboBox::NoInsert);
    mrp_wo_filter_->setToolTip(QStringLiteral("Filtriraj po specifičnom WO ili izračunaj za sve"));
    row->addWidget(mrp_wo_filter_);
    mrp_button_ = button(QStringLiteral("🧮 Izračunaj MRP"),
                         QStringLiteral("Eksplodiraj BOM, agregiraj potrebe, računaj deficite"));
    row->addWidget(mrp_button_);
    row->addStretch();
    layout->addLayout(row);
    mrp_table_ = new QTableView;
    set_up_table(mrp_table_, &mrp_model_, QAbstractItemView::SingleSelection);
    layout->addWidget(mrp_table_);
    return page;
}

QWidget* ProductionPlannerWidget::create_capacity_tab() {
    auto* page = new QWidget;
    auto* layout = tab_page(page,
                            QStringLiteral("⚙️ Kapaciteti: Planirano opterećenje radnih centara po danu. Crveno = "
                                           "preopterećenje (>100%)"),
                            "#d1ecf1");
    auto* row = new QHBoxLayout;
    // The default range runs from today to 30 days on.
    const QDate today = qdate(local_today());
    auto* from_label = new QLabel(QStringLiteral("Od:"));
    row->addWidget(from_label);
    capacity_from_ = new DateField(today);
    capacity_from_->setCalendarPopup(true);
    capacity_from_->setToolTip(QStringLiteral("Početni datum za kalkulaciju opterećenja"));
    from_label->setBuddy(capacity_from_);  // a refusal names the field by its label
    row->addWidget(capacity_from_);
    auto* to_label = new QLabel(QStringLiteral("Do:"));
    row->addWidget(to_label);
    capacity_to_ = new DateField(today.addDays(30));
    capacity_to_->setCalendarPopup(true);
    capacity_to_->setToolTip(QStringLiteral("Završni datum za kalkulaciju opterećenja"));
    to_label->setBuddy(capacity_to_);
    row->addWidget(capacity_to_);
    capacity_button_ = button(QStringLiteral("📊 Izračunaj opterećenje"),
                              QStringLiteral("Izračunaj planirano opterećenje za izabrani period"));
    row->addWidget(capacity_button_);
    row->addStretch();
    layout->addLayout(row);
    capacity_table_ = new QTableView;
    set_up_table(capacity_table_, &capacity_model_, QAbstractItemView::SingleSelection);
    layout->addWidget(capacity_table_);
    return page;
}

QWidget* ProductionPlannerWidget::create_simulation_tab() {
    auto* page = new QWidget;
    auto* layout = tab_page(page,
                            QStringLiteral("🎯 Simulacija: Promena due-date, količina ili premeštanje između radnih "
                                           "centara\nproračunava deficite i opterećenje u realnom vremenu (NE čuva u "
                                           "bazu - samo prikaz)."),
                            "#f8d7da");
    auto* group = new QGroupBox(QStringLiteral("Simulacija parametri"));
    auto* grid = new QGridLayout(group);
    sim_wo_combo_ = long_chooser(&sim_wo_entries_);
    sim_due_date_ = new DateField;
    sim_due_date_->setCalendarPopup(true);
    // Quantity starts at 1, within 1 to 10000; refreshing does not set it from the chosen order.
    sim_quantity_ = new WholeNumberField;
    sim_quantity_->setRange(1, 10000);
    sim_quantity_->setValue(1);
    // Filled by populate_capacity_work_centers. An entry without an id leaves the order's own work
    // center in the simulation.
    sim_work_center_ = long_chooser(&sim_center_entries_);
    grid->addWidget(new QLabel(QStringLiteral("Work Order:")), 0, 0);
    grid->addWidget(sim_wo_combo_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Novi Due Date:")), 1, 0);
    grid->addWidget(sim_due_date_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Nova Količina:")), 2, 0);
    grid->addWidget(sim_quantity_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Radni Centar:")), 3, 0);
    grid->addWidget(sim_work_center_, 3, 1);
    simulate_button_ = new QPushButton(QStringLiteral("🎯 Simuliraj"));
    grid->addWidget(simulate_button_, 4, 0, 1, 2);
    layout->addWidget(group);
    sim_result_ = new QTextEdit;
    sim_result_->setReadOnly(true);
    layout->addWidget(sim_result_);
    return page;
}

// ---------------------------------------------------------------- helpers

bool ProductionPlannerWidget::allowed() { return require_permission(this, current_user_, Permission::CALCULATE_MRP); }

void ProductionPlannerWidget::run(const char* action, const std::function<void()>& body) {
    // Runs body. A std::exception is logged with the action's name, then shown as the
    // locked-database box when is_database_locked_failure says so, otherwise as its what() text.
    // Anything else is logged and shown as an unknown error.
    try {
        body();
    } catch (const std::exception& e) {
        // Logging or showing can throw too. The empty catch-alls keep any exception from leaving
        // run, which is called from slots and constructors.
        try {
            logger().error(std::string(action) + " failed: " + e.what(), e);
            if (is_database_locked_failure(e))
                show_locked_database();
            else
                show_error_message(this, ERROR_TITLE, QString::fromStdString(e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            logger().exception(std::string(action) + " failed");
            show_error_message(this, ERROR_TITLE, QStringLiteral("Unknown error"));
        } catch (...) {
        }
    }
}

void ProductionPlannerWidget::show_locked_database() { show_error_message(this, LOCKED_TITLE, LOCKED_TEXT); }

std::vector<PlanBoardOrder> ProductionPlannerWidget::selected_rows(int status) const {
    std::vector<PlanBoardOrder> out;
    // status must be 0 to 3, since it indexes both arrays unchecked.
    const PlanBoardModel& model = plan_models_[static_cast<std::size_t>(status)];
    // Each wholly selected row appears once; an index past the model's rows is skipped rather than
    // read.
    for (const QModelIndex& index : plan_tables_[status]->selectionModel()->selectedRows())
        if (index.row() >= 0 && index.row() < model.size()) out.push_back(model.row_at(index.row()));
    return out;
}

// ---------------------------------------------------------------- loading

void ProductionPlannerWidget::refresh_data() {
    // The board comes first, then the MRP filter, the simulation's work-center chooser and its
    // order chooser. Each replaces its model's entries and resets the current index.
    populate_plan_tab();
    populate_mrp_wo_filter();
    populate_capacity_work_centers();
    populate_simulation_combos();
}

void ProductionPlannerWidget::populate_plan_tab() {
    // Each order goes to the first status it equals. An order matching none of the four is not
    // shown.
    std::vector<PlanBoardOrder> by_status[4];
    for (PlanBoardOrder& order : planner_.plan_board_orders())
        for (int i = 0; i < 4; ++i)
            if (order.status == PLANNER_STATUSES[i]) {
                by_status[i].push_back(std::move(order));
                break;
            }
    for (int i = 0; i < 4; ++i) plan_models_[i].set_rows(std::move(by_status[i]));
}

void ProductionPlannerWidget::populate_mrp_wo_filter() {
    // "Svi WO" leads at index 0, and selecting it means every order.
    mrp_filter_entries_.set_entries(QStringLiteral("Svi WO"), planner_.order_numbers());
    // Sized after the entries change and before the index is set.
    fit_chooser(mrp_wo_filter_, mrp_filter_entries_);
    mrp_wo_filter_->setCurrentIndex(0);
}

void ProductionPlannerWidget::populate_capacity_work_centers() {
    sim_center_entries_.set_entries(QStringLiteral("Bez promene"), planner_.work_center_entries());
    fit_chooser(sim_work_center_, sim_center_entries_);
    sim_work_center_->setCurrentIndex(0);
}

void ProductionPlannerWidget::populate_simulation_combos() {
    sim_wo_entries_.set_entries(planner_.simulation_orders());
    fit_chooser(sim_wo_combo_, sim_wo_entries_);
    // There is no leading entry here. An empty list leaves no selection, so simulate asks for a
    // work order.
    sim_wo_combo_->setCurrentIndex(sim_wo_entries_.rowCount() > 0 ? 0 : -1);
}

// ---------------------------------------------------------------- MRP-lite

bool ProductionPlannerWidget::run_mrp_lite() {
    // The order the filter names: its entry's, else the number typed into it; "Svi WO" (or
    // nothing typed) stands for every order that takes material.
    std::optional<std::string> id = current_id(mrp_wo_filter_);
    QString number = mrp_wo_filter_->currentText().trimmed();
    // If there is no id and either nothing is typed or the leading entry's own text is shown, the
    // MRP runs over planner_.open_orders().
    if (!id && (number.isEmpty() || number == mrp_wo_filter_->itemText(0))) {
        mrp_model_.set_rows(engine().calculate_mrp_lite(planner_.open_orders()));
        return true;
    }
    // A chosen entry names itself by its shown text in the messages below.
    if (id) number = mrp_wo_filter_->itemText(mrp_wo_filter_->currentIndex());
    // Typed text is looked up as an order number; an unknown number leaves id empty.
    if (!id) id = planner_.find_order_id(ss(number));
    std::optional<FieldMap> row = id ? planner_.get_order(*id) : std::nullopt;
    // When the order is not found, the table is emptied so no earlier result is read as this
    // order's. Returning false stops calculate_requirements from reporting success.
    if (!row) {
        mrp_model_.set_rows({});
        show_warning_message(this, ERROR_TITLE, QStringLiteral("WO %1 nije pronađen: MRP-lite nije izračunat.").arg(number));
        return false;
    }
    const WorkOrder order = WorkOrder::from_dict(*row);
    if (!takes_material(order.status)) {
        // Its figures would be nothing at all: said, not shown.
        mrp_model_.set_rows({});
        show_warning_message(this, ERROR_TITLE,
                             QStringLiteral("WO %1 je u statusu %2 i ne troši materijal: MRP-lite nije izračunat.")
                                 .arg(number, qs(std::string(enum_text(order.status)))));
        return false;
    }
    // A single order's MRP, from the record just read.
    mrp_model_.set_rows(engine().calculate_mrp_lite({order}));
    return true;
}

void ProductionPlannerWidget::calculate_mrp_lite() {
    if (!allowed()) return;
    // The return value is dropped here, since the warnings already said why a run failed.
    run("MRP-lite", [this] { run_mrp_lite(); });
}

void ProductionPlannerWidget::calculate_requirements() {
    if (!allowed()) return;
    run("Requirements", [this] {
        // Success is reported only when the run produced figures.
        if (!run_mrp_lite()) return;
        show_success_message(this, QStringLiteral("Izračunato"),
                             QStringLiteral("Potrebe za materijalom su izračunate.\nPregledaj rezultate u MRP-lite tabu."));
    });
}

// ---------------------------------------------------------------- reservation, release, finish

void ProductionPlannerWidget::reserve_materials() {
    if (!allowed()) return;
    run("Reservation", [this] {
        // Only the Planned table's selection counts.
        const std::vector<PlanBoardOrder> selected = selected_rows(PLANNED);
        if (selected.empty()) {
            show_warning_message(this, ERROR_TITLE, SELECT_ONE);
            return;
        }
        // Orders whose number no longer resolves are left out without a message, unless none
        // resolves.
        std::vector<std::pair<std::string, std::string>> found;  // id, order number
        for (const PlanBoardOrder& row : selected)
            if (auto id = planner_.find_order_id(row.order_number)) found.emplace_back(*id, row.order_number);
        if (found.empty()) {
            show_warning_message(this, ERROR_TITLE, QStringLiteral("Nije moguće pronaći selektovane WO."));
            return;
        }
        int reserved = 0;     // orders reserved in full
        QStringList partly;   // orders reserved in part, each with what it is short of
        QStringList refused;  // one line per order, naming why
        QStringList needs_nothing;  // orders whose BOM asks for no material
        QStringList nothing_free;   // orders with a need, none of it free: what each is short of
        QStringList cancelled;
        QStringList not_cancelled;
        // Set when the database is locked: the loop stops and the locked box is shown last.
        bool locked = false;
        try {
            for (const auto& [id, number] : found) {
                const QString wo_number = qs(number);
                if (planner_.active_reservations(id) > 0) {
                    // An order that holds reservations is not reserved again: as in the working
                    // program's planner, the button offers to cancel them, so that the order can
                    // be reserved anew (say once more stock has come in).
                    if (!confirm_action(this, tq("reservation_cancel_confirmation_title", "Otkazivanje rezervacije"),
                                        tq("reservation_cancel_confirmation_message",
                                           "Work Order {wo_number} već ima aktivne rezervacije.\n\nDa li želiš da "
                                           "otkažeš postojeće rezervacije?",
                                           {{"wo_number", number}})))
                        continue;
                    // A locked database stops the whole loop; any other failure lists the order
                    // under not_cancelled.
                    const WriteFailure failure = engine().cancel(id);
                    if (failure == WriteFailure::DatabaseLocked) {
                        locked = true;
                        break;
                    }
                    if (failure != WriteFailure::None) {
                        not_cancelled << wo_number;
                        continue;
                    }
                    // Nothing is reserved for it any more: the board must not say otherwise.
                    planner_.mark_reserved(id, 0.0);
                    cancelled << wo_number;
                    continue;
                }
                auto row = planner_.get_order(id);
                // An order that is gone since its id was found is skipped without a line.
                if (!row) continue;
                const WorkOrder order = WorkOrder::from_dict(*row);
                // The amounts to reserve come from planner_, for the order as it is stored now.
                const FieldMap quantities = planner_.reservation_quantities(order);
                const ReservationOutcome outcome = engine().reserve(
                    id, quantities, ReserveOptions{.only_planned_unreserved = true, .up_to_free_stock = true});
                if (outcome.failure == WriteFailure::DatabaseLocked) {
                    // The next orders would only wait for the same lock.
                    locked = true;
                    break;
                }
                if (!outcome.ok()) {
                    // refusal_text turns the engine's refusal into one line naming the order.
                    refused << refusal_text(wo_number, outcome.refusal);
                    continue;
                }
                // The board's reserved percentage is written for any accepted order, partial ones
                // included.
                planner_.mark_reserved(id, outcome.reserved_pct());
                // Each accepted outcome falls into one of four cases: no materials at all, no
                // reservation made, every material covered, or some covered. A partial one is
                // named, for example, "WO 17 (62.5%)", with the percentage to one decimal,
                // followed by its shortages.
                if (outcome.materials.empty()) {
                    needs_nothing << wo_number;
                } else if (outcome.reservations == 0) {
                    nothing_free << shortage_line(wo_number, outcome.materials);
                } else if (fully_covered(outcome.materials)) {
                    ++reserved;
                } else {
                    // Some of it is reserved: the box says how much and names what is short.
                    partly << shortage_line(wo_number + QStringLiteral(" (") + fixed(outcome.reserved_pct(), 1) +
                                                QStringLiteral("%)"),
                                            outcome.materials);
                }
            }
        } catch (...) {
            // The board shows what was written before the failure.
            run("Refresh", [this] { refresh_data(); });
            // Rethrown so that the outer run logs it and shows the error box.
            throw;
        }
        // The board is refreshed before the boxes open, so it shows the new state behind them.
        refresh_data();
        const QString reserved_text =
            QStringLiteral("Rezervisano za %1 work order(s).").arg(qs(format_grouped(reserved)));
        // A partial result names the full count too, in one warning. With no partial results, full
        // reservations get a plain success box.
        if (!partly.isEmpty())
            show_warning_message(this, WARNING_TITLE,
                                 (reserved > 0 ? reserved_text + QStringLiteral("\n\n") : QString()) +
                                     QStringLiteral("Delimično rezervisano za %1 work order(s), nema dovoljno "
                                                    "slobodne zalihe:\n")
                                         .arg(qs(format_grouped(partly.size()))) +
                                     listed(partly));
        else if (reserved > 0)
            show_success_message(this, SUCCESS_TITLE, reserved_text);
        // Cancelled orders are named in one success box, separated by commas.
        if (!cancelled.isEmpty())
            show_success_message(this, SUCCESS_TITLE,
                                 tq("reservation_cancel_success",
                                    "Rezervacije su otkazane za WO {wo_number}!\n\nMaterijal je oslobođen i može se "
                                    "koristiti za druge WO.",
                                    {{"wo_number", ss(cancelled.join(", "))}}));
        if (!not_cancelled.isEmpty())
            show_warning_message(this, ERROR_TITLE,
                                 tq("reservation_cancel_error",
                                    "Greška pri otkazivanju rezervacija!\n\nProveri da li su rezervacije već "
                                    "potrošene ili otkazane.") +
                                     QStringLiteral("\n\nWO: ") + not_cancelled.join(", "));
        if (!nothing_free.isEmpty() || !needs_nothing.isEmpty()) {
            // Each order under the reason that holds for it: an order with BOM lines is never
            // said to have none.
            QStringList parts;
            if (!nothing_free.isEmpty())
                parts << QStringLiteral("Ništa nije rezervisano za %1 work order(s), nema slobodne zalihe:\n")
                                 .arg(qs(format_grouped(nothing_free.size()))) +
                             listed(nothing_free);
            if (!needs_nothing.isEmpty())
                parts << QStringLiteral("Ništa nije rezervisano za %1 work order(s), BOM ne traži nijedan "
                                        "materijal:\n")
                                 .arg(qs(format_grouped(needs_nothing.size()))) +
                             listed(needs_nothing, QStringLiteral(", "));
            show_warning_message(this, ERROR_TITLE, parts.join(QStringLiteral("\n\n")));
        }
        if (!refused.isEmpty())
            show_warning_message(this, ERROR_TITLE,
                                 QStringLiteral("Rezervacija nije izvršena:\n") + refused.join(QLatin1Char('\n')));
        // The locked box comes last, after the results of everything written before the lock.
        if (locked) show_locked_database();
    });
}

QString ProductionPlannerWidget::shortage_line(const QString& order, const std::vector<MaterialCover>& materials) const {
    // At most five materials, and no more than a line of about this many characters holds (the
    // first is always named): long codes and large amounts keep the box within the screen.
    constexpr std::size_t NAMED = 5;
    constexpr qsizetype LINE_CHARS = 110;
    QString line = QStringLiteral("WO %1: nedostaje ").arg(order);
    std::size_t named = 0, short_count = 0;
    bool full = false;
    for (const MaterialCover& m : materials) {
        // Materials with nothing lacking are skipped and not counted.
        const double lacking = shortfall(m);
        if (lacking == 0.0) continue;
        ++short_count;
        // Once the line is full, further shortages are only counted for the tail.
        if (full) continue;
        const auto name = planner_.material_name(m.material_id);
        // A material that planner_ cannot name shows its id and the unit pcs.
        const QString item = (name ? qs(name->code) : qs(m.material_id)) + QLatin1Char(' ') + fixed(lacking, 2) +
                             QLatin1Char(' ') + qs(name ? name->unit : std::string("pcs"));
        // Stops at five names, or when the next item and its comma would pass 110 characters: a
        // line of 100 with a 12-character item gives 100 + 2 + 12 = 114, so it stops. The first
        // item is added however long it is.
        if (named == NAMED || (named > 0 && line.size() + 2 + item.size() > LINE_CHARS)) {
            full = true;  // the rest are only counted
            continue;
        }
        if (named > 0) line += QStringLiteral(", ");
        line += item;
        ++named;
    }
    // With 8 short materials and 5 named, the line ends in ", još 3".
    if (short_count > named) line += QStringLiteral(", još %1").arg(qs(format_grouped(short_count - named)));
    return line;
}

void ProductionPlannerWidget::release_work_orders() {
    if (!allowed()) return;
    run("Release", [this] {
        // Only the Planned table's selection counts.
        const std::vector<PlanBoardOrder> selected = selected_rows(PLANNED);
        if (selected.empty()) {
            show_warning_message(this, ERROR_TITLE, SELECT_ONE);
            return;
        }
        std::vector<std::string> ids;
        std::vector<std::string> numbers;
        QStringList moved_on;
        // The text for an order found outside Planned, either here or by release_planned.
        auto moved_on_text = [](const std::string& number) {
            return QStringLiteral("WO %1 nije više u statusu Planned.").arg(qs(number));
        };
        for (const PlanBoardOrder& row : selected) {
            auto id = planner_.find_order_id(row.order_number);
            if (!id) continue;
            auto stored = planner_.get_order(*id);
            if (!stored) continue;
            const WorkOrder order = WorkOrder::from_dict(*stored);
            // The stored status decides, not the board's.
            if (order.status != WorkOrderStatus::PLANNED) {
                moved_on << moved_on_text(row.order_number);
                continue;
            }
            // Read now, not as the board showed it: a release asks whenever any material of
            // the order is not reserved in full.
            const std::vector<MaterialCover> cover = planner_.reservation_cover(order);
            // Unless every material is covered, the user must confirm; the percentage shown is
            // least_covered_pct's, to one decimal. A declined order is neither released nor
            // listed.
            if (!fully_covered(cover) &&
                !confirm_action(this, QStringLiteral("Upozorenje"),
                                QStringLiteral("WO %1 ima samo %2% rezervisano.\nDa li želite da ga pustite u "
                                               "proizvodnju?")
                                    .arg(qs(row.order_number), fixed(least_covered_pct(cover), 1))))
                continue;
            ids.push_back(*id);
            numbers.push_back(row.order_number);
        }
        // With nothing to release and nothing to report, no box opens at all, as when every order
        // was declined.
        if (ids.empty() && moved_on.isEmpty()) return;
        // release_planned returns the ids it changed. A chosen id missing from that list left
        // Planned in the meantime and is reported as such.
        const std::vector<std::string> changed = ids.empty() ? std::vector<std::string>() : planner_.release_planned(ids);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (std::find(changed.begin(), changed.end(), ids[i]) == changed.end()) moved_on << moved_on_text(numbers[i]);
        // Refreshed before the boxes, so the board behind them is current.
        refresh_data();
        if (!changed.empty())
            show_success_message(
                this, SUCCESS_TITLE,
                QStringLiteral("Pušteno u proizvodnju: %1 WO(s).").arg(qs(format_grouped(static_cast<long long>(changed.size())))));
        if (!moved_on.isEmpty()) show_warning_message(this, ERROR_TITLE, moved_on.join("\n"));
    });
}

void ProductionPlannerWidget::finish_work_order() {
    if (!allowed()) return;
    run("Finish", [this] {
        // Only the In Progress table's selection counts, and only its first row is finished.
        const std::vector<PlanBoardOrder> selected = selected_rows(IN_PROGRESS);
        if (selected.empty()) {
            show_warning_message(this, ERROR_TITLE, SELECT_ONE);
            return;
        }
        const PlanBoardOrder& row = selected.front();
        const QString number = qs(row.order_number);
        // The dialog defaults to the board's quantity and allows 1 to twice it: for 50, the range
        // is 1 to 100.
        const int quantity = qs(row.quantity).toInt();
        auto finished = get_int_input(this, QStringLiteral("Završi WO"),
                                      QStringLiteral("Količina gotovog za WO %1:").arg(number), quantity, 1,
                                      quantity * 2, 1);
        // A cancelled dialog does nothing.
        if (!finished) return;
        auto id = planner_.find_order_id(row.order_number);
        if (!id) {
            show_warning_message(this, ERROR_TITLE, QStringLiteral("WO nije pronađen."));
            return;
        }
        // Re-reads the status, since the order may have moved since the board was drawn. A missing
        // status compares as empty and is refused.
        if (planner_.order_status(*id).value_or("") != "In Progress") {
            show_warning_message(this, ERROR_TITLE, QStringLiteral("WO %1 nije više u statusu In Progress.").arg(number));
            return;
        }
        // A declined shortage warning stops before any backflush.
        if (!shortage_accepted(*id, row.order_number, *finished)) return;
        // Refused and Failed share one error box; only success refreshes the board.
        switch (engine().finish(*id, *finished)) {
            case WriteFailure::None:
                refresh_data();
                show_success_message(this, SUCCESS_TITLE,
                                     QStringLiteral("WO %1 završen i backflush izvršen.").arg(number));
                break;
            case WriteFailure::DatabaseLocked: show_locked_database(); break;
            case WriteFailure::Refused:
            case WriteFailure::Failed: show_error_message(this, ERROR_TITLE, QStringLiteral("Backflush nije uspeo.")); break;
        }
    });
}

bool ProductionPlannerWidget::shortage_accepted(const std::string& id, const std::string& order_number,
                                                long long finished) {
    auto row = planner_.get_order(id);
    if (!row) return true;  // the engine tells a vanished order apart
    WorkOrder order = WorkOrder::from_dict(*row);
    // The MRP runs for the finished quantity, which may differ from the ordered one, since that is
    // what the backflush consumes.
    order.quantity = finished;
    // The order alone: its own reservations stay its own, other orders' are not free.
    QStringList short_lines;
    // Each material with a deficit gets a line showing its need and its free stock, the latter
    // shown no lower than 0.
    for (const auto& r : engine().calculate_mrp_lite({order}))
        if (r.deficit > 0)
            short_lines << QStringLiteral("  - %1 (%2): potrebno %3, slobodno %4")
                               .arg(qs(r.material_name), qs(r.sifra), fixed(r.required_qty, 2),
                                    fixed(std::max(0.0, r.available), 2));
    // With no material short, finishing goes ahead without asking.
    if (short_lines.isEmpty()) return true;
    return confirm_action(this, QStringLiteral("Upozorenje"),
                          QStringLiteral("Zaliha slobodna od rezervacija drugih WO ne pokriva WO %1 (%2 kom):\n%3\n\n"
                                         "Backflush bi potrošio materijal rezervisan za druge WO ili manje od "
                                         "potrebnog.\nDa li želite da nastavite?")
                              .arg(qs(order_number), qs(format_grouped(finished)), short_lines.join("\n")));
}

// ---------------------------------------------------------------- capacity and simulation

namespace {

// The refusal of a date the view does not read, in the view's language.
const DateTexts PLANNER_DATE_TEXTS{
    .title = ERROR_TITLE,
    .not_a_date = QStringLiteral("{field}: '{text}' nije datum. Upiši ga kao {example}."),
    .not_a_date_or_iso = QStringLiteral("{field}: '{text}' nije datum. Upiši ga kao {example} ili {iso}."),
    .empty = QStringLiteral("{field}: upiši datum, na primer {example}."),
    .range = QStringLiteral("{field}: unesi datum od {min} do {max}.")};

}  // namespace

void ProductionPlannerWidget::calculate_capacity() {
    run("Capacity", [this] {
        // Both date fields sit on the capacity tab's page, so one check over that page covers
        // both. A refusal shows its box and stops here.
        if (!dates_readable(capacity_from_->parentWidget(), PLANNER_DATE_TEXTS)) return;
        const Date from = date_of(capacity_from_->date());
        const Date to = date_of(capacity_to_->date());
        // The orders for the window come from planner_, and the engine computes the load over the
        // same window.
        capacity_model_.set_rows(engine().calculate_capacity_load(planner_.capacity_orders(from, to), from, to));
    });
}

void ProductionPlannerWidget::simulate() {
    if (!allowed()) return;
    run("Simulation", [this] {
        // An order must be chosen; an empty chooser gives no id.
        auto id = current_id(sim_wo_combo_);
        if (!id) {
            show_warning_message(this, ERROR_TITLE, QStringLiteral("Selektuj Work Order."));
            return;
        }
        // Quantity and due date are checked over the group box that holds both fields. The %1 to
        // %3 placeholders are filled by numbers_readable.
        if (!numbers_readable(sim_quantity_->parentWidget(),
                              {.title = ERROR_TITLE,
                               .range = QStringLiteral("%1: unesi broj od %2 do %3."),
                               .not_a_number = QStringLiteral("%1: '%2' nije broj."),
                               .not_whole = QStringLiteral("%1: '%2' nije ceo broj."),
                               .decimals = QStringLiteral("%1: '%2' ima previše decimala.")}) ||
            !dates_readable(sim_due_date_->parentWidget(), PLANNER_DATE_TEXTS))
            return;
        const Date new_due = date_of(sim_due_date_->date());
        const long long new_quantity = sim_quantity_->value();
        const std::optional<std::string> center = current_id(sim_work_center_);
        auto row = planner_.get_order(*id);
        // An order that is gone since the choosers were filled ends the simulation without a
        // message.
        if (!row) return;
        const WorkOrder order = WorkOrder::from_dict(*row);

        // A fresh WorkOrder with only these fields copied; the rest keep WorkOrder's defaults, and
        // the stored order is not touched here.
        WorkOrder copy;
        copy.id = order.id;
        copy.order_number = order.order_number;
        copy.product_code = order.product_code;
        copy.priority = order.priority;
        copy.status = order.status;
        copy.bom_version_id = order.bom_version_id;
        copy.quantity = new_quantity;
        copy.due_date = new_due;
        // No id from the center chooser keeps the order's own center.
        copy.work_center_id = center ? center : order.work_center_id;
        // The copy ends on the new due date and keeps the order's own span (else a week).
        long long span_days = 7;
        // With start and end five days apart, the copy starts five days before the new due date. A
        // reversed span counts as 0 days.
        if (order.start_date && order.end_date)
            span_days = std::max<long long>(
                0, (std::chrono::sys_days{*order.end_date} - std::chrono::sys_days{*order.start_date}).count());
        copy.start_date = days_before(new_due, span_days);
        copy.end_date = new_due;

        const auto requirements = engine().calculate_mrp_lite({copy});
        // The load window is the seven days up to the new due date, whatever the copy's span.
        const auto loads = engine().calculate_capacity_load({copy}, days_before(new_due, 7), new_due);

        QStringList lines;
        lines << QStringLiteral("🎯 Simulacija za WO: %1").arg(qs(order.order_number));
        lines << QStringLiteral("Novi parametri:");
        lines << QStringLiteral("  - Due Date: %1").arg(qs(format_date(new_due)));
        lines << QStringLiteral("  - Količina: %1").arg(qs(format_grouped(new_quantity)));
        lines << QStringLiteral("  - Radni Centar: %1")
                     .arg(copy.work_center_id && !copy.work_center_id->empty() ? qs(*copy.work_center_id)
                                                                              : QStringLiteral("-"));
        lines << QString();
        lines << QStringLiteral("MRP Rezultati:");
        // Left-justified columns of 30, 15 and 15 characters, under a 60-dash rule.
        lines << QStringLiteral("Materijal").leftJustified(30) + QLatin1Char(' ') +
                     QStringLiteral("Potreba").leftJustified(15) + QLatin1Char(' ') +
                     QStringLiteral("Deficit").leftJustified(15);
        lines << QString(60, QLatin1Char('-'));
        // Only materials with a deficit are listed.
        for (const auto& r : requirements)
            if (r.deficit > 0)
                lines << qs(r.material_name).leftJustified(30) + QLatin1Char(' ') +
                             fixed(r.required_qty, 2).leftJustified(15) + QLatin1Char(' ') +
                             fixed(r.deficit, 2).leftJustified(15);
        lines << QString();
        lines << QStringLiteral("Kapacitet:");
        // Only loads above 80% are listed, and those above 100% are flagged as overload.
        for (const auto& load : loads)
            if (load.utilization_pct > 80.0)
                lines << QStringLiteral("  %1 (%2): %3% - %4")
                             .arg(qs(load.work_center_name), qs(format_date(load.date)), fixed(load.utilization_pct, 1),
                                  load.utilization_pct > 100.0 ? QStringLiteral("⚠️ Preopterećenje")
                                                               : QStringLiteral("Visoko"));
        // The whole report replaces the box's text.
        sim_result_->setPlainText(lines.join(QLatin1Char('\n')));
    });
}

}  // namespace torva::suite
