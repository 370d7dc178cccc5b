/*
 * Holds the cell rules shared by the work-order tables and builds two models over WorkOrderRow.
 * Free functions format quantities and per cents and pick the status colours. The list model
 * derives every cell text from append_list_cell, and uses the same function for each row's lowered
 * search string, which is kept for rows whose list_fields and currency are unchanged. The plan
 * board marks locked orders in the status and adds a due status judged against the today text that
 * set_board stores with the rows.
 */
#include "plant/models/work_order_models.h"

#include <QDate>

#include <cmath>
#include <tuple>

#include "common/i18n.h"
#include "common/number_format.h"

namespace torva::plant {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The first ten characters read as a calendar date (YYYY-MM-DD), or an invalid date.
QDate iso_day(const std::string& text) {
    // Shorter texts cannot hold a full date, and anything after the first ten characters, such as
    // a time, is ignored; a malformed day gives an invalid QDate.
    if (text.size() < 10) return {};
    return QDate::fromString(qs(text.substr(0, 10)), QStringLiteral("yyyy-MM-dd"));
}

QString tr_text(std::string_view key, std::string_view fallback) { return qs(t(key, fallback)); }

std::string quantity_string(double value) {
    // Whole finite values print with no decimals, so 12.0 becomes 12; fractions, infinities and
    // NaN go to format_plain.
    if (std::isfinite(value) && value == std::floor(value)) return format_fixed(value, 0);
    return format_plain(value);
}

void append_percent(std::string& out, double pct) {
    // One decimal and then a per-cent sign, so 40 gives 40.0%.
    out += format_fixed(pct, 1);
    out += '%';
}

std::string percent_string(double pct) {
    std::string text;
    append_percent(text, pct);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- shared cells

QString percent_text(double pct) { return qs(percent_string(pct)); }

QString quantity_text(double value) { return qs(quantity_string(value)); }

QColor share_color(double pct) {
    // The thresholds are inclusive: 90 is dark green and 50 dark yellow.
    if (pct >= 90.0) return dark_green();
    if (pct >= 50.0) return dark_yellow();
    return red();
}

QColor completion_color(double pct) {
    // 100 and above is dark green, any positive share below that dark yellow, and 0 or a negative
    // value red.
    if (pct >= 100.0) return dark_green();
    if (pct > 0.0) return dark_yellow();
    return red();
}

ColoredText completion_cell(double quantity, double qty_finished) {
    // An ordered quantity of zero or less counts as 0% rather than dividing; 30 finished of 120
    // gives 25.0% in dark yellow.
    const double pct = quantity > 0.0 ? qty_finished * 100.0 / quantity : 0.0;
    return {percent_text(pct), completion_color(pct)};
}

ColoredText reserved_cell(double pct) { return {percent_text(pct), share_color(pct)}; }

ColoredText due_status_cell(const std::string& due_date, const QString& status_shown, const std::string& actual_end,
                            const std::string& today) {
    // A missing or unreadable date gives a default ColoredText instead of a status.
    if (due_date.empty()) return {};
    const QDate due = iso_day(due_date);
    if (!due.isValid()) return {};
    // Completion is recognised by the shown status starting with Completed plus a recorded end
    // date; a lock mark appended after the status does not stop the match.
    if (status_shown.startsWith(QStringLiteral("Completed")) && !actual_end.empty()) {
        const QDate end = iso_day(actual_end);
        if (!end.isValid()) return {};
        // Finishing on the due day itself still counts as on time.
        if (end <= due) return {tr_text("planner_due_status_on_time", "Na vreme"), dark_green()};
        return {tr_text("planner_due_status_late_completed", "Kasni (završeno)"), red()};
    }
    const QDate now = iso_day(today);
    if (!now.isValid()) return {};
    // An open order is judged against today: up to and including the due day it is before due,
    // after that it is late.
    if (now <= due) return {tr_text("planner_due_status_before_due", "Pre roka"), dark_yellow()};
    return {tr_text("planner_due_status_late_open", "Kasni (otvoreno)"), red()};
}

// ---------------------------------------------------------------- the work orders list

namespace {

// The fields the list's cells show: two rows with the same show the same texts (while the
// currency stays). Every field append_list_cell reads is here.
auto list_fields(const WorkOrderRow& r) {
    // A field that append_list_cell starts to read must be added here too, or a refresh keeps a
    // stale search string for a row whose only change is that field.
    return std::tie(r.order_number, r.product_code, r.product_name, r.quantity, r.qty_finished, r.due_date, r.priority,
                    r.status, r.plant_name, r.line_name, r.qty_reserved_pct, r.qty_consumed_pct, r.planned_cost);
}

// Appends the list's text of `column` to `out`: one rule for the view and for the search,
// which joins every cell of every row as the rows are set (so no cell text is built on its own
// there).
void append_list_cell(std::string& out, const WorkOrderRow& r, int column) {
    using C = WorkOrderListModel;
    // The view and the search both take their text from here, so they cannot disagree; an unknown
    // column appends nothing.
    switch (column) {
        case C::COL_WO_NUMBER: out += r.order_number; break;
        case C::COL_PRODUCT: out += r.product_text(); break;
        case C::COL_QUANTITY: out += quantity_string(r.quantity); break;
        case C::COL_DUE_DATE: out += r.due_date; break;
        case C::COL_PRIORITY: out += r.priority; break;
        case C::COL_STATUS: out += r.status; break;
        case C::COL_PLANT: out += r.plant_name; break;
        case C::COL_LINE: out += r.line_name; break;
        case C::COL_RESERVED_PCT: append_percent(out, r.qty_reserved_pct); break;
        case C::COL_CONSUMED_PCT: append_percent(out, r.qty_consumed_pct); break;
        case C::COL_FINISHED_QTY: out += quantity_string(r.qty_finished); break;
        case C::COL_COMPLETED_PCT: append_percent(out, r.completed_pct()); break;
        case C::COL_REMAINING: out += quantity_string(r.remaining()); break;
        case C::COL_PLANNED_COST: out += format_currency(r.planned_cost); break;
        default: break;
    }
}

QString list_cell(const WorkOrderRow& r, int column) {
    std::string text;
    append_list_cell(text, r, column);
    return qs(text);
}

}  // namespace

WorkOrderListModel::WorkOrderListModel(QObject* parent) : RecordTableModel<WorkOrderRow>(parent) {
    using R = WorkOrderRow;
    set_id_function([](const R& r) { return r.id; });
    // text(c) yields a cell function bound to column c, so each column displays list_cell for its
    // own index.
    auto text = [](int column) { return [column](const R& r) { return list_cell(r, column); }; };
    // Wraps a rule returning a QColor into ColumnOptions, so each column built with it gives a
    // colour for every row.
    auto color = [](auto rule) {
        return ColumnOptions{.color = [rule](const R& r) { return std::optional<QColor>(rule(r)); }};
    };
    add_column("wo_number_col", "WO #", text(COL_WO_NUMBER));
    add_column("product_col_wo", "Proizvod", text(COL_PRODUCT), {.name = true});
    add_column("quantity_col_wo", "Količina", text(COL_QUANTITY));
    add_column("due_date_col_wo", "Rok", text(COL_DUE_DATE));
    add_column("priority_col_wo", "Prioritet", text(COL_PRIORITY));
    add_column("status_col_wo", "Status", text(COL_STATUS));
    add_column("plant_col_wo", "Pogon", text(COL_PLANT), {.name = true});
    add_column("line_col_wo", "Linija", text(COL_LINE), {.name = true});
    add_column("reserved_pct_col_wo", "% Rezervisano", text(COL_RESERVED_PCT),
               color([](const R& r) { return share_color(r.qty_reserved_pct); }));
    add_column("consumed_pct_col_wo", "% Potrošeno", text(COL_CONSUMED_PCT),
               color([](const R& r) { return share_color(r.qty_consumed_pct); }));
    add_column("finished_qty_col_wo", "Završeno", text(COL_FINISHED_QTY));
    add_column("completed_pct_col_wo", "% Završeno", text(COL_COMPLETED_PCT),
               color([](const R& r) { return completion_color(r.completed_pct()); }));
    add_column("remaining_col_wo", "Preostalo", text(COL_REMAINING));
    add_column("planned_cost_col_wo", "Planirani Trošak", text(COL_PLANNED_COST),
               color([](const R&) { return dark_blue(); }));
    // The search looks at the same texts, joined in one go per row; a refresh keeps those of
    // the rows it leaves as they were.
    auto search_text = [](const R& r) {
        std::string joined;
        // Reserving capacity up front spares regrowth while the cells are appended.
        joined.reserve(192);
        // Cells join in column order, each followed by a blank, so a search text may reach across
        // neighbouring cells.
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            append_list_cell(joined, r, c);
            joined += ' ';
        }
        return lowered_search_text(joined);
    };
    auto unchanged = [](const R& before, const R& now) { return list_fields(before) == list_fields(now); };
    // The currency is passed alongside because the planned-cost text depends on it, while
    // list_fields does not include it.
    set_search_text_function(search_text, unchanged, [] { return get_currency(); });
}

// ---------------------------------------------------------------- the plan board

QString PlanBoardModel::status_shown(const WorkOrderRow& r) {
    QString status = qs(r.status);
    // Locked orders get LOCK_MARK after the status text, and both the status column and the
    // due-status rule see this form.
    if (r.is_locked) status += QString::fromUtf8(LOCK_MARK);
    return status;
}

PlanBoardModel::PlanBoardModel(QObject* parent) : RecordTableModel<WorkOrderRow>(parent) {
    using R = WorkOrderRow;
    set_id_function([](const R& r) { return r.id; });
    add_column("planner_col_wo_number", "WO #", [](const R& r) { return qs(r.order_number); });
    add_column("planner_col_product", "Proizvod", [](const R& r) { return qs(r.product_text()); }, {.name = true});
    add_column("planner_col_quantity", "Količina", [](const R& r) { return quantity_text(r.quantity); });
    add_column("planner_col_completed_pct", "% Završeno", [](const R& r) { return percent_text(r.completed_pct()); },
               {.color = [](const R& r) { return std::optional<QColor>(completion_color(r.completed_pct())); }});
    add_column("planner_col_remaining", "Preostalo", [](const R& r) { return quantity_text(r.remaining()); });
    add_column("planner_col_due_date", "Rok", [](const R& r) { return qs(r.due_date); });
    add_column("planner_col_plant", "Pogon", [](const R& r) { return qs(r.plant_name); }, {.name = true});
    add_column("planner_col_line", "Linija", [](const R& r) { return qs(r.line_name); }, {.name = true});
    add_column("planner_col_reserved_pct", "% Rezervisano", [](const R& r) { return percent_text(r.qty_reserved_pct); },
               {.color = [](const R& r) { return std::optional<QColor>(share_color(r.qty_reserved_pct)); }});
    add_column("planner_col_status", "Status", [](const R& r) { return status_shown(r); });
    add_column("planner_col_actual_end", "Datum završetka", [](const R& r) { return qs(r.actual_end_date); });
    add_column(
        "planner_col_due_status", "Rok status",
        [this](const R& r) { return due_status_cell(r.due_date, status_shown(r), r.actual_end_date, today_).text; },
        {.color = [this](const R& r) {
            return due_status_cell(r.due_date, status_shown(r), r.actual_end_date, today_).color;
        }});
}

void PlanBoardModel::set_board(std::vector<WorkOrderRow> rows, std::string today) {
    // today_ is assigned before set_rows, so any cell read during the reset already sees the new
    // day.
    today_ = std::move(today);
    set_rows(std::move(rows));
}

}  // namespace torva::plant
