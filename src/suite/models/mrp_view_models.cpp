/*
 * Builds the table models and sample data of the MRP views. Sample tables are rows of strings
 * shown through SampleTextTableModel, with one column per header. draw_sample_requirements fills
 * fifty random rows from fixed material, unit and lead-time arrays with the caller's generator, so
 * the same seed gives the same rows. MrpViewResultModel shows computed requirements, and its
 * status column takes text, color and boldness from the same two fields, checked in the same
 * order.
 */
#include "suite/models/mrp_view_models.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/number_format.h"

namespace torva::suite {

namespace {

constexpr std::array<const char*, 50> SAMPLE_MATERIALS = {
    "Steel Sheet", "Aluminum Profile", "Screws M6", "Paint", "Packaging Material", "Copper Wire",
    "Plastic Components", "Rubber Seals", "Electronic Parts", "Bolts M8", "Nuts M6", "Washers", "Springs",
    "Bearings", "Motors", "Sensors", "Cables", "Connectors", "Switches", "Relays", "Transformers", "Capacitors",
    "Resistors", "Diodes", "Transistors", "ICs", "PCBs", "Heat Sinks", "Fans", "Power Supplies", "Controllers",
    "Displays", "Keyboards", "Mice", "Speakers", "Microphones", "Cameras", "Lenses", "Filters", "Pumps", "Valves",
    "Pipes", "Tubes", "Hoses", "Clamps", "Brackets", "Mounts", "Supports", "Frames", "Panels"};
constexpr std::array<const char*, 10> SAMPLE_UNITS = {"kg", "m", "pcs", "l", "m²", "m³", "units", "sets", "pairs", "rolls"};
constexpr std::array<const char*, 8> SAMPLE_LEAD_TIMES = {"1 day",  "2 days",  "3 days",  "5 days",
                                                          "7 days", "10 days", "14 days", "21 days"};
constexpr int SAMPLE_ROWS = 50;

// Both bounds are inclusive: draw(random, 0, 49) can return 49, the last index of the material
// array.
int draw(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

QString q(const std::string& s) { return QString::fromStdString(s); }

QString whole(double v) { return q(format_fixed(v, 0, true)); }

}  // namespace

SampleTextTableModel::SampleTextTableModel(const QStringList& headers, QObject* parent)
    : RecordTableModel<QStringList>(parent) {
    for (qsizetype i = 0; i < headers.size(); ++i)
        add_column_caption(headers[i], [i](const QStringList& r) { return i < r.size() ? r[i] : QString(); });
}

QStringList sample_requirement_headers() {
    return {"Material", "Required Qty", "Available", "Shortage", "Order Date", "Lead Time", "Status"};
}

QStringList mrp_result_headers() {
    return {"Material Code", "Material Name", "Gross Requirement", "Net Requirement", "Projected On Hand",
            "Lead Time",     "Status"};
}

std::vector<QStringList> draw_sample_requirements(std::mt19937& random, Date today) {
    struct Drawn {
        int shortage;
        QStringList cells;
    };
    std::vector<Drawn> drawn;
    drawn.reserve(SAMPLE_ROWS);
    for (int i = 0; i < SAMPLE_ROWS; ++i) {
        const QString material = QString::fromUtf8(SAMPLE_MATERIALS[static_cast<std::size_t>(draw(random, 0, 49))]);
        const QString unit = QString::fromUtf8(SAMPLE_UNITS[static_cast<std::size_t>(draw(random, 0, 9))]);
        const int required = draw(random, 10, 1000);
        // Available can exceed the requirement by up to 200, so some rows have no shortage:
        // required 300 and available 120 give a shortage of 180, while available 350 gives 0.
        const int available = draw(random, 0, required + 200);
        const int shortage = std::max(0, required - available);
        QString order_date = QStringLiteral("-");
        QString status = QStringLiteral("✅ Sufficient");
        if (shortage > 0) {
            // A row with a shortage gets an order date 1 to 14 days after today; other rows show
            // "-".
            const Date when{std::chrono::sys_days{today} + std::chrono::days{draw(random, 1, 14)}};
            order_date = q(format_date(when));
            status = QStringLiteral("⚠️ Order Required");
        }
        const QString lead_time = QString::fromUtf8(SAMPLE_LEAD_TIMES[static_cast<std::size_t>(draw(random, 0, 7))]);
        auto with_unit = [&](int n) { return q(format_grouped(n)) + QLatin1Char(' ') + unit; };
        drawn.push_back({shortage,
                         {material, with_unit(required), with_unit(available), with_unit(shortage), order_date,
                          lead_time, status}});
    }
    // Largest shortage first; the stable sort keeps draw order among equal shortages, such as all
    // the rows with none.
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.shortage > b.shortage; });
    std::vector<QStringList> rows;
    rows.reserve(drawn.size());
    for (auto& d : drawn) rows.push_back(std::move(d.cells));
    return rows;
}

