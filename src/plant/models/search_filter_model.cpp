#include "plant/models/search_filter_model.h"

#include "plant/models/model_roles.h"

namespace torva::plant {

SearchFilterModel::SearchFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(SortRole);
}

void SearchFilterModel::set_search_columns(std::vector<int> columns) {
    columns_ = std::move(columns);
    invalidateFilter();
}

void SearchFilterModel::set_search_text(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == text_) return;
    text_ = trimmed;
    invalidateFilter();
}

void SearchFilterModel::set_search_across_cells(bool across) {
    across_cells_ = across;
    invalidateFilter();
}

void SearchFilterModel::set_row_filter(std::function<bool(int)> filter) {
    row_filter_ = std::move(filter);
    invalidateFilter();
}

void SearchFilterModel::refilter() { invalidateFilter(); }

int SearchFilterModel::source_row(int proxy_row) const {
    if (proxy_row < 0 || proxy_row >= rowCount()) return -1;
    return mapToSource(index(proxy_row, 0)).row();
}

bool SearchFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (row_filter_ && !row_filter_(source_row)) return false;
    if (text_.isEmpty()) return true;
    const QAbstractItemModel* m = sourceModel();
    if (!m) return true;
    if (across_cells_) {
        QString joined;
        auto add = [&](int column) {
            joined += m->index(source_row, column, source_parent).data(Qt::DisplayRole).toString() + QLatin1Char(' ');
        };
        if (columns_.empty())
            for (int c = 0; c < m->columnCount(source_parent); ++c) add(c);
        else
            for (int c : columns_) add(c);
        return joined.contains(text_, Qt::CaseInsensitive);
    }
    auto matches = [&](int column) {
        return m->index(source_row, column, source_parent)
            .data(Qt::DisplayRole)
            .toString()
            .contains(text_, Qt::CaseInsensitive);
    };
    if (columns_.empty()) {
        for (int c = 0; c < m->columnCount(source_parent); ++c)
            if (matches(c)) return true;
        return false;
    }
    for (int c : columns_)
        if (matches(c)) return true;
    return false;
}

}  // namespace torva::plant
