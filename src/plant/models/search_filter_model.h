#pragma once
// The search of a table: a proxy over a table model that keeps the rows whose text in one of
// the search columns contains the search text (case-insensitive). A refresh of the source
// model applies the current search again by itself. With `set_row_filter` a tab adds its own
// condition (a status filter, say) on the source rows.
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <vector>

namespace torva::plant {

class SearchFilterModel : public QSortFilterProxyModel {
public:
    explicit SearchFilterModel(QObject* parent = nullptr);

    // The columns the search looks in (source columns); none: every column.
    void set_search_columns(std::vector<int> columns);
    // Joined-row search: the row's cells (the search columns, or all) are joined, lower-cased,
    // each followed by a blank, and the row is kept when the lower-cased search text occurs in
    // that string, so a text may reach across neighbouring cells ("00001 stee" finds
    // M00001 | Steel). Off (the default): each column is searched on its own. A source that answers
    // SearchTextRole gives that string itself.
    void set_joined_row_search(bool joined);
    // The text looked for, trimmed; empty shows every row.
    void set_search_text(const QString& text);
    const QString& search_text() const { return text_; }
    // An extra condition on a source row (kept only when it answers true); empty: none.
    void set_row_filter(std::function<bool(int source_row)> filter);
    // Re-applies the extra condition after its inputs changed.
    void refilter();

    // The source row of a proxy row, or -1.
    int source_row(int proxy_row) const;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::vector<int> columns_;
    QString text_;
    QString lower_text_;
    bool joined_ = false;
    std::function<bool(int)> row_filter_;
};

}  // namespace torva::plant
