#pragma once
// The table models of both windows: a QAbstractTableModel over typed rows, its columns given
// as functions of a row. Qt Core and Gui only, so the models libraries use it without widgets. Views draw it through a QTableView (the common table style and
// the cell-colour delegate); selection, delete, search and export read it, never cell texts.
//
//     struct PriceRow { std::string id; std::string code; double price; ... };
//     class PriceListModel : public RecordTableModel<PriceRow> {
//     public:
//         PriceListModel() {
//             add_column("sifra_header", "Šifra", [](const PriceRow& r) { return qs(r.code); });
//             add_column("price_header", "Cena", [](const PriceRow& r) { return money(r.price); },
//                        {.export_value = [](const PriceRow& r) { return QVariant(r.price); },
//                         .color = [](const PriceRow& r) { return r.price > 0 ? std::nullopt : red(); }});
//         }
//     };
//
// Roles:
// - Qt::DisplayRole: the cell's text.
// - Qt::ForegroundRole: the cell's colour (a QBrush), when the column gives one.
// - Qt::TextAlignmentRole: the column's alignment, when given.
// - Qt::FontRole: a bold font where the column's `bold` says so.
// - ExportRole: the value a workbook export writes (a number stays a number); by default the text.
// - SortRole: the value the view sorts by; by default the export value.
// - IdRole (any column): the row's id as the model's `id_of` gives it.
// - SearchTextRole (any column): the texts of all the row's cells, lower-cased, each followed
//   by a blank; built once per row after each set_rows, so a search over many rows costs one
//   look-up per row and keystroke.
// - ColumnKindRole (horizontal header): ColumnKind::Name where the column's `name` says so
//   (a name or description, which its table caps and elides), else ColumnKind::Whole.
#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/i18n.h"
#include "widgets/model_roles.h"

