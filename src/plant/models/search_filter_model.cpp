/*
 * Filters the source rows by an optional row callback and a trimmed search text, and sorts on
 * SortRole. Each setter stores its input and then invalidates, so filterAcceptsRow sees the
 * current settings. The row callback runs first and rejects a row before any text is compared.
 */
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

void SearchFilterModel::set_joined_row_search(bool joined) {
    joined_ = joined;
    invalidateFilter();
}

void SearchFilterModel::set_search_text(const QString& text) {
    const QString trimmed = text.trimmed();
    // An unchanged trimmed text returns early, so typing a trailing blank causes no refiltering.
    if (trimmed == text_) return;
    text_ = trimmed;
    lower_text_ = trimmed.toLower();
    // One layout change instead of a removal per run of hidden rows: a view over many rows
    // follows it in one pass rather than once per run.
    invalidate();
}

void SearchFilterModel::set_row_filter(std::function<bool(int)> filter) {
    row_filter_ = std::move(filter);
    invalidateFilter();
}

void SearchFilterModel::refilter() { invalidateFilter(); }

int SearchFilterModel::source_row(int proxy_row) const {
    // Rows outside the proxy's current range, including negative ones, give -1 instead of mapping
    // an invalid index.
    if (proxy_row < 0 || proxy_row >= rowCount()) return -1;
    return mapToSource(index(proxy_row, 0)).row();
}

bool SearchFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (row_filter_ && !row_filter_(source_row)) return false;
    if (text_.isEmpty()) return true;
    const QAbstractItemModel* m = sourceModel();
    if (!m) return true;
    // Per-column matching compares display text case-insensitively, without building lower-cased
    // copies.
    auto matches = [&](int column) {
        return m->index(source_row, column, source_parent)
            .data(Qt::DisplayRole)
            .toString()
            .contains(text_, Qt::CaseInsensitive);
    };
    if (joined_) {
        if (columns_.empty()) {
            // A source answering SearchTextRole on column 0 supplies the row string itself, which
            // must already be lower-case because contains here is case-sensitive against
            // lower_text_. Without that role, the string is built from the display cells below.
            const QVariant joined = m->index(source_row, 0, source_parent).data(SearchTextRole);
            if (joined.isValid()) return joined.toString().contains(lower_text_);
        }
        QString haystack;
        auto add = [&](int column) {
            haystack += m->index(source_row, column, source_parent).data(Qt::DisplayRole).toString().toLower();
            haystack += QLatin1Char(' ');
        };
        if (columns_.empty())
            for (int c = 0; c < m->columnCount(source_parent); ++c) add(c);
        else
            for (int c : columns_) add(c);
        return haystack.contains(lower_text_);
    }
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