QStringList sample_bom_headers() { return {"Product", "Material", "Quantity", "Unit"}; }

std::vector<QStringList> sample_bom_rows() {
    return {{"Widget A", "Steel Sheet", "2.5", "kg"},         {"Widget A", "Screws M6", "8", "pcs"},
            {"Widget A", "Paint", "0.1", "l"},                {"Widget B", "Aluminum Profile", "1.2", "m"},
            {"Widget B", "Screws M6", "12", "pcs"},           {"Widget B", "Packaging Material", "1", "pcs"}};
}

QStringList sample_inventory_headers() { return {"Material", "Current Stock", "Min Level", "Max Level", "Status"}; }

std::vector<QStringList> sample_inventory_rows() {
    return {{"Steel Sheet", "300 kg", "100 kg", "1000 kg", "⚠️ Low Stock"},
            {"Aluminum Profile", "150 m", "50 m", "500 m", "✅ Normal"},
            {"Screws M6", "500 pcs", "1000 pcs", "5000 pcs", "⚠️ Low Stock"},
            {"Paint", "80 l", "20 l", "200 l", "✅ Normal"},
            {"Packaging Material", "50 pcs", "100 pcs", "500 pcs", "⚠️ Low Stock"}};
}

QString mrp_status_text(const mrp::MRPRequirement& r) {
    // A planned order release outranks a net requirement: release 0 with a net requirement of 5
    // gives "Review Required".
    if (r.planned_order_release > 0) return QStringLiteral("🔴 Order Required");
    if (r.net_requirement > 0) return QStringLiteral("🟡 Review Required");
    return QStringLiteral("🟢 Sufficient Stock");
}

QColor mrp_status_color(const mrp::MRPRequirement& r) {
    // The color follows the same order of checks as the status text, so each status has its own
    // color.
    if (r.planned_order_release > 0) return QColor(0xdc, 0x35, 0x45);
    if (r.net_requirement > 0) return QColor(0xff, 0xc1, 0x07);
    return QColor(0x28, 0xa7, 0x45);
}

// Bold marks exactly the two statuses that need action.
bool mrp_status_bold(const mrp::MRPRequirement& r) { return r.planned_order_release > 0 || r.net_requirement > 0; }

MrpViewResultModel::MrpViewResultModel(QObject* parent) : RecordTableModel<mrp::MRPRequirement>(parent) {
    using R = mrp::MRPRequirement;
    // The captions are taken by position, so a change to mrp_result_headers changes the captions
    // here too.
    const QStringList h = mrp_result_headers();
    add_column_caption(h[0], [](const R& r) { return q(r.material_code); });
    add_column_caption(h[1], [](const R& r) { return q(r.material_name); }, {.name = true});
    add_column_caption(h[2], [](const R& r) { return whole(r.gross_requirement); });
    add_column_caption(h[3], [](const R& r) { return whole(r.net_requirement); });
    add_column_caption(h[4], [](const R& r) { return whole(r.projected_on_hand); });
    // Lead time is shown grouped with " days" appended, e.g. 14 gives "14 days".
    add_column_caption(h[5], [](const R& r) { return q(format_grouped(r.lead_time_days)) + QStringLiteral(" days"); });
    add_column_caption(h[6], [](const R& r) { return mrp_status_text(r); },
                       {.color = [](const R& r) { return std::optional<QColor>(mrp_status_color(r)); },
                        .bold = [](const R& r) { return mrp_status_bold(r); }});
    // Rows are identified by material id.
    set_id_function([](const R& r) { return r.material_id; });
}

}  // namespace torva::suite