namespace torva {

// Qt's standard colours the Parts name for status and progress texts.
inline QColor red() { return QColor(Qt::red); }
inline QColor dark_green() { return QColor(Qt::darkGreen); }
inline QColor dark_yellow() { return QColor(Qt::darkYellow); }
inline QColor dark_blue() { return QColor(Qt::darkBlue); }

// A row's joined cell texts (UTF-8) as SearchTextRole holds them: lower-cased. Texts of ASCII
// alone (codes, numbers, most statuses) are lowered byte by byte, which costs a fraction of
// Qt's Unicode lowering; any other text goes through it.
inline QString lowered_search_text(std::string_view utf8) {
    for (const char ch : utf8)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower();
    QString out(static_cast<qsizetype>(utf8.size()), Qt::Uninitialized);
    QChar* to = out.data();
    for (const char ch : utf8) *to++ = QLatin1Char(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    return out;
}

template <class Row>
class RecordTableModel : public QAbstractTableModel {
public:
    using CellFn = std::function<QVariant(const Row&)>;
    using ColorFn = std::function<std::optional<QColor>(const Row&)>;

    struct ColumnOptions {
        CellFn export_value;  // default: the text
        CellFn sort_value;    // default: the export value
        ColorFn color;        // default: the table's own colour
        std::optional<Qt::Alignment> alignment;
        std::function<bool(const Row&)> bold;  // default: the table's own weight
        bool name = false;  // a free text (a name, a description) rather than a code or a figure
    };

    explicit RecordTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // ---------------------------------------------------------------- rows
    // Replaces every row (a refresh): views keep their proxy's search and sort.
    void set_rows(std::vector<Row> rows) {
        beginResetModel();
        // Without a search text function the texts are made at the first search, so a load
        // holds its rows and nothing else.
        std::vector<QString> texts;
        if (search_text_of_) {
            texts.resize(rows.size());
            // A refresh mostly brings the same rows in the same places: their texts are kept.
            const std::string context = search_context_ ? search_context_() : std::string();
            const bool may_keep = static_cast<bool>(search_unchanged_) && context == search_texts_context_;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (may_keep && i < rows_.size() && search_built_[i] && search_unchanged_(rows_[i], rows[i]))
                    texts[i] = std::move(search_texts_[i]);
                else
                    texts[i] = search_text_of_(rows[i]);
            }
            search_texts_context_ = context;
        }
        rows_ = std::move(rows);
        search_texts_ = std::move(texts);
        search_built_.assign(rows_.size(), search_text_of_ ? 1 : 0);
        endResetModel();
    }
    const std::vector<Row>& rows() const { return rows_; }
    const Row& row_at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    int size() const { return static_cast<int>(rows_.size()); }
    bool empty() const { return rows_.empty(); }
    // The model row whose id is `id`, or -1.
    int find_id(const std::string& id) const {
        if (!id_of_) return -1;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (id_of_(rows_[i]) == id) return static_cast<int>(i);
        return -1;
    }

    // ---------------------------------------------------------------- columns
    // A column with its caption looked up now, in the current language.
    void add_column(std::string_view header_key, std::string_view header_fallback, CellFn text,
                    ColumnOptions options = {}) {
        add_column_caption(QString::fromStdString(t(header_key, header_fallback)), std::move(text), std::move(options));
    }
    void add_column_caption(QString header, CellFn text, ColumnOptions options = {}) {
        columns_.push_back(Column{std::move(header), std::move(text), std::move(options)});
    }
    void set_id_function(std::function<std::string(const Row&)> id_of) { id_of_ = std::move(id_of); }
    // A quicker way to a row's search text (the same texts as its columns, joined as
    // SearchTextRole describes). The texts are then built for every row as the rows are set,
    // so the first keystroke after a refresh costs no more than the next one. With `unchanged`
    // (the two rows show the same texts) a refresh keeps the text of each row that is unchanged
    // from the row in its place before, as long as `context` (what else the texts depend on,
    // the currency say) answers the same as then.
    void set_search_text_function(std::function<QString(const Row&)> search_text_of,
                                  std::function<bool(const Row& before, const Row& now)> unchanged = {},
                                  std::function<std::string()> context = {}) {
        search_text_of_ = std::move(search_text_of);
        search_unchanged_ = std::move(unchanged);
        search_context_ = std::move(context);
        search_built_.assign(rows_.size(), 0);
    }

    // The row's cell texts joined for a search (see SearchTextRole).
    const QString& search_text(int row) const {
        const auto i = static_cast<std::size_t>(row);
        if (!search_built_[i]) {
            if (search_texts_.size() != rows_.size()) search_texts_.resize(rows_.size());
            QString joined;
            joined.reserve(16 * static_cast<qsizetype>(columns_.size()));
            for (const auto& c : columns_) {
                joined += c.text(rows_[i]).toString();
                joined += QLatin1Char(' ');
            }
            search_texts_[i] = std::move(joined).toLower();
            search_built_[i] = 1;
        }
        return search_texts_[i];
    }

    QStringList headers() const {
        QStringList out;
        for (const auto& c : columns_) out << c.header;
        return out;
    }

    // ---------------------------------------------------------------- QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
        const Row& r = rows_[static_cast<std::size_t>(index.row())];
        const Column& c = columns_[static_cast<std::size_t>(index.column())];
        switch (role) {
            case Qt::DisplayRole: return c.text(r);
            case Qt::ForegroundRole:
                if (c.options.color)
                    if (auto color = c.options.color(r)) return QBrush(*color);
                return {};
            case Qt::FontRole:
                if (c.options.bold && c.options.bold(r)) {
                    QFont font;
                    font.setBold(true);
                    return font;
                }
                return {};
            case Qt::TextAlignmentRole:
                if (c.options.alignment) return QVariant::fromValue(*c.options.alignment);
                return {};
            case ExportRole: return c.options.export_value ? c.options.export_value(r) : c.text(r);
            case SortRole:
                if (c.options.sort_value) return c.options.sort_value(r);
                return c.options.export_value ? c.options.export_value(r) : c.text(r);
            case IdRole: return id_of_ ? QVariant(QString::fromStdString(id_of_(r))) : QVariant();
            case SearchTextRole: return search_text(index.row());
            default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override {
        if (orientation == Qt::Horizontal && section >= 0 && section < columnCount()) {
            const Column& c = columns_[static_cast<std::size_t>(section)];
            if (role == Qt::DisplayRole) return c.header;
            if (role == ColumnKindRole)
                return static_cast<int>(c.options.name ? ColumnKind::Name : ColumnKind::Whole);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    struct Column {
        QString header;
        CellFn text;
        ColumnOptions options;
    };
    std::vector<Row> rows_;
    std::vector<Column> columns_;
    mutable std::vector<QString> search_texts_;
    mutable std::vector<char> search_built_;
    std::function<std::string(const Row&)> id_of_;
    std::function<QString(const Row&)> search_text_of_;
    std::function<bool(const Row&, const Row&)> search_unchanged_;
    std::function<std::string()> search_context_;
    std::string search_texts_context_;
};

}  // namespace torva
