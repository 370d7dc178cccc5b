#pragma once
// The reports tab's data: the overhead and labour costs of each calendar month (period
// costs), their distribution over the finished-goods receipts of the work orders completed in
// that month, and the costing report of one month.
//
// A receipt belongs to the month of its work order's actual_end_date while the order is
// "Completed"; then every receipt of that order counts, also those of earlier partial
// backflushes. Dates are ISO texts compared as text.
//
// Distribution runs in two steps so that no transaction stays open while the user decides:
// prepare_distribution reads the period and its receipts (the figures the confirmation shows),
// and distribute, after the user's Yes, reads them again under the write lock and writes the
// shares only when nothing changed in between.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plant/store/database_fwd.h"

namespace torva::plant {

// ---------------------------------------------------------------- periods

struct YearMonth {
    int year = 0;
    int month = 0;
    bool operator==(const YearMonth&) const = default;
};

// "2025-03": shown in tables, the selector and every message.
std::string period_display_text(int year, int month);
// "2025_3": the data of a selector entry.
std::string period_key_text(int year, int month);
// The year and month of a key "2025_3"; none for anything else.
std::optional<YearMonth> parse_period_key(std::string_view key);

// A month as a half-open range of ISO dates: first day inclusive, first day of the next
// month exclusive ("2025-12-01" .. "2026-01-01").
struct MonthRange {
    std::string first_day;
    std::string next_first_day;
};
MonthRange month_range(int year, int month);

// One row of period_costs; absent amounts read as 0, absent notes as "".
struct PeriodCostRow {
    std::string id;
    int year = 0;
    int month = 0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    double total_cost = 0.0;  // overhead + labour
    bool is_locked = false;
    std::string notes;
    long long row_version = 0;
    std::string created_at;
    std::string updated_at;

    std::string display() const { return period_display_text(year, month); }
    std::string key() const { return period_key_text(year, month); }
};

struct NewPeriodCost {
    int year = 0;
    int month = 0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    std::string notes;
};

enum class PeriodSaveStatus {
    Saved,
    NoCosts,   // both amounts 0
    Exists,    // the month already has a row (add)
    Conflict,  // the row changed since it was read, or is gone (edit)
};

// A period needs at least one amount that is not 0.
bool period_has_costs(double overhead_cost, double labor_cost);

// ---------------------------------------------------------------- costing report

// One receipt of the costing report (absent amounts read as 0).
struct CostingRow {
    std::string order_number;
    std::string product_code;
    std::string product_name;  // empty when the item has none
    long long qty_produced = 0;
    double material_cost = 0.0;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    double total_cost = 0.0;  // material + overhead + labour of the row
    double unit_cost = 0.0;   // as stored
    std::string actual_end_date;

    // The name, or the code when the item has no name.
    const std::string& product_text() const { return product_name.empty() ? product_code : product_name; }
    // total / quantity, 0 when the quantity is not positive.
    double expected_unit_cost() const;
    // The stored unit cost lies within 0.01 of the expected one.
    bool unit_cost_matches() const;
};

// ---------------------------------------------------------------- distribution

// One receipt of a month as the distribution reads it.
struct ReceiptCost {
    std::string id;
    long long qty_produced = 0;
    double material_cost = 0.0;
    bool operator==(const ReceiptCost&) const = default;
};

// What the confirmation shows, and what the write checks again.
struct DistributionPlan {
    std::string period_id;
    YearMonth period;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    std::vector<ReceiptCost> receipts;  // by the order's end date, oldest first
    long long total_qty = 0;
    double total_material = 0.0;

    // Receipts, not orders: an order received in two backflushes counts twice.
    int wo_count() const { return static_cast<int>(receipts.size()); }
};

enum class DistributionCheck {
    Ready,
    PeriodNotFound,
    NoCosts,           // overhead and labour both 0
    NoReceipts,        // no receipt of a completed order in the month
    NoMaterialCost,    // the receipts' material costs sum to 0
};

struct DistributionPreview {
    DistributionCheck status = DistributionCheck::Ready;
    DistributionPlan plan;  // filled as far as the checks got
};

// The share of one receipt.
struct ReceiptShare {
    std::string id;
    double overhead_cost = 0.0;
    double labor_cost = 0.0;
    double unit_cost = 0.0;
};

// Spreads the plan's overhead and labour over its receipts in proportion to their material
// cost; unit cost = (material + overhead share + labour share) / quantity, 0 for a quantity
// that is not positive. The plan's total material must not be 0.
std::vector<ReceiptShare> compute_shares(const DistributionPlan& plan);

enum class DistributionOutcome {
    Distributed,
    Changed,  // the period's amounts or the month's receipts differ from the plan: nothing written
};

// ---------------------------------------------------------------- service

class ReportsService {
public:
    explicit ReportsService(Database& db) : db_(db) {}

    // Every period, newest month first.
    std::vector<PeriodCostRow> periods() const;
    // The distinct months of period_costs, newest first (the period selector).
    std::vector<YearMonth> period_months() const;
    // The period with that id, read now; none when it is gone.
    std::optional<PeriodCostRow> period(const std::string& id) const;

    // Refuses both amounts 0 and a month that already has a row; else inserts the row
    // (row_version 0, is_locked 0, both time stamps now). A row of the same month stored by
    // another program copy after the look-up fails the insert with the integrity error.
    PeriodSaveStatus add_period(const NewPeriodCost& period) const;
    // Writes both amounts, the notes and updated_at, and raises row_version, only while the
    // row still has `expected_row_version`; Conflict (nothing written) otherwise.
    PeriodSaveStatus update_period(const std::string& id, long long expected_row_version, double overhead_cost,
                                   double labor_cost, const std::string& notes) const;

    // The receipts of the month with their costs, newest end date first.
    std::vector<CostingRow> costing_report(int year, int month) const;

    // Reads the period and its month's receipts for the confirmation (no write, no lock).
    DistributionPreview prepare_distribution(const std::string& period_id) const;
    // In one BEGIN IMMEDIATE transaction: reads the period and the receipts again; when they
    // equal the plan, writes every receipt's overhead, labour and unit cost with one time
    // stamp; otherwise writes nothing and answers Changed. A failure rolls everything back and
    // passes the error on.
    DistributionOutcome distribute(const DistributionPlan& confirmed) const;

private:
    Database& db_;
};

}  // namespace torva::plant
