/*
 * Builds the finished-goods stock table, the receipt cost table of one finished good, and the
 * summary line under that table. The stock model reuses stock_status, stock_status_text and the
 * colour helpers from inventory_models, applied to each good's current stock. The cost model reads
 * its captions by Column index from a list that fg_costing_captions fills. Price and margin cells
 * fall back to "N/A" when a receipt has no price.
 */
#include "plant/models/fg_inventory_models.h"

#include "common/i18n.h"
#include "common/number_format.h"
#include "plant/models/inventory_models.h"

namespace torva::plant {

namespace {

// This is shared by the price, GM and GM% cells and by the summary's GM% when no average exists.
constexpr const char* kNotAvailable = "N/A";

QString text(const std::string& s) { return QString::fromStdString(s); }
QString qty_text(double value) { return text(format_fixed(value, 2, true)); }
QString currency_text(double value) { return text(format_currency(value)); }
QString pct_text(double value) { return text(format_fixed(value, 2, true) + "%"); }

// Finished goods are judged on current_stock, whereas the material tab passes available() to
// stock_status.
StockStatus status_of(const StockItem& r) { return stock_status(r.current_stock, r.min_stock, r.max_stock); }

// A margin is coloured as it shows: red only when it reads below 0 at two decimals.
QColor margin_color(double value) { return format_fixed(value, 2).starts_with('-') ? red() : dark_green(); }

}  // namespace

FGStockModel::FGStockModel(QObject* parent) : RecordTableModel(parent) {
    using R = StockItem;
    set_id_function([](const R& r) { return r.id; });
    add_column("fg_inventory_col_code", "Šifra", [](const R& r) { return text(r.code); });
    add_column("fg_inventory_col_name", "Naziv", [](const R& r) { return text(r.name); }, {.name = true});
    // stock_level_color turns the None status into dark green, so a good with no limits still gets
    // a coloured quantity. Its status cell, by contrast, gets no colour.
    add_column("fg_inventory_col_on_hand", "Na zalihama", [](const R& r) { return qty_text(r.current_stock); },
               {.color = [](const R& r) -> std::optional<QColor> { return stock_level_color(status_of(r)); }});
    add_column("fg_inventory_col_min", "Min", [](const R& r) { return qty_text(r.min_stock); });
    add_column("fg_inventory_col_max", "Max", [](const R& r) { return qty_text(r.max_stock); });
    // The texts come from the "fg_inventory" key prefix, for example fg_inventory_status_ok,
    // instead of the default "inventory" keys.
    add_column("fg_inventory_col_status", "Status",
               [](const R& r) { return stock_status_text(status_of(r), "fg_inventory"); },
               {.color = [](const R& r) { return stock_status_color(status_of(r)); }});
}

QStringList fg_costing_captions(const std::optional<std::vector<std::string>>& translated) {
    QStringList out;
    // The translated list is used only when it holds exactly COLUMN_COUNT (eleven) texts. A list
    // of ten or twelve, or no list at all, falls back to the fixed captions, so a caption can
    // never shift onto the wrong column.
    if (translated && translated->size() == FGCostingModel::COLUMN_COUNT) {
        for (const std::string& caption : *translated) out << text(caption);
        return out;
    }
    // These fixed captions follow the Column enum order, from COL_ORDER to COL_DATE.
    for (const char* caption : {"WO #", "Količina", "Material", "OH", "LC", "Ukupno", "Trošak/Jed.", "Prodajna Cena",
                                "GM", "GM%", "Datum"})
        out << QString::fromUtf8(caption);
    return out;
}

// This delegates to the caption-list constructor, looking up the translation once at construction.
FGCostingModel::FGCostingModel(QObject* parent)
    : FGCostingModel(fg_costing_captions(t_list("fg_inventory_costing_cols")), parent) {}

FGCostingModel::FGCostingModel(const QStringList& captions, QObject* parent) : RecordTableModel(parent) {
    using R = FGReceiptCost;
    using Color = std::optional<QColor>;
    // QStringList::value gives an empty QString past the end, so a caller's list shorter than
    // eleven leaves the later headers blank instead of failing.
    const auto caption = [&](Column c) { return captions.value(c); };
    add_column_caption(caption(COL_ORDER), [](const R& r) { return text(r.order_number); });
    // The produced quantity is printed with std::to_string, not with the two-decimal quantity
    // format.
    add_column_caption(caption(COL_QTY), [](const R& r) { return text(std::to_string(r.qty_produced)); });
    add_column_caption(caption(COL_MATERIAL), [](const R& r) { return currency_text(r.material_cost); });
    add_column_caption(caption(COL_OVERHEAD), [](const R& r) { return currency_text(r.overhead_cost); });
    add_column_caption(caption(COL_LABOR), [](const R& r) { return currency_text(r.labor_cost); });
    // total_cost() is computed per row, and the total column is always dark blue.
    add_column_caption(caption(COL_TOTAL), [](const R& r) { return currency_text(r.total_cost()); },
                       {.color = [](const R&) -> Color { return dark_blue(); }});
    add_column_caption(caption(COL_UNIT_COST), [](const R& r) { return currency_text(r.unit_cost); });
    add_column_caption(caption(COL_PRICE), [](const R& r) {
        return r.has_price() ? currency_text(r.selling_price) : QString(kNotAvailable);
    });
    // Without a price, the colour function returns no colour, so the "N/A" cell keeps the view's
    // default colour.
    add_column_caption(caption(COL_GM), [](const R& r) { return r.has_price() ? currency_text(r.gm()) : QString(kNotAvailable); },
                       {.color = [](const R& r) -> Color {
                            if (!r.has_price()) return std::nullopt;
                            return margin_color(r.gm());
                        }});
    // The GM% cell is coloured from gm(), not gm_pct(), so both margin cells of a row always share
    // one colour.
    add_column_caption(caption(COL_GM_PCT),
                       [](const R& r) { return r.has_price() ? pct_text(r.gm_pct()) : QString(kNotAvailable); },
                       {.color = [](const R& r) -> Color {
                            if (!r.has_price()) return std::nullopt;
                            return margin_color(r.gm());
                        }});
    add_column_caption(caption(COL_DATE), [](const R& r) { return text(r.date()); });
}

QString fg_costing_summary(const FGCosting& costing) {
    // The totals are computed once and feed every figure of the line.
    const FGCostTotals totals = costing.totals();
    std::string line = costing.code + " - " + costing.name + " | Ukupno: " + std::to_string(totals.qty) +
                       " kom | Material: " + format_currency(totals.material) +
                       " | OH: " + format_currency(totals.overhead) + " | LC: " + format_currency(totals.labor) +
                       " | Ukupni Trošak: " + format_currency(totals.total) +
                       " | Prosečan Trošak/Jed: " + format_currency(totals.average_unit_cost());
    if (costing.has_price()) {
        // The average GM% is optional. When it is absent, the text shows "N/A" in place of a
        // percentage.
        const auto gm_pct = totals.average_gm_pct(costing.selling_price);
        line += " | Prodajna Cena: " + format_currency(costing.selling_price) + " | GM: " + format_currency(totals.gm) +
                " | GM%: " + (gm_pct ? format_fixed(*gm_pct, 2, true) + "%" : std::string(kNotAvailable));
    } else {
        // Without a price, the line ends with the note and shows no GM figures.
        line += " | Prodajna cena nije postavljena u cenovniku";
    }
    return text(line);
}

}  // namespace torva::plant
