#pragma once
// The four dialogs of the BOM tab: a new version (creating its finished good when the typed
// product does not exist yet), a new line, and the edits of a version and of a line. Each is
// accepted only after a successful save; Cancel writes nothing.
//
// End dates: the end field at its lowest date shows "Bez ograničenja" and stores no end
// (NULL), so a version can stay open-ended; the check box of that text beside the field gets
// there in one click. A typed product is found by the code in an entry text; a name several
// finished goods share is refused.
#include <QDate>
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "plant/services/bom_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/number_field.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class QFormLayout;
class QVBoxLayout;

namespace torva::plant {

class EndDateField;

// What the four dialogs share: the BOM service, a form, and Cancel / Save below it.
class BomFormDialog : public QDialog {
    Q_OBJECT
public:
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

protected:
    BomFormDialog(Database& db, const QString& title, QWidget* parent);
    // The form the dialog fills with its rows.
    QFormLayout* form() const { return form_; }
    // Adds the button pair below the form; Save runs `save`.
    void add_buttons(const std::function<void()>& save);

    BomService service_;

private:
    QVBoxLayout* layout_ = nullptr;
    QFormLayout* form_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

class CreateBOMVersionDialog : public BomFormDialog {
    Q_OBJECT
public:
    explicit CreateBOMVersionDialog(Database& db, QWidget* parent = nullptr);

    // Refills the finished goods (entry text "code - name", data the id) and their completer.
    void load_products();
    void reset_form();
    // Creates the finished good and makes it the chosen entry; its id, or none after a failure
    // (shown and logged).
    std::optional<std::string> create_new_fg_product_auto(const std::string& name);

    QComboBox* product_combo() const { return product_combo_; }
    QLineEdit* version_edit() const { return version_edit_; }
    QLineEdit* description_edit() const { return description_edit_; }
    QDateEdit* valid_from_edit() const { return valid_from_edit_; }
    QDateEdit* valid_to_edit() const { return valid_to_edit_; }  // the date of valid_to_field
    EndDateField* valid_to_field() const { return valid_to_field_; }

public slots:
    void save_bom_version();

private:
    void setup_ui();
    // The finished good the product field names, creating it when nothing matches; none when
    // the save stops here (its box was shown).
    std::optional<ItemChoice> resolve_product(const std::string& text);

    QComboBox* product_combo_ = nullptr;
    QLineEdit* version_edit_ = nullptr;
    QLineEdit* description_edit_ = nullptr;
    QDateEdit* valid_from_edit_ = nullptr;
    QDateEdit* valid_to_edit_ = nullptr;
    EndDateField* valid_to_field_ = nullptr;
};

class AddBOMItemDialog : public BomFormDialog {
    Q_OBJECT
public:
    explicit AddBOMItemDialog(Database& db, QWidget* parent = nullptr);

    void load_bom_versions();
    void load_materials();
    void reset_form();

    QComboBox* version_combo() const { return version_combo_; }
    QComboBox* material_combo() const { return material_combo_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    QLineEdit* unit_edit() const { return unit_edit_; }

public slots:
    void save_bom_item();

private:
    void setup_ui();

    QComboBox* version_combo_ = nullptr;
    QComboBox* material_combo_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    QLineEdit* unit_edit_ = nullptr;
};

// Writes only what the planner changed, under the row version the tab read.
class EditBOMVersionDialog : public BomFormDialog {
    Q_OBJECT
public:
    EditBOMVersionDialog(Database& db, BomVersionRecord version_data, QWidget* parent = nullptr);

    void load_data();
    // The fields the planner changed, as the save would write them (before its checks).
    BomVersionChanges changes() const;

    QLabel* product_label() const { return product_label_; }
    QLineEdit* version_edit() const { return version_edit_; }
    QLineEdit* description_edit() const { return description_edit_; }
    QDateEdit* valid_from_edit() const { return valid_from_edit_; }
    QDateEdit* valid_to_edit() const { return valid_to_edit_; }  // the date of valid_to_field
    EndDateField* valid_to_field() const { return valid_to_field_; }

public slots:
    void save_bom_version();

private:
    void setup_ui();

    BomVersionRecord data_;
    // As loaded, to tell what the planner changed.
    QString loaded_version_;
    QString loaded_description_;
    QDate loaded_valid_from_;
    QDate loaded_valid_to_;
    bool stored_valid_from_invalid_ = false;
    bool stored_valid_to_invalid_ = false;

    QLabel* product_label_ = nullptr;
    QLineEdit* version_edit_ = nullptr;
    QLineEdit* description_edit_ = nullptr;
    QDateEdit* valid_from_edit_ = nullptr;
    QDateEdit* valid_to_edit_ = nullptr;
    EndDateField* valid_to_field_ = nullptr;
};

class EditBOMItemDialog : public BomFormDialog {
    Q_OBJECT
public:
    EditBOMItemDialog(Database& db, BomLineRecord item_data, QWidget* parent = nullptr);

    void load_data();
    BomLineChanges changes() const;

    QLabel* product_label() const { return product_label_; }
    QLabel* material_label() const { return material_label_; }
    DecimalField* quantity_spin() const { return quantity_spin_; }
    QLineEdit* unit_edit() const { return unit_edit_; }

public slots:
    void save_bom_item();

private:
    void setup_ui();

    BomLineRecord data_;
    double loaded_quantity_ = 0.0;  // as the field holds it after loading
    bool stored_quantity_held_ = true;  // the field showed the stored quantity as its value
    QString loaded_unit_;

    QLabel* product_label_ = nullptr;
    QLabel* material_label_ = nullptr;
    DecimalField* quantity_spin_ = nullptr;
    QLineEdit* unit_edit_ = nullptr;
};

}  // namespace torva::plant
