#pragma once
// The production and cost indicators of the reports tab: eighteen (name, value, description)
// texts over every work order and every finished-goods receipt of the database, whatever their
// month.
//
// Three aggregate statements gather the figures: the work orders (counts and quantities), the
// receipts (quantity and costs), and per finished good with receipts its quantity, its total
// cost and its selling price (revenue and gross margin). Every derived value is 0 when its
// divisor is not greater than 0, so an empty database shows zeros, never nan or inf.
//
// The selling price of an item is the unit_price of its active price-list row with the latest
// valid_from, whatever the validity dates (an ended price still counts); of several with that
// start the newest created_at, then the row inserted last, as everywhere prices are read.
// Items without an active price are left out of revenue and margin.
#include <string>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

struct KpiIndicator {
    std::string name;
    std::string value;
    std::string description;
    bool operator==(const KpiIndicator&) const = default;
};

// The figures the three statements give (empty sums read as 0).
struct KpiFigures {
    long long total_orders = 0;
    long long completed_orders = 0;
    long long open_orders = 0;     // Planned, Released, In Progress, Partially Completed
    long long on_time_orders = 0;  // Completed, both dates present, end date <= due date
    double planned_qty = 0.0;      // sum of quantity
    double realised_qty = 0.0;     // sum of qty_finished (accumulated over the order's backflushes)

    double produced_qty = 0.0;     // sum of qty_produced over every receipt
    double material_cost = 0.0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    double total_cost = 0.0;       // material + overhead + labour

    double revenue = 0.0;          // quantity x price over the items with a price
    double gross_margin = 0.0;     // revenue - those items' total cost
    bool operator==(const KpiFigures&) const = default;
};

// The eighteen indicators of the figures, in their fixed order.
std::vector<KpiIndicator> kpi_indicators(const KpiFigures& figures);

// The texts of the indicator values: a rate with one decimal and "%", pieces grouped without
// decimals and " kom", money through format_currency, money with its share "(12.5%)".
std::string kpi_rate_text(double rate);
std::string kpi_pieces_text(double pieces);
std::string kpi_money_share_text(double amount, double share);

class KpiService {
public:
    explicit KpiService(Database& db) : db_(db) {}

    // The three statements, on one connection.
    KpiFigures figures() const;
    // The eighteen indicators of the database now.
    std::vector<KpiIndicator> calculate_kpis() const;

private:
    Database& db_;
};

}  // namespace torva::plant
