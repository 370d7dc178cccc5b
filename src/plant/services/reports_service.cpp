/*
 * Backs ReportsService with SQL over period_costs, finished_goods and work_orders. Shared SQL
 * fragments select a period row and the receipts of completed orders whose actual end date falls
 * in a month, and month_params binds the completed status and the month's half-open date range to
 * them. read_plan gathers a period and its receipts and stops at the first check that fails.
 * prepare_distribution returns that plan, while distribute builds it again in an immediate
 * transaction, compares it with the confirmed plan through same_plan, and only then writes the
 * shares that compute_shares derives. Periods are added after a look-up for their month and edited
 * under a row_version check.
 */
#include "plant/services/reports_service.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/time_text.h"
#include "plant/services/quantity.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

// total_cost is computed in SQL with COALESCE, so a period with one amount NULL still gets a total
// (overhead 500 and labour NULL give 500); the trailing space lets a WHERE or ORDER BY clause be
// appended directly.
constexpr const char* kPeriodColumns =
    "SELECT id, period_year, period_month, overhead_cost, labor_cost, "
    "COALESCE(overhead_cost, 0.0) + COALESCE(labor_cost, 0.0) AS total_cost, is_locked, notes, row_version, "
    "created_at, updated_at FROM period_costs ";

// The receipts of a month: those of completed orders whose end date lies in [?2, ?3), ?1 the
// completed status.
constexpr const char* kReceiptsOfOrders = "FROM finished_goods fg JOIN work_orders wo ON wo.id = fg.wo_id ";
// The parameters are numbered, so this clause can follow any SELECT and JOIN text and still take
// the three values of month_params in that order; the "<" against the next month's first day also
// keeps end dates that carry a time part on the month's last day inside the range.
constexpr const char* kInMonth = "WHERE wo.status = ?1 AND wo.actual_end_date >= ?2 AND wo.actual_end_date < ?3 ";

PeriodCostRow period_from(const Row& r) {
    PeriodCostRow p;
    p.id = r["id"].as_text();
    p.year = static_cast<int>(r["period_year"].as_int());
    p.month = static_cast<int>(r["period_month"].as_int());
    p.overhead_cost = r["overhead_cost"].as_double();
    p.labor_cost = r["labor_cost"].as_double();
    p.total_cost = r["total_cost"].as_double();
    p.is_locked = r["is_locked"].as_int() != 0;
    p.notes = r["notes"].as_text();
    p.row_version = r["row_version"].as_int();
    p.created_at = r["created_at"].as_text();
    p.updated_at = r["updated_at"].as_text();
    return p;
}

// The status comes first because kInMonth uses it as ?1, followed by the first day (?2) and the
// next month's first day (?3).
Params month_params(const YearMonth& period) {
    const MonthRange range = month_range(period.year, period.month);
    return {WO_STATUS_COMPLETED, range.first_day, range.next_first_day};
}

