#pragma once
// The price list tab: every stored price with its item, unit, validity and active flag, and
// where prices are added, changed, deleted, exported to a workbook and merged from one.
#include <QWidget>

#include <optional>

#include "plant/models/price_list_model.h"
#include "plant/models/search_filter_model.h"
#include "plant/services/price_list_service.h"
#include "plant/store/database_fwd.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace torva::plant {

class PriceListTab : public QWidget {
    Q_OBJECT
public:
    explicit PriceListTab(Database& db, QWidget* parent = nullptr);

    const PriceListModel& model() const { return model_; }
    const SearchFilterModel& proxy() const { return proxy_; }
    QTableView* table() const { return table_; }
    QLineEdit* search_input() const { return search_input_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QPushButton* import_button() const { return import_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }

public slots:
    // Reloads the table; the search stays as it is.
    void refresh_data();
    void filter_table();
    void show_add_price_dialog();
    void edit_price();
    void delete_price();
    void export_to_excel();
    void import_from_excel();

private:
    void setup_ui();
    // Fills the table; throws on a database failure.
    void load_list();
    // The model row of the selected table row; none when nothing is selected.
    std::optional<int> selected_row() const;

    Database& db_;
    PriceListService service_;
    PriceListModel model_;
    SearchFilterModel proxy_;
    QLineEdit* search_input_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QTableView* table_ = nullptr;
};

}  // namespace torva::plant
