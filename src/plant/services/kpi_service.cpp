/*
 * Turns the plant's production figures into the rows of the KPI table. KpiService::figures reads
 * three aggregate rows (orders, finished-goods receipts and the priced margin) in one transaction
 * through detail::read_kpi_figures. kpi_indicators then derives rates and averages from those
 * figures and formats each one with a label and a description, in a fixed order.
 */
#include "plant/services/kpi_service.h"

#include "common/i18n.h"
#include "common/number_format.h"
#include "plant/services/detail/kpi_sql.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

// part / whole x 100, 0 when the whole is not greater than 0.
double percent(double part, double whole) { return whole > 0.0 ? part / whole * 100.0 : 0.0; }
// percent without the x 100, and 0 for a whole of 0 or less, so an empty plant shows 0.
double ratio(double part, double whole) { return whole > 0.0 ? part / whole : 0.0; }

std::string count_text(long long n) { return std::to_string(n); }

}  // namespace

// Fixed to one decimal, with "%" appended.
std::string kpi_rate_text(double rate) { return format_fixed(rate, 1) + "%"; }

// Whole pieces, with the "kom" unit appended.
std::string kpi_pieces_text(double pieces) { return format_fixed(pieces, 0, true) + " kom"; }

// An amount followed by its share in parentheses, the share written as a rate with one decimal.
std::string kpi_money_share_text(double amount, double share) {
    return format_currency(amount) + " (" + kpi_rate_text(share) + ")";
}

std::vector<KpiIndicator> kpi_indicators(const KpiFigures& f) {
    // Example: 8 of 10 orders completed gives 80. With no orders the rate is 0.
    const double completion_rate = percent(static_cast<double>(f.completed_orders), static_cast<double>(f.total_orders));
    const double plan_realisation = percent(f.realised_qty, f.planned_qty);
    // On-time orders are weighed against completed orders, not all orders.
    const double on_time_rate = percent(static_cast<double>(f.on_time_orders), static_cast<double>(f.completed_orders));
    const double average_unit_cost = ratio(f.total_cost, f.produced_qty);
    // Productivity divides the finished-goods quantity by completed orders, not by all orders.
    const double productivity = ratio(f.produced_qty, static_cast<double>(f.completed_orders));
    const double margin_rate = percent(f.gross_margin, f.revenue);

    // Eighteen rows in display order. The completion rate fills both "Stopa završetka" and
    // "Efikasnost završetka WO", and each cost share is its part of the total cost.
    return {
        {"Ukupan broj WO", count_text(f.total_orders), "Ukupan broj Work Order-a u sistemu"},
        {"WO završeni", count_text(f.completed_orders), "Broj završenih Work Order-a"},
        {"WO otvoreni", count_text(f.open_orders),
         "Broj WO u statusima Planned / Released / In Progress / Partially Completed"},
        {"Stopa završetka", kpi_rate_text(completion_rate), "Procenat završenih WO od ukupnog broja"},
        {"Planirana količina", kpi_pieces_text(f.planned_qty), "Ukupna planirana količina (WO quantity)"},
        {"Realizovana količina (WO)", kpi_pieces_text(f.realised_qty), "Ukupna završena količina po WO (qty_finished)"},
        {"Realizacija plana", kpi_rate_text(plan_realisation), "Odnos završene prema planiranoj količini"},
        {"Ukupno proizvedeno (FG)", kpi_pieces_text(f.produced_qty), "Ukupna količina prijavljenih gotovih proizvoda"},
        {"Ukupni trošak", format_currency(f.total_cost), "Ukupni trošak proizvodnje (material + OH + LC)"},
        {"Prosečan trošak/jed.", format_currency(average_unit_cost), "Prosečan trošak po jedinici proizvoda (svi FG)"},
        {"Produktivnost", format_fixed(productivity, 0, true) + " kom/WO",
         "Prosečna količina gotovih proizvoda po završenom WO"},
        {"Efikasnost završetka WO", kpi_rate_text(completion_rate),
         "Procenat WO koji su završeni u odnosu na ukupan broj"},
        {"Tačnost plana (on-time WO)", kpi_rate_text(on_time_rate),
         "Procenat završenih WO koji su završeni na ili pre roka (due date)"},
        {"Trošak materijala", kpi_money_share_text(f.material_cost, percent(f.material_cost, f.total_cost)),
         "Ukupni trošak materijala"},
        {"Trošak Overhead", kpi_money_share_text(f.overhead_cost, percent(f.overhead_cost, f.total_cost)),
         "Ukupni Overhead trošak"},
        {"Trošak Labor", kpi_money_share_text(f.labor_cost, percent(f.labor_cost, f.total_cost)), "Ukupni Labor Cost"},
        {"Bruto marža (GM)", format_currency(f.gross_margin),
         "Ukupna bruto marža = prihod po prodajnim cenama - ukupni trošak (samo FG sa aktivnom cenom)"},
        {"Bruto marža %", kpi_rate_text(margin_rate), "Bruto marža u odnosu na prihod (samo FG sa aktivnom cenom)"},
    };
}

namespace detail {

KpiFigures read_kpi_figures(Connection& c) {
    KpiFigures f;
    // Columns are read by position, so their order must match KPI_ORDERS_SQL's select list: total,
    // completed, open, planned qty, realised qty, on-time.
    const Row orders = *c.query_one(KPI_ORDERS_SQL, kpi_orders_params());
    f.total_orders = orders[0].as_int();
    f.completed_orders = orders[1].as_int();
    f.open_orders = orders[2].as_int();
    f.planned_qty = orders[3].as_double();
    f.realised_qty = orders[4].as_double();
    f.on_time_orders = orders[5].as_int();

    // Takes no parameters. Its fifth column is the total cost that the cost shares divide by.
    const Row receipts = *c.query_one(KPI_RECEIPTS_SQL);
    f.produced_qty = receipts[0].as_double();
    f.material_cost = receipts[1].as_double();
    f.overhead_cost = receipts[2].as_double();
    f.labor_cost = receipts[3].as_double();
    f.total_cost = receipts[4].as_double();

    // Revenue and gross margin, the two values percent divides for the margin rate.
    const Row margin = *c.query_one(kpi_margin_sql());
    f.revenue = margin[0].as_double();
    f.gross_margin = margin[1].as_double();
    return f;
}

}  // namespace detail

// All three reads run inside the one transaction that read_kpi_figures is passed to.
KpiFigures KpiService::figures() const { return db_.transaction(detail::read_kpi_figures); }

// Reads the figures afresh on each call, then formats them.
std::vector<KpiIndicator> KpiService::calculate_kpis() const { return kpi_indicators(figures()); }

}  // namespace torva::plant