// Takes an open connection so callers can read the period inside the same transaction as the
// receipts.
std::optional<PeriodCostRow> read_period(Connection& c, const std::string& id) {
    auto row = c.query_one(std::string(kPeriodColumns) + "WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return period_from(*row);
}

std::vector<ReceiptCost> read_receipts(Connection& c, const YearMonth& period) {
    std::vector<ReceiptCost> out;
    // Ordering by end date and then rowid gives a fixed sequence; same_plan compares the receipt
    // vectors element by element, so two reads of unchanged data must produce the same order.
    for (const Row& r : c.query(std::string("SELECT fg.id, fg.qty_produced, fg.material_cost ") + kReceiptsOfOrders + kInMonth +
                                    "ORDER BY wo.actual_end_date ASC, fg.rowid ASC",
                                month_params(period)))
        out.push_back({r[0].as_text(), r[1].as_int(), r[2].as_double()});
    return out;
}

// The plan of one period as it stands on `c` now, with its checks.
DistributionPreview read_plan(Connection& c, const std::string& period_id) {
    // Status starts as Ready, the struct's default, and is only overwritten when a check fails, so
    // an early return carries the plan filled as far as that check got.
    DistributionPreview preview;
    DistributionPlan& plan = preview.plan;
    plan.period_id = period_id;
    const auto period = read_period(c, period_id);
    if (!period) {
        preview.status = DistributionCheck::PeriodNotFound;
        return preview;
    }
    plan.period = {period->year, period->month};
    plan.overhead_cost = period->overhead_cost;
    plan.labor_cost = period->labor_cost;
    // The checks run in a fixed order (missing period, both amounts 0, no receipts, material sum
    // 0), and only the first failure is reported.
    if (!period_has_costs(plan.overhead_cost, plan.labor_cost)) {
        preview.status = DistributionCheck::NoCosts;
        return preview;
    }
    plan.receipts = read_receipts(c, plan.period);
    if (plan.receipts.empty()) {
        preview.status = DistributionCheck::NoReceipts;
        return preview;
    }
    // total_qty sums the integer quantities and total_material the double material costs, both in
    // receipt order.
    for (const ReceiptCost& r : plan.receipts) {
        plan.total_qty += r.qty_produced;
        plan.total_material += r.material_cost;
    }
    // The exact test against 0.0 protects compute_shares, which divides by this total: materials 0
    // and 0 give NoMaterialCost, while 0 and 0.01 stay Ready.
    if (plan.total_material == 0.0) preview.status = DistributionCheck::NoMaterialCost;
    return preview;
}

// Only a Ready plan can match. The amounts and every receipt's id, quantity and material cost are
// compared exactly, so an added, removed or re-costed receipt, or an edited amount, makes
// distribute answer Changed; the totals follow from the receipts and are not compared.
bool same_plan(const DistributionPreview& now, const DistributionPlan& confirmed) {
    return now.status == DistributionCheck::Ready && now.plan.overhead_cost == confirmed.overhead_cost &&
           now.plan.labor_cost == confirmed.labor_cost && now.plan.receipts == confirmed.receipts;
}

}  // namespace

// ---------------------------------------------------------------- texts and ranges

std::string period_display_text(int year, int month) {
    char buf[32];
    // %02d pads the month, so March 2025 shows as "2025-03".
    std::snprintf(buf, sizeof buf, "%d-%02d", year, month);
    return buf;
}

// No padding is added: 2025 and 3 give "2025_3", which parse_period_key reads back.
std::string period_key_text(int year, int month) { return std::to_string(year) + "_" + std::to_string(month); }

std::optional<YearMonth> parse_period_key(std::string_view key) {
    // Splits at the first '_'. A second '_' lands in the month part and fails the full-length
    // check below.
    const auto sep = key.find('_');
    if (sep == std::string_view::npos) return std::nullopt;
    YearMonth out;
    const std::string_view year = key.substr(0, sep), month = key.substr(sep + 1);
    auto [ye, yerr] = std::from_chars(year.data(), year.data() + year.size(), out.year);
    auto [me, merr] = std::from_chars(month.data(), month.data() + month.size(), out.month);
    // Both parts must be consumed completely and the month must lie in 1..12: "2025_3" parses,
    // while "2025_3x", "2025_13" and "_3" give none. The year is not range-checked.
    if (yerr != std::errc() || merr != std::errc() || ye != year.data() + year.size() ||
        me != month.data() + month.size() || out.month < 1 || out.month > 12)
        return std::nullopt;
    return out;
}

MonthRange month_range(int year, int month) {
    char first[32], next[32];
    std::snprintf(first, sizeof first, "%04d-%02d-01", year, month);
    // December rolls over to January of the next year, so (2025, 12) gives "2025-12-01" and
    // "2026-01-01"; any month above 12 also takes this branch.
    if (month >= 12)
        std::snprintf(next, sizeof next, "%04d-01-01", year + 1);
    else
        std::snprintf(next, sizeof next, "%04d-%02d-01", year, month + 1);
    return {first, next};
}

// The comparison is exact, so any non-zero amount, including a negative one, counts as a cost.
bool period_has_costs(double overhead_cost, double labor_cost) { return overhead_cost != 0.0 || labor_cost != 0.0; }

