#pragma once
// The two price dialogs of the price list tab. AddPriceDialog writes one new price row for an
// item, creating the item first when the typed one does not exist; EditPriceDialog changes the
// price, unit and validity of one price row under optimistic locking. Both close accepted only
// after a successful save.
//
// The end date field stands for an open end ("Bez ograničenja") at its lowest date, which the
// check box of that text beside it reaches in one click: such a price is stored without an end
// date. A typed item is found by the code in its text; a name several items share is refused.
#include <QDate>
#include <QDialog>
#include <QString>

#include <optional>
#include <string>

#include "plant/services/price_list_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/number_field.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace torva::plant {

class EndDateField;

// The fields both dialogs share: price, unit, start and end date, and the two buttons.
struct PriceFormFields {
    DecimalField* price = nullptr;
    QLineEdit* unit = nullptr;
    QDateEdit* valid_from = nullptr;
    QDateEdit* valid_to = nullptr;  // the date of valid_to_field
    EndDateField* valid_to_field = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
};

// ---------------------------------------------------------------- add

class AddPriceDialog : public QDialog {
    Q_OBJECT
public:
    AddPriceDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* type_combo() const { return type_combo_; }  // data: "Material" / "FG"
    QComboBox* item_combo() const { return item_combo_; }  // editable; data: the item id
    const PriceFormFields& fields() const { return fields_; }

    // Fills the item list with the items of the chosen type, by code, and sets its completer.
    void load_materials();
    // Refills the list for the chosen type and puts the typed text back.
    void filter_materials_by_type();
    void reset_form();
    // Creates an item with a generated code and makes it the current entry; none after a
    // failure (reported).
    std::optional<PriceItem> create_new_material_auto(const QString& name, const std::string& type);
    // Opens the material creation dialog for a typed text; the created item's id, or none.
    std::optional<std::string> create_new_material(const QString& entered_text);

public slots:
    // Checks the form, finds or creates the item, inserts the price and closes accepted.
    void save_price();

private:
    void setup_ui();
    // The item id of the list entry the field shows, when it shows exactly that entry's text.
    std::optional<std::string> shown_entry_id() const;
    // The item the typed text names: the shown entry, else a look-up, else a new item. None when
    // the save stops (the reason was shown).
    std::optional<std::string> resolve_item(const std::string& type);

    Database& db_;
    PriceListService service_;
    QComboBox* type_combo_ = nullptr;
    QComboBox* item_combo_ = nullptr;
    PriceFormFields fields_;
};

// ---------------------------------------------------------------- edit

class EditPriceDialog : public QDialog {
    Q_OBJECT
public:
    // `price`: the price row with its item and the row_version read when the edit started.
    EditPriceDialog(Database& db, PriceRecord price, QWidget* parent = nullptr);

    QLabel* item_label() const { return item_label_; }
    const PriceFormFields& fields() const { return fields_; }

    const std::string& price_id() const { return price_.id; }
    long long expected_row_version() const { return price_.row_version; }

    void load_data();
    // The fields the planner changed since load_data.
    PriceChanges changed_fields() const;

public slots:
    // Checks the changed fields and writes them under the version read; closes accepted.
    void save_price();

private:
    void setup_ui();

    PriceListService service_;
    PriceRecord price_;
    QLabel* item_label_ = nullptr;
    PriceFormFields fields_;
    // As load_data left the fields, to tell what the planner changed.
    double loaded_price_ = 0.0;
    bool stored_price_held_ = true;  // the field showed the stored price as its value
    QString loaded_unit_;
    QDate loaded_from_;
    QDate loaded_to_;
    // A stored date that is no valid date: the save waits until the planner sets the field.
    bool stored_from_invalid_ = false;
    bool stored_to_invalid_ = false;
    bool from_touched_ = false;
    bool to_touched_ = false;
};

}  // namespace torva::plant
