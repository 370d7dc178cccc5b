#include "plant/services/detail/fifo.h"

#include "plant/services/quantity.h"
#include "plant/store/constants.h"

namespace torva::plant::detail {

std::vector<LayerTake> take_from_layers(Connection& c, const std::string& material_id, double qty,
                                        const std::string& now) {
    std::vector<LayerTake> takes;
    qty = stored_at(qty, MATERIAL_STOCK_DECIMALS);
    if (qty <= QTY_TOLERANCE) return takes;
    auto layers = c.query(
        "SELECT id, qty_remaining, unit_price FROM fifo_layers WHERE material_id = ? AND qty_remaining > ? "
        "ORDER BY received_date, created_at, rowid",
        {material_id, QTY_TOLERANCE});
    double remaining = qty;
    for (const Row& layer : layers) {
        if (remaining <= QTY_TOLERANCE) break;
        std::string layer_id = layer[0].as_text();
        // A layer of older data may hold float residue; what it gives is stored at the stock's
        // decimals like the stock it leaves.
        const double in_layer = stored_at(layer[1].as_double(), MATERIAL_STOCK_DECIMALS);
        double take;
        if (in_layer <= remaining) {
            // The layer is used up; a remainder below the stock's decimals is residue, not stock.
            take = in_layer;
            c.execute("UPDATE fifo_layers SET qty_remaining = 0, updated_at = ? WHERE id = ?", {now, layer_id});
        } else {
            take = remaining;
            c.execute("UPDATE fifo_layers SET qty_remaining = stored_at(qty_remaining - ?, ?), updated_at = ? "
                      "WHERE id = ?",
                      {take, MATERIAL_STOCK_DECIMALS, now, layer_id});
        }
        if (take <= 0.0) continue;
        takes.push_back({std::move(layer_id), take, layer[2].as_double()});
        remaining = stored_at(remaining - take, MATERIAL_STOCK_DECIMALS);
    }
    return takes;
}

}  // namespace torva::plant::detail