double CostingRow::expected_unit_cost() const {
    // A quantity of 0 or less yields 0 instead of a division by zero.
    return qty_produced > 0 ? total_cost / static_cast<double>(qty_produced) : 0.0;
}

// The tolerance is absolute: a stored 2.345 against an expected 2.3333 differs by 0.0117 and does
// not match.
bool CostingRow::unit_cost_matches() const { return std::fabs(unit_cost - expected_unit_cost()) <= 0.01; }

std::vector<ReceiptShare> compute_shares(const DistributionPlan& plan) {
    std::vector<ReceiptShare> out;
    out.reserve(plan.receipts.size());
    for (const ReceiptCost& r : plan.receipts) {
        // For example, receipts with material costs 300 and 100 under overhead 80 and labour 40
        // get shares 0.75 and 0.25. That gives overhead 60 and 20 and labour 30 and 10; with
        // quantities 10 and 5, the unit costs are (300+60+30)/10 = 39 and (100+20+10)/5 = 26.
        const double share = r.material_cost / plan.total_material;
        const double overhead = plan.overhead_cost * share;
        const double labor = plan.labor_cost * share;
        const double unit =
            r.qty_produced > 0 ? (r.material_cost + overhead + labor) / static_cast<double>(r.qty_produced) : 0.0;
        out.push_back({r.id, overhead, labor, unit});
    }
    return out;
}

// ---------------------------------------------------------------- periods

std::vector<PeriodCostRow> ReportsService::periods() const {
    std::vector<PeriodCostRow> out;
    // Uses the shared column list, so each row maps through period_from with its computed total.
    for (const Row& r : db_.execute_query(std::string(kPeriodColumns) + "ORDER BY period_year DESC, period_month DESC"))
        out.push_back(period_from(r));
    return out;
}

std::vector<YearMonth> ReportsService::period_months() const {
    std::vector<YearMonth> out;
    for (const Row& r : db_.execute_query("SELECT DISTINCT period_year, period_month FROM period_costs "
                                          "ORDER BY period_year DESC, period_month DESC"))
        out.push_back({static_cast<int>(r[0].as_int()), static_cast<int>(r[1].as_int())});
    return out;
}

std::optional<PeriodCostRow> ReportsService::period(const std::string& id) const {
    // Read inside a transaction; returns none when no row has that id.
    return db_.transaction([&](Connection& c) { return read_period(c, id); });
}

PeriodSaveStatus ReportsService::add_period(const NewPeriodCost& p) const {
    if (!period_has_costs(p.overhead_cost, p.labor_cost)) return PeriodSaveStatus::NoCosts;
    // This look-up runs outside the insert's transaction, so a row that another copy stores in
    // between is not caught here and the insert itself fails with the integrity error.
    const bool exists = !db_.execute_query("SELECT id FROM period_costs WHERE period_year = ? AND period_month = ?",
                                           {p.year, p.month})
                             .empty();
    if (exists) return PeriodSaveStatus::Exists;
    const std::string now = get_current_datetime_iso();
    db_.transaction([&](Connection& c) {
        c.execute("INSERT INTO period_costs (id, period_year, period_month, overhead_cost, labor_cost, notes, "
                  "is_locked, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
                  {new_uuid(), p.year, p.month, stored_at(p.overhead_cost, PRICE_DECIMALS),
                   stored_at(p.labor_cost, PRICE_DECIMALS), p.notes, INITIAL_ROW_VERSION, now, now});
    });
    return PeriodSaveStatus::Saved;
}

