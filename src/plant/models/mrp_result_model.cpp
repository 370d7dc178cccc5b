/*
 * Defines the MRP result table: seven columns over MRPRequirement rows keyed by material id. Every
 * quantity is formatted by held_qty_text through qty_text, and only the deficit is coloured, by
 * its sign.
 */
#include "plant/models/mrp_result_model.h"

#include "plant/services/quantity.h"

namespace torva::plant {

namespace {
// A material quantity with the decimals it holds, as the stock tabs show it.
QString qty_text(double v) { return QString::fromStdString(held_qty_text(v, false)); }
}  // namespace

MrpResultModel::MrpResultModel(QObject* parent) : RecordTableModel<MRPRequirement>(parent) {
    using R = MRPRequirement;
    // The material id becomes each row's identity for the id role.
    set_id_function([](const R& r) { return r.material_id; });
    add_column("planner_mrp_col_code", "Šifra", [](const R& r) { return QString::fromStdString(r.sifra); });
    add_column("planner_mrp_col_name", "Naziv", [](const R& r) { return QString::fromStdString(r.material_name); },
               {.name = true});
    add_column("planner_mrp_col_required", "Potrebno", [](const R& r) { return qty_text(r.required_qty); });
    add_column("planner_mrp_col_on_hand", "Na zalihama", [](const R& r) { return qty_text(r.on_hand); });
    add_column("planner_mrp_col_reserved", "Rezervisano", [](const R& r) { return qty_text(r.reserved); });
    add_column("planner_mrp_col_available", "Raspoloživo", [](const R& r) { return qty_text(r.available); });
    // A deficit of exactly 0 counts as covered and shows dark green; 0.5 shows red.
    add_column("planner_mrp_col_deficit", "Deficit", [](const R& r) { return qty_text(r.deficit); },
               {.color = [](const R& r) { return std::optional<QColor>(r.deficit > 0.0 ? red() : dark_green()); }});
}

}  // namespace torva::plant
