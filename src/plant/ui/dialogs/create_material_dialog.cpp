/*
 * Builds the form that creates one item and saves it through PriceListService. The constructor
 * lays out the fields in setup_ui, then fills the code (the given one, or else the next material
 * code) and any given name. Save runs save_material, which reads the trimmed fields into a
 * MaterialDraft and hands it to the service. It stores the result in created_ before accepting; a
 * missing name, a taken code or an exception leaves the dialog open with its entries.
 */
#include "plant/ui/dialogs/create_material_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "common/logger.h"
#include "plant/store/constants.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {
Logger& logger() { return get_logger("ui.create_material_dialog"); }
}  // namespace

CreateMaterialDialog::CreateMaterialDialog(Database& db, const QString& code, const QString& name, QWidget* parent)
    : QDialog(parent), service_(db) {
    setWindowTitle(QStringLiteral("Kreiraj Novi Materijal"));
    setModal(true);
    // setup_ui must run first, because the next two lines write into code_edit_ and name_edit_,
    // which it creates.
    setup_ui();
    // A generated code is always a material code, whatever type is chosen afterwards.
    code_edit_->setText(code.isEmpty() ? qs(service_.next_code(MATERIAL_TYPE_MATERIAL)) : code);
    if (!name.isEmpty()) name_edit_->setText(name);
}

void CreateMaterialDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    code_edit_ = new QLineEdit(this);
    code_edit_->setPlaceholderText(QStringLiteral("Unesi 6-cifrenu šifru ili ostavi prazno za auto-generisanje"));
    name_edit_ = new QLineEdit(this);
    name_edit_->setPlaceholderText(QStringLiteral("Naziv materijala"));
    type_combo_ = new QComboBox(this);
    // The material type is added first, so a new dialog starts at index 0, a raw material, until
    // the planner picks the finished-good type.
    type_combo_->addItems({QString::fromLatin1(MATERIAL_TYPE_MATERIAL), QString::fromLatin1(MATERIAL_TYPE_FG)});
    unit_edit_ = new QLineEdit(QString::fromLatin1(DEFAULT_UNIT), this);
    form->addRow(QStringLiteral("Šifra:"), code_edit_);
    form->addRow(QStringLiteral("Naziv:"), name_edit_);
    form->addRow(QStringLiteral("Tip:"), type_combo_);
    form->addRow(QStringLiteral("Jedinica:"), unit_edit_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_button_ = new QPushButton(QStringLiteral("Otkaži"), this);
    save_button_ = new QPushButton(QStringLiteral("💾 Sačuvaj"), this);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    set_enter_button(save_button_);
    // Cancel only rejects; nothing is written, and created_ stays empty.
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button_, &QPushButton::clicked, this, &CreateMaterialDialog::save_material);
}

void CreateMaterialDialog::save_material() {
    const QString title = QStringLiteral("Greška");
    MaterialDraft draft;
    draft.code = ss(code_edit_->text().trimmed());
    draft.name = ss(name_edit_->text().trimmed());
    draft.type = ss(type_combo_->currentText());
    draft.unit = ss(unit_edit_->text().trimmed());
    // A unit cleared by the planner falls back to DEFAULT_UNIT rather than failing the save. An
    // empty code is passed on as it is.
    if (draft.unit.empty()) draft.unit = DEFAULT_UNIT;
    if (draft.name.empty()) {
        show_warning_message(this, title, QStringLiteral("Naziv je obavezan!"));
        return;
    }
    try {
        // The code is generated, checked and inserted under one write lock.
        CreatedMaterial result = service_.create_material(draft);
        // The warning names result.code, the code the service tried, which is the useful one when
        // the code field was left empty.
        if (!result.created) {
            show_warning_message(this, title, QStringLiteral("Šifra '%1' već postoji!").arg(qs(result.code)));
            return;
        }
        logger().info("Created item " + result.code + " - " + draft.name + " (" + draft.type + ")");
        // created_ is set only here, right before accept(), so a caller that sees the dialog
        // accepted can read the new item's code from created().
        created_ = result;
        show_success_message(this, QStringLiteral("Uspešno"),
                             QStringLiteral("Materijal '%1 - %2' je kreiran!").arg(qs(result.code), qs(draft.name)));
        accept();
    } catch (const std::exception& e) {
        logger().error("Error creating item " + draft.name, e);
        show_error_message(this, title, QStringLiteral("Greška pri kreiranju materijala:\n%1").arg(qs(e.what())));
    }
}

}  // namespace torva::plant