PeriodSaveStatus ReportsService::update_period(const std::string& id, long long expected_row_version,
                                               double overhead_cost, double labor_cost,
                                               const std::string& notes) const {
    if (!period_has_costs(overhead_cost, labor_cost)) return PeriodSaveStatus::NoCosts;
    // The row_version test in WHERE makes the update conditional; COALESCE treats a NULL version
    // as 0, and that same value plus one becomes the new version.
    const long long changed = db_.transaction([&](Connection& c) {
        return c.execute("UPDATE period_costs SET overhead_cost = ?, labor_cost = ?, notes = ?, updated_at = ?, "
                         "row_version = COALESCE(row_version, 0) + 1 WHERE id = ? AND COALESCE(row_version, 0) = ?",
                         {stored_at(overhead_cost, PRICE_DECIMALS), stored_at(labor_cost, PRICE_DECIMALS), notes,
                          get_current_datetime_iso(), id, expected_row_version});
    });
    // One changed row means the version still matched; 0 means the row changed or is gone, and
    // nothing was written.
    return changed == 1 ? PeriodSaveStatus::Saved : PeriodSaveStatus::Conflict;
}

// ---------------------------------------------------------------- costing report

std::vector<CostingRow> ReportsService::costing_report(int year, int month) const {
    // The LEFT JOIN keeps receipts whose product code has no materials row, leaving their name
    // empty; the summed total counts missing amounts as 0. Rows come newest first here, the
    // reverse of read_receipts.
    const std::string sql =
        std::string("SELECT wo.order_number, fg.product_code, m.name, fg.qty_produced, fg.material_cost, "
                    "fg.overhead_cost, fg.labor_cost, "
                    "COALESCE(fg.material_cost, 0.0) + COALESCE(fg.overhead_cost, 0.0) + COALESCE(fg.labor_cost, 0.0), "
                    "fg.unit_cost, wo.actual_end_date ") +
            kReceiptsOfOrders + "LEFT JOIN materials m ON m.code = fg.product_code " + kInMonth +
            "ORDER BY wo.actual_end_date DESC, fg.rowid DESC";
    // Each row stepped straight into its record.
    return db_.transaction([&](Connection& conn) {
        std::vector<CostingRow> out;
        // each_row fills a record per row as it is stepped, with indices following the SELECT
        // order.
        conn.each_row(sql, month_params({year, month}), [&](const sqlite::RowView& r) {
            CostingRow& c = out.emplace_back();
            c.order_number = r.text(0);
            c.product_code = r.text(1);
            c.product_name = r.text(2);
            c.qty_produced = r.integer(3);
            c.material_cost = r.real(4);
            c.overhead_cost = r.real(5);
            c.labor_cost = r.real(6);
            c.total_cost = r.real(7);
            c.unit_cost = r.real(8);
            c.actual_end_date = r.text(9);
        });
        return out;
    });
}

// ---------------------------------------------------------------- distribution

DistributionPreview ReportsService::prepare_distribution(const std::string& period_id) const {
    // Only reads, so no write lock is held while the user looks at the confirmation.
    return db_.transaction([&](Connection& c) { return read_plan(c, period_id); });
}

DistributionOutcome ReportsService::distribute(const DistributionPlan& confirmed) const {
    // The immediate transaction takes the write lock before the re-read, so no other writer can
    // change the period or the receipts between the comparison and the updates.
    return db_.immediate_transaction([&](Connection& c) {
        // The plan is rebuilt from this connection rather than taken from the caller; once
        // same_plan passes, the shares come from this fresh plan, which equals the confirmed one.
        const DistributionPreview now = read_plan(c, confirmed.period_id);
        if (!same_plan(now, confirmed)) return DistributionOutcome::Changed;
        // One stamp is used for every receipt, so the whole distribution carries the same
        // updated_at.
        const std::string stamp = get_current_datetime_iso();
        std::vector<Params> updates;
        updates.reserve(now.plan.receipts.size());
        for (const ReceiptShare& s : compute_shares(now.plan))
            updates.push_back({s.overhead_cost, s.labor_cost, s.unit_cost, stamp, s.id});
        // Each Params holds the SET values in order, followed by the receipt id for the WHERE.
        c.execute_many("UPDATE finished_goods SET overhead_cost = ?, labor_cost = ?, unit_cost = ?, updated_at = ? "
                       "WHERE id = ?",
                       updates);
        return DistributionOutcome::Distributed;
    });
}

}  // namespace torva::plant
