/*
 * Holds the stock-status rules and colours shared by the stock tabs, and sets up the material
 * stock, stock report and work-order availability models. stock_status classifies a quantity
 * against its min and max limits. stock_status_text and stock_status_color turn that class into a
 * label and a colour, and the models call these per cell; the finished-goods models call the same
 * functions. Quantities are shown through held_qty_text and amounts through format_currency.
 */
#include "plant/models/inventory_models.h"

#include "common/i18n.h"
#include "common/number_format.h"

namespace torva::plant {

namespace {

// A stock quantity with the decimals it holds, so what a material holds can be seen and the
// figures of one row add up as shown.
QString qty_text(double value) { return QString::fromStdString(held_qty_text(value)); }
QString currency_text(double value) { return QString::fromStdString(format_currency(value)); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// This returns a ColorFn that ignores the row and always gives the captured colour, for columns
// whose colour never depends on the data.
template <class Row>
typename RecordTableModel<Row>::ColorFn fixed_color(QColor color) {
    return [color](const Row&) -> std::optional<QColor> { return color; };
}

}  // namespace

StockStatus stock_status(double available, double min_stock, double max_stock) {
    // A limit counts as set only when it is above zero, so 0 means "no limit".
    const bool has_min = qty_sign(min_stock) > 0;
    const bool has_max = qty_sign(max_stock) > 0;
    // The minimum is tested first. Min 10, max 0, available 8 gives 8 − 10 < 0, so the result is
    // BelowMin. Min 5, max 20, available 25 passes the min test and gives AboveMax. If both tests
    // could hold, BelowMin wins.
    if (has_min && qty_sign(available - min_stock) < 0) return StockStatus::BelowMin;
    if (has_max && qty_sign(available - max_stock) > 0) return StockStatus::AboveMax;
    // A set limit that is not broken gives Ok. Min 0, max 0 reaches None whatever the quantity.
    if (has_min || has_max) return StockStatus::Ok;
    return StockStatus::None;
}

QString stock_status_text(StockStatus status, std::string_view key_prefix) {
    // The key is the prefix plus a suffix, so the default prefix gives "inventory_status_ok".
    const auto key = [&](const char* suffix) { return std::string(key_prefix) + suffix; };
    switch (status) {
        case StockStatus::BelowMin: return text(t(key("_status_below_min"), "Ispod minimuma"));
        case StockStatus::AboveMax: return text(t(key("_status_above_max"), "Preko maksimuma"));
        case StockStatus::Ok: return text(t(key("_status_ok"), "OK"));
        // None has no text and falls through to an empty QString.
        case StockStatus::None: break;
    }
    return {};
}

std::optional<QColor> stock_status_color(StockStatus status) {
    switch (status) {
        case StockStatus::BelowMin: return red();
        case StockStatus::AboveMax: return dark_yellow();
        case StockStatus::Ok: return dark_green();
        case StockStatus::None: break;
    }
    // None gives no colour, so a row without limits leaves its status cell uncoloured.
    return std::nullopt;
}

// Only None changes here: value_or replaces its missing colour with dark green.
QColor stock_level_color(StockStatus status) { return stock_status_color(status).value_or(dark_green()); }

QColor available_color(double available) {
    const int sign = qty_sign(available);
    // qty_sign picks the colour: −2 gives red, 0 gives dark yellow, and 3 gives dark green.
    return sign < 0 ? red() : sign == 0 ? dark_yellow() : dark_green();
}

MaterialStockModel::MaterialStockModel(QObject* parent) : RecordTableModel(parent) {
    using R = MaterialStockRow;
    // Rows are identified by material_id.
    set_id_function([](const R& r) { return r.material_id; });
    add_column("inventory_col_code", "Šifra", [](const R& r) { return text(r.code); });
    add_column("inventory_col_name", "Naziv", [](const R& r) { return text(r.name); }, {.name = true});
    // opening() is derived by the row, not stored.
    add_column("inventory_col_beginning", "Početno", [](const R& r) { return qty_text(r.opening()); });
    add_column("inventory_col_inputs", "Ulazi", [](const R& r) { return qty_text(r.inputs); },
               {.color = fixed_color<R>(dark_green())});
    add_column("inventory_col_outputs", "Izlazi", [](const R& r) { return qty_text(r.outputs); },
               {.color = fixed_color<R>(red())});
    // The closing and on-hand columns both show current_stock. Only the closing column is coloured
    // dark blue.
    add_column("inventory_col_ending", "Završno", [](const R& r) { return qty_text(r.current_stock); },
               {.color = fixed_color<R>(dark_blue())});
    add_column("inventory_col_on_hand", "Na zalihama", [](const R& r) { return qty_text(r.current_stock); });
    add_column("inventory_col_reserved", "Rezervisano", [](const R& r) { return qty_text(r.reserved_stock); });
    // available() is computed by the row. Its sign drives the red, yellow or green colour.
    add_column("inventory_col_available", "Raspoloživo", [](const R& r) { return qty_text(r.available()); },
               {.color = [](const R& r) -> std::optional<QColor> { return available_color(r.available()); }});
    add_column("inventory_col_price", "Cena", [](const R& r) { return currency_text(r.price); });
    // value() is computed by the row and is always dark blue.
    add_column("inventory_col_value", "Vrednost", [](const R& r) { return currency_text(r.value()); },
               {.color = fixed_color<R>(dark_blue())});
    add_column("inventory_col_min", "Min", [](const R& r) { return qty_text(r.min_stock); });
    add_column("inventory_col_max", "Max", [](const R& r) { return qty_text(r.max_stock); });
    // The status text and colour are both judged on available() rather than current_stock, with
    // the default "inventory" key prefix.
    add_column("inventory_col_status", "Status",
               [](const R& r) { return stock_status_text(stock_status(r.available(), r.min_stock, r.max_stock)); },
               {.color = [](const R& r) {
                    return stock_status_color(stock_status(r.available(), r.min_stock, r.max_stock));
                }});
}

StockReportModel::StockReportModel(QObject* parent) : RecordTableModel(parent) {
    using R = StockReportRow;
    // Report rows mix materials and finished goods, so they are identified by item_id.
    set_id_function([](const R& r) { return r.item_id; });
    // is_material() chooses both the label (material or finished good) and the colour, dark blue
    // or dark green.
    add_column("inventory_report_col_type", "Tip",
               [](const R& r) {
                   return r.is_material() ? text(t("inventory_report_type_material", "Materijal"))
                                          : text(t("inventory_report_type_fg", "GP"));
               },
               {.color = [](const R& r) -> std::optional<QColor> {
                    return r.is_material() ? dark_blue() : dark_green();
                }});
    add_column("inventory_report_col_code", "Šifra", [](const R& r) { return text(r.code); });
    add_column("inventory_report_col_name", "Naziv", [](const R& r) { return text(r.name); }, {.name = true});
    add_column("inventory_report_col_on_hand", "Na zalihama", [](const R& r) { return qty_text(r.current_stock); });
    add_column("inventory_report_col_reserved", "Rezervisano", [](const R& r) { return qty_text(r.reserved_stock); });
    // This uses the same sign-based colouring as the material tab's available column.
    add_column("inventory_report_col_available", "Raspoloživo", [](const R& r) { return qty_text(r.available()); },
               {.color = [](const R& r) -> std::optional<QColor> { return available_color(r.available()); }});
    add_column("inventory_report_col_price", "Cena", [](const R& r) { return currency_text(r.price); });
    add_column("inventory_report_col_value", "Vrednost", [](const R& r) { return currency_text(r.value()); },
               {.color = fixed_color<R>(dark_blue())});
}

AvailabilityModel::AvailabilityModel(QObject* parent) : RecordTableModel(parent) {
    using R = AvailabilityLine;
    // Lines are identified by material_id, one per material the work order needs.
    set_id_function([](const R& r) { return r.material_id; });
    add_column("inventory_check_wo_col_material", "Materijal", [](const R& r) { return text(r.code + " - " + r.name); },
               {.name = true});
    add_column("inventory_check_wo_col_required", "Potrebno", [](const R& r) { return qty_text(r.required); });
    add_column("inventory_check_wo_col_on_hand", "Na zalihama", [](const R& r) { return qty_text(r.on_hand); });
    // The available figure comes from the line as stored and is not recomputed here.
    add_column("inventory_check_wo_col_available", "Dostupno", [](const R& r) { return qty_text(r.available); });
    // The sufficient flag alone sets the text and the colour: dark green OK or red NEDOVOLJNO.
    add_column("inventory_check_wo_col_status", "Status",
               [](const R& r) {
                   return r.sufficient ? text(t("inventory_check_wo_status_ok", "OK"))
                                       : text(t("inventory_check_wo_status_insufficient", "NEDOVOLJNO"));
               },
               {.color = [](const R& r) -> std::optional<QColor> { return r.sufficient ? dark_green() : red(); }});
}

}  // namespace torva::plant
