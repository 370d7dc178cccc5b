#pragma once
// Creates one item, a raw material or a finished good, with a typed code or a generated one.
// Its texts are fixed Serbian texts.
#include <QDialog>
#include <QString>

#include <optional>
#include <string>

#include "plant/services/price_list_service.h"
#include "plant/store/database_fwd.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace torva::plant {

class CreateMaterialDialog : public QDialog {
    Q_OBJECT
public:
    // Without a code the code field starts with the next "M" code.
    CreateMaterialDialog(Database& db, const QString& code = {}, const QString& name = {}, QWidget* parent = nullptr);

    QLineEdit* code_edit() const { return code_edit_; }
    QLineEdit* name_edit() const { return name_edit_; }
    QComboBox* type_combo() const { return type_combo_; }
    QLineEdit* unit_edit() const { return unit_edit_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // The item the last successful save created.
    const std::optional<CreatedMaterial>& created() const { return created_; }

public slots:
    // Checks the fields, inserts the item and closes accepted; a refusal or a failure keeps the
    // dialog open with its fields.
    void save_material();

private:
    void setup_ui();

    PriceListService service_;
    QLineEdit* code_edit_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QComboBox* type_combo_ = nullptr;
    QLineEdit* unit_edit_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    std::optional<CreatedMaterial> created_;
};

}  // namespace torva::plant
