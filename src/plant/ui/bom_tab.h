#pragma once
// The BOM tab: the versions of every finished good and their lines, each line priced with its
// material's price of the day. Selecting a version narrows the lines to it. Versions and lines
// are created, edited and deleted here, exported to two workbooks, and replaced by a workbook.
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "plant/models/bom_models.h"
#include "plant/services/bom_service.h"
#include "plant/store/database_fwd.h"

class QPushButton;
class QTableView;

namespace torva::plant {

class BOMTab : public QWidget {
    Q_OBJECT
public:
    explicit BOMTab(Database& db, QWidget* parent = nullptr);

    // The id of the selected version; empty when none is selected.
    QString get_selected_version_id() const;

    const BomVersionsModel& versions_model() const { return versions_model_; }
    const BomLinesModel& lines_model() const { return lines_model_; }
    QTableView* versions_view() const { return versions_view_; }
    QTableView* lines_view() const { return lines_view_; }
    QPushButton* refresh_button() const { return refresh_button_; }

public slots:
    // Reloads the versions (keeping the selected one selected while it exists), then its lines
    // or all lines.
    void refresh_data();
    // The lines alone, for the selected version or all.
    void refresh_items_only();
    void on_version_selected();

    void create_bom_version();
    void add_bom_item();
    void edit_bom_version();
    void delete_bom_version();
    void edit_bom_item();
    void delete_bom_item();
    void import_from_excel();
    void export_versions();
    void export_items();

private:
    void setup_ui();
    // refresh_data without its own failure box (throws).
    void reload();
    void load_lines();
    // The model row of the selected row of `view`, or -1.
    static int selected_row(const QTableView* view);

    BomService service_;
    Database& db_;
    BomVersionsModel versions_model_;
    BomLinesModel lines_model_;
    bool reloading_ = false;

    QTableView* versions_view_ = nullptr;
    QTableView* lines_view_ = nullptr;
    QPushButton* new_version_button_ = nullptr;
    QPushButton* add_item_button_ = nullptr;
    QPushButton* edit_version_button_ = nullptr;
    QPushButton* delete_version_button_ = nullptr;
    QPushButton* edit_item_button_ = nullptr;
    QPushButton* delete_item_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* export_versions_button_ = nullptr;
    QPushButton* export_items_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace torva::plant
