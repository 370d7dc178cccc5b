#pragma once
// The two dialogs that record the overhead and labour costs of a calendar month: one adds a
// month, the other changes the amounts and notes of a month already recorded. Both are modal
// and close accepted only after a successful save; a refusal or failure leaves them open with
// what was typed.
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "plant/services/reports_service.h"
#include "plant/store/database_fwd.h"
#include "widgets/number_field.h"

namespace torva::plant {

// What both dialogs share: the two amounts (0 to 999,999,999.99, two decimals, the currency
// code as suffix), the notes and the cancel / save row.
class PeriodCostDialogBase : public QDialog {
    Q_OBJECT
public:
    DecimalField* overhead_input() const { return overhead_spin_; }
    DecimalField* labor_input() const { return labor_spin_; }
    QTextEdit* notes_input() const { return notes_edit_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

public slots:
    virtual void save() = 0;

protected:
    PeriodCostDialogBase(Database& db, const QString& title, QWidget* parent);
    // Adds the amount and notes rows to `form`, then the form and the buttons to the dialog.
    void finish_layout(QFormLayout* form);
    // The notes as typed, without surrounding white space.
    std::string notes_text() const;
    void warn_no_costs();

    ReportsService service_;
    DecimalField* overhead_spin_ = nullptr;
    DecimalField* labor_spin_ = nullptr;
    QTextEdit* notes_edit_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

class AddPeriodCostDialog : public PeriodCostDialogBase {
    Q_OBJECT
public:
    explicit AddPeriodCostDialog(Database& db, QWidget* parent = nullptr);

    WholeNumberField* year_input() const { return year_spin_; }
    QComboBox* month_input() const { return month_combo_; }  // data: the month's number

public slots:
    void save() override;

private:
    WholeNumberField* year_spin_ = nullptr;
    QComboBox* month_combo_ = nullptr;
};

class EditPeriodCostDialog : public PeriodCostDialogBase {
    Q_OBJECT
public:
    // `period`: the row as read when the dialog opens; its row_version guards the save.
    EditPeriodCostDialog(Database& db, PeriodCostRow period, QWidget* parent = nullptr);

    QLabel* period_label() const { return period_label_; }

public slots:
    void save() override;

private:
    PeriodCostRow period_;
    QLabel* period_label_ = nullptr;
};

}  // namespace torva::plant
