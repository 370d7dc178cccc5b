#include "plant/services/detail/fifo.h"

#include "plant/services/quantity.h"

namespace torva::plant::detail {

std::vector<LayerTake> take_from_layers(Connection& c, const std::string& material_id, double qty,
                                        const std::string& now) {
    std::vector<LayerTake> takes;
    if (qty <= QTY_TOLERANCE) return takes;
    auto layers = c.query(
        "SELECT id, qty_remaining, unit_price FROM fifo_layers WHERE material_id = ? AND qty_remaining > ? "
        "ORDER BY received_date, created_at, rowid",
        {material_id, QTY_TOLERANCE});
    double remaining = qty;
    for (const Row& layer : layers) {
        if (remaining <= QTY_TOLERANCE) break;
        std::string layer_id = layer[0].as_text();
        double in_layer = layer[1].as_double();
        double take;
        if (in_layer <= remaining + QTY_TOLERANCE) {
            // The layer is used up; a remainder within the tolerance is residue, not stock.
            take = in_layer;
            c.execute("UPDATE fifo_layers SET qty_remaining = 0, updated_at = ? WHERE id = ?", {now, layer_id});
        } else {
            take = remaining;
            c.execute("UPDATE fifo_layers SET qty_remaining = qty_remaining - ?, updated_at = ? WHERE id = ?",
                      {take, now, layer_id});
        }
        takes.push_back({std::move(layer_id), take, layer[2].as_double()});
        remaining -= take;
    }
    return takes;
}

}  // namespace torva::plant::detail
