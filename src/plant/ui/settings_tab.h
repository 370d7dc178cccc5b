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

    QComboBox* lang_combo = nullptr;      // one entry per supported language; data: its code
    QComboBox* currency_combo = nullptr;  // the eleven currency codes; data: the code
    QPushButton* save_button = nullptr;

public slots:
    // Saves the chosen language and currency, applies them for this run (also when the file
    // could not be written) and reports in the newly chosen language.
    void _save_settings();

private:
    void setup_ui();
};

}  // namespace torva::plant
