/*
 * Builds the price list table over PriceListRow, keyed by id, with captions given as translation
 * keys with fallbacks. The price shows as currency text but exports as a number. The validity
 * dates show as their stored texts, and the open end and the active flag show as translated words.
 */
#include "plant/models/price_list_model.h"

#include "common/i18n.h"

namespace torva::plant {

namespace {
QString text_of(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

PriceListModel::PriceListModel(QObject* parent) : RecordTableModel<PriceListRow>(parent) {
    set_id_function([](const PriceListRow& r) { return r.id; });
    add_column("code_col_price_list", "Šifra", [](const PriceListRow& r) { return text_of(r.code); });
    add_column("name_col_price_list", "Naziv", [](const PriceListRow& r) { return text_of(r.name); }, {.name = true});
    add_column("price_col_price_list", "Cena", [](const PriceListRow& r) { return text_of(format_currency(r.unit_price)); },
               {.export_value = [](const PriceListRow& r) { return QVariant(r.unit_price); }});
    add_column("unit_col_price_list", "Jedinica", [](const PriceListRow& r) { return text_of(r.uom); });
    // A missing valid_from shows as an empty cell.
    add_column("valid_from_col_price_list", "Važi od",
               [](const PriceListRow& r) { return text_of(r.valid_from.value_or(std::string())); });
    // The caption is looked up once; the cells of open-ended rows share it.
    const QString unlimited = text_of(t("valid_to_unlimited", "Bez ograničenja"));
    add_column("valid_to_col_price_list", "Važi do", [unlimited](const PriceListRow& r) {
        // An absent valid_to and an empty one both count as open-ended and show the unlimited
        // caption.
        return r.valid_to && !r.valid_to->empty() ? text_of(*r.valid_to) : unlimited;
    });
    // The yes and no captions are captured by value when the model is built, like the unlimited
    // caption.
    const QString yes = text_of(t("active_yes", "Da"));
    const QString no = text_of(t("active_no", "Ne"));
    add_column("active_col_price_list", "Aktivna", [yes, no](const PriceListRow& r) { return r.is_active ? yes : no; },
               {.color = [](const PriceListRow& r) -> std::optional<QColor> {
                   return r.is_active ? dark_green() : red();
               }});
}

}  // namespace torva::plant
