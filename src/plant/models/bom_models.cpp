/*
 * Sets up the BOM tab's two record models. Each constructor registers an id function and then one
 * formatting lambda per column, with a translation key and a caption. The calls must stay in the
 * order of the model's Column enum in the header, because COLUMN_COUNT and the COL_ names count
 * the registered columns.
 */
#include "plant/models/bom_models.h"

#include "common/number_format.h"

namespace torva::plant {

namespace {
QString text(const std::string& s) { return QString::fromStdString(s); }
// A missing optional string gives an empty QString, so an unset value shows as a blank cell.
QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
QString amount(double value) { return QString::fromStdString(format_currency(value)); }
}  // namespace

BomVersionsModel::BomVersionsModel(QObject* parent) : RecordTableModel(parent) {
    using R = BomVersionRow;
    // Rows are identified by the version's own id.
    set_id_function([](const R& r) { return r.id; });
    add_column("bom_versions_col_id", "ID", [](const R& r) { return text(r.id); });
    add_column("bom_versions_col_product", "Proizvod", [](const R& r) { return text(r.product_code); });
    add_column("bom_versions_col_version", "Verzija", [](const R& r) { return text(r.version); });
    add_column("bom_versions_col_description", "Opis", [](const R& r) { return text(r.description); }, {.name = true});
    add_column("bom_versions_col_valid_from", "Važi od", [](const R& r) { return text(r.valid_from); });
    // The active flag is shown as the literal "Da" or "Ne" and is not looked up through a
    // translation key.
    add_column("bom_versions_col_active", "Aktivna", [](const R& r) { return QString(r.is_active ? "Da" : "Ne"); });
}

BomLinesModel::BomLinesModel(QObject* parent) : RecordTableModel(parent) {
    using R = BomLineRow;
    // Lines are identified by the line id, not by the material.
    set_id_function([](const R& r) { return r.id; });
    add_column("bom_items_col_id", "ID", [](const R& r) { return text(r.id); });
    add_column("bom_items_col_product", "Proizvod", [](const R& r) { return text(r.product_code); });
    // Code and name are joined with " - ", so code M00001 with name X reads "M00001 - X".
    add_column("bom_items_col_material", "Materijal",
               [](const R& r) { return text(r.material_code + " - " + r.material_name); }, {.name = true});
    // The cell text is formatted with format_plain, while export_value passes the raw double, so
    // an exported sheet keeps a number instead of text.
    add_column("bom_items_col_quantity", "Količina", [](const R& r) { return text(format_plain(r.quantity_required)); },
               {.export_value = [](const R& r) { return QVariant(r.quantity_required); }});
    add_column("bom_items_col_unit", "Jedinica", [](const R& r) { return text(r.unit); });
    add_column("bom_items_col_price", "Cena", [](const R& r) { return amount(r.unit_price); },
               {.export_value = [](const R& r) { return QVariant(r.unit_price); }});
    // cost() is computed by the row for each call. The cell is always dark blue whatever its
    // value.
    add_column("bom_items_col_cost", "Trošak", [](const R& r) { return amount(r.cost()); },
               {.export_value = [](const R& r) { return QVariant(r.cost()); },
                .color = [](const R&) -> std::optional<QColor> { return dark_blue(); }});
    add_column("bom_items_col_version", "Verzija", [](const R& r) { return text(r.version_id); });
}

}  // namespace torva::plant
