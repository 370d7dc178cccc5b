#pragma once
// The settings tab: the language of the texts and the currency of the amounts, stored in the
// settings file and applied to the running program at once.
#include <QComboBox>
#include <QPushButton>
#include <QWidget>

namespace torva::plant {

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    // Reads the settings file once; `parent` is the main window.
    explicit SettingsTab(QWidget* parent = nullptr);

    // What tests choose in and press.
    QComboBox* lang_combo() const { return lang_combo_; }          // one entry per supported language; data: its code
    QComboBox* currency_combo() const { return currency_combo_; }  // the eleven currency codes; data: the code
    QPushButton* save_button() const { return save_button_; }

public slots:
    // Saves the chosen language and currency, applies them for this run (also when the file
    // could not be written) and reports in the newly chosen language.
    void _save_settings();

private:
    void setup_ui();
    QComboBox* lang_combo_ = nullptr;
    QComboBox* currency_combo_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

}  // namespace torva::plant
