#pragma once
// The FIFO stock layers of a material as consumption walks them. A layer is one receipt of the
// material (its quantity still remaining and its price); consumption takes from the oldest
// receipt first, so backflush costs what it consumes at the prices it was received at, and a
// manual issue takes the same layers so that they always add up to the stock on hand.
#include <string>
#include <vector>

#include "plant/store/database.h"

namespace torva::plant::detail {

// What one layer gave.
struct LayerTake {
    std::string layer_id;
    double qty = 0.0;
    double unit_price = 0.0;
};

// Inside the caller's transaction: takes up to `qty` from the material's layers that still hold
// something, oldest first (received_date, then created_at, then the order written), lowering
// each layer's qty_remaining and stamping its updated_at with `now`. Quantities are taken and
// stored at MATERIAL_STOCK_DECIMALS, so the layers keep adding up to the stock exactly; a layer
// left holding less than that is stored as 0. Returns the takes in order; they add up to less
// than `qty` only when the layers held less (none at all: no take).
std::vector<LayerTake> take_from_layers(Connection& c, const std::string& material_id, double qty,
                                        const std::string& now);

}  // namespace torva::plant::detail
