#include "suite/services/pdf_text_layout.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace torva::suite::pdf_layout {

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString cell_text(const std::string& s) {
    QString q = qstr(s);
    q.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    q.replace(QLatin1Char('\n'), QChar::LineSeparator);
    q.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return q;
}

QTextOption wrapped(Qt::Alignment align) {
    QTextOption o(align);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

namespace {

// A piece of a text: a sign alone, or the letters between signs.
struct TextPiece {
    qsizetype from = 0;
    qsizetype length = 0;
    bool sign = false;
};

// A character that may stand among the letters of a piece: below U+0590 (Latin, Greek,
// Cyrillic, Armenian and their marks), no control character, no soft hyphen.
bool piece_letter(char32_t c) { return c >= 0x20 && c < 0x0590 && !(c >= 0x7F && c <= 0x9F) && c != 0xAD; }

// A character of a sign: the blocks of punctuation, symbols, emoji (with their joiner,
// variation selectors, skin tones and tags) and CJK, all set left to right.
bool piece_sign(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> blocks[] = {
        {0x200D, 0x200D},   {0x2010, 0x2027},   {0x2030, 0x205E},   {0x20A0, 0x2BFF},  {0x2E80, 0x2FFF},
        {0x3001, 0x9FFF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE00, 0xFE0F},  {0xFF01, 0xFFEE},
        {0x1D400, 0x1D7FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFF}, {0xE0020, 0xE007F}};
    return std::any_of(std::begin(blocks), std::end(blocks),
                       [c](const auto& block) { return c >= block.first && c <= block.second; });
}

// The pieces of a text: each letter (grapheme cluster) holding a sign character stands apart,
// the letters between signs form one piece. Empty when the text holds no sign, or a character
// that is neither a sign nor a letter of a piece.
std::vector<TextPiece> text_pieces(const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x2000; })) return {};
    std::vector<TextPiece> pieces;
    qsizetype letters = 0;  // where the letters since the last sign begin
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0, next = clusters.toNextBoundary(); next > at; at = next, next = clusters.toNextBoundary()) {
        bool sign = false;
        for (qsizetype i = at; i < next; ++i) {
            char32_t c = text[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < next && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[i], text[i + 1]);
                ++i;
            }
            if (piece_sign(c))
                sign = true;
            else if (!piece_letter(c))
                return {};
        }
        if (!sign) continue;
        if (at > letters) pieces.push_back({letters, at - letters, false});
        pieces.push_back({at, next - at, true});
        letters = next;
    }
    if (pieces.empty()) return {};
    if (text.size() > letters) pieces.push_back({letters, text.size() - letters, false});
    return pieces;
}

}  // namespace

TextMeasure::Widths TextMeasure::measure(const std::string& text) {
    Widths w;
    const QString q = cell_text(text);
    for (const QString& line : q.split(QChar::LineSeparator)) {
        w.line = std::max(w.line, width(line));
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) w.word = std::max(w.word, width(word));
    }
    return w;
}

double TextMeasure::width(const QString& s) {
    auto it = cache_.find(s);
    if (it != cache_.end()) return *it;
    double w = 0;
    const std::vector<TextPiece> pieces = text_pieces(s);
    if (pieces.empty()) w = metrics_.horizontalAdvance(s);
    for (const TextPiece& p : pieces) {
        const QString piece = s.mid(p.from, p.length);
        w += p.sign ? sign_width(piece) : metrics_.horizontalAdvance(piece);
    }
    cache_.insert(s, w);
    return w;
}

double TextMeasure::sign_width(const QString& sign) {
    auto it = cache_.find(sign);
    if (it != cache_.end()) return *it;
    return *cache_.insert(sign, metrics_.horizontalAdvance(sign));
}

bool needs_own_text(QChar c) {
    const char16_t u = c.unicode();
    return QChar::isSurrogate(u) || u == 0xFE0F || u == 0x200D || u == 0x20E3;
}

namespace {

// The formats of a text's emoji sequences (a skin tone, a flag, joined emoji): shaped, since
// only then are they one glyph, as on the screen; the rest of the text is not shaped.
QList<QTextLayout::FormatRange> sequence_formats(const QString& text) {
    QList<QTextLayout::FormatRange> sequences;
    if (!std::any_of(text.begin(), text.end(), needs_own_text)) return sequences;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0, next = clusters.toNextBoundary(); next > at; at = next, next = clusters.toNextBoundary()) {
        if (next - at < 2 || !std::any_of(text.begin() + at, text.begin() + next, needs_own_text)) continue;
        if (next - at == 2 && QChar::isHighSurrogate(text[at].unicode())) continue;  // one character
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(at);
        range.length = static_cast<int>(next - at);
        range.format.setFontStyleStrategy(QFont::PreferDefault);
        sequences << range;
    }
    return sequences;
}

// Qt looks for the end of each line as far as the next place where the text may break, so a
// stretch without one (a word of some hundred thousand letters) takes a time that grows with
// the square of its length. A stretch longer than this many characters is broken into its
// lines before the layout.
constexpr qsizetype LONGEST_UNBROKEN = 1000;

// Where a stretch breaks into lines `width` wide when it stands on lines of its own: Qt's own
// breaks inside a word, each moved back to the start of its letter (a grapheme cluster, so
// never inside a surrogate pair or an emoji sequence).
std::vector<qsizetype> line_starts(const QString& stretch, const QFont& f, QPaintDevice* device, double width) {
    QTextLayout probe(stretch, f, device);
    QTextOption anywhere;
    anywhere.setWrapMode(QTextOption::WrapAnywhere);
    probe.setTextOption(anywhere);
    probe.setFormats(sequence_formats(stretch));
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, stretch);
    std::vector<qsizetype> starts;
    probe.beginLayout();
    for (QTextLine line = probe.createLine(); line.isValid(); line = probe.createLine()) {
        line.setLineWidth(width);
        qsizetype start = line.textStart();
        letters.setPosition(start);
        if (!letters.isAtBoundary()) start = letters.toPreviousBoundary();
        if (start > (starts.empty() ? 0 : starts.back())) starts.push_back(start);
    }
    probe.endLayout();
    return starts;
}

// The text with each stretch longer than LONGEST_UNBROKEN between two places where a line may
// break (a word, mostly) broken into lines `width` wide by line separators, where the layout
// breaks it anyway. Every character stays, in its order: the separators only end lines, and
// neither the page nor the text layer shows them.
QString with_long_stretches_broken(const QString& text, const QFont& f, QPaintDevice* device, double width) {
    if (text.size() <= LONGEST_UNBROKEN) return text;
    QString out;
    qsizetype copied = 0;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype at = 0, next = breaks.toNextBoundary(); next > at; at = next, next = breaks.toNextBoundary()) {
        if (next - at <= LONGEST_UNBROKEN) continue;
        const QString stretch = text.mid(at, next - at);
        const std::vector<qsizetype> starts = line_starts(stretch, f, device, width);
        if (starts.empty()) continue;
        out += QStringView(text).mid(copied, at - copied);
        qsizetype from = 0;
        for (qsizetype start : starts) {
            out += QStringView(stretch).mid(from, start - from);
            out += QChar::LineSeparator;
            from = start;
        }
        out += QStringView(stretch).mid(from);
        copied = next;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace

std::unique_ptr<QTextLayout> text_layout(const QString& text, const QFont& f, QPaintDevice* device, double width,
                                         Qt::Alignment align) {
    const QString laid = with_long_stretches_broken(text, f, device, width);
    auto layout = std::make_unique<QTextLayout>(laid, f, device);
    layout->setTextOption(wrapped(align));
    layout->setCacheEnabled(true);
    const QList<QTextLayout::FormatRange> sequences = sequence_formats(laid);
    if (!sequences.isEmpty()) layout->setFormats(sequences);
    return layout;
}

namespace {

// A layout of a text on one line from x = 0, its trailing blanks counted: a piece of a line.
std::shared_ptr<QTextLayout> one_line(const QString& text, const QFont& f, QPaintDevice* device) {
    auto layout = std::make_shared<QTextLayout>(text, f, device);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const QList<QTextLayout::FormatRange> sequences = sequence_formats(text);
    if (!sequences.isEmpty()) layout->setFormats(sequences);
    layout->beginLayout();
    layout->createLine().setLineWidth(1e6);
    layout->endLayout();
    return layout;
}

void lay_lines(QTextLayout& layout, double width) {
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
    layout.endLayout();
}

}  // namespace

std::shared_ptr<const CellLayout> ValueLayouts::lay_out(const QString& text, double width) {
    if (auto pieced = in_pieces(text, width)) return pieced;
    return whole(text_layout(text, font_, device_, width), width);
}

std::shared_ptr<const CellLayout> ValueLayouts::whole(std::unique_ptr<QTextLayout> layout, double width) {
    lay_lines(*layout, width);
    auto cell = std::make_shared<CellLayout>();
    cell->whole = std::move(layout);
    return cell;
}

std::shared_ptr<const CellLayout> ValueLayouts::in_pieces(const QString& text, double width) {
    if (text.size() > LONGEST_UNBROKEN) return nullptr;
    const std::vector<TextPiece> pieces = text_pieces(text);
    if (pieces.empty()) return nullptr;

    // The letters, what each adds to a line, and how far its glyph reaches beyond that.
    std::vector<Letter> letters;
    for (const TextPiece& p : pieces) {
        const QString piece = text.mid(p.from, p.length);
        if (p.sign) {
            const Sign& sign = sign_of(piece);
            letters.push_back({p.from, p.length, sign.advance, sign.overhang, true, false});
            continue;
        }
        const auto run = one_line(piece, font_, device_);
        const QTextLine line = run->lineAt(0);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
        double x = 0;
        for (qsizetype at = 0, next = graphemes.toNextBoundary(); next > at; at = next, next = graphemes.toNextBoundary()) {
            const double to = line.cursorToX(static_cast<int>(next));
            const bool blank = next - at == 1 && piece[at] == QLatin1Char(' ');
            double overhang = 0;
            for (qsizetype i = at; i < next; ++i) overhang = std::max(overhang, letter_overhang(piece[i]));
            letters.push_back({p.from + at, next - at, to - x, overhang, false, blank});
            x = to;
        }
    }
    const std::size_t n = letters.size();

    // Where a line may break, before letter k: where Qt's line breaking allows it, and
    // after blanks.
    std::vector<bool> may_break(n + 1, false);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    std::size_t k = 0;
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
        while (k < n && letters[k].from < at) ++k;
        if (k < n && letters[k].from != at) return nullptr;  // inside a letter
        may_break[k] = true;
    }
    for (std::size_t i = 1; i < n; ++i)
        if (letters[i - 1].blank && !letters[i].blank) may_break[i] = true;

    // Qt adds to a line the reach of the glyph it would end on: the last of a word, or any
    // glyph of a word broken between its letters. Which of them it reckons with, this
    // word's or one before, is left open: the most any of them reaches counts, and a line
    // that comes within it of the width is left to Qt.
    double word_reach = 0, any_reach = 0;
    for (std::size_t i = 0; i < n; ++i) {
        any_reach = std::max(any_reach, letters[i].overhang);
        if (!letters[i].blank && (i + 1 == n || letters[i + 1].blank || may_break[i + 1]))
            word_reach = std::max(word_reach, letters[i].overhang);
    }
    // Qt keeps widths in 64ths of a unit and cuts a line's width down to them.
    const double room = std::trunc(width * 64) / 64;
    enum class Fit { Yes, No, Unsure };
    auto fits = [&](double w, double reach) { return w + reach <= room ? Fit::Yes : w > room ? Fit::No : Fit::Unsure; };

    std::vector<std::pair<std::size_t, std::size_t>> lines;  // letters [first, end) drawn
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start;  // after the last word taken
        bool word = false;
        bool wider = false;  // a word that does not fit is met
        double taken = 0;
        for (std::size_t at = start; at < n;) {
            std::size_t next = at + 1;
            while (next < n && !may_break[next]) ++next;
            double with = taken;
            for (std::size_t i = at; i < next; ++i) with += letters[i].advance;
            double without_blanks = with;
            std::size_t last = next;
            while (last > at && letters[last - 1].blank) without_blanks -= letters[--last].advance;
            if (last == at && !word) {  // blanks before the line's first word
                taken = with;
                at = next;
                continue;
            }
            const Fit fit = fits(without_blanks, word_reach);
            if (fit == Fit::Unsure) return nullptr;
            if (fit == Fit::No) {
                wider = true;
                break;
            }
            taken = with;
            end = at = next;
            word = true;
        }
        if (!word && wider) {
            // The first word is wider than the line: as many of its letters as fit (at
            // least one), and the blanks after them.
            double x = 0;
            for (end = start; end < n; ++end) {
                const Fit fit = fits(x + letters[end].advance, any_reach);
                if (fit == Fit::Unsure) return nullptr;
                if (fit == Fit::No) break;
                x += letters[end].advance;
            }
            if (end == start) end = start + 1;
            while (end < n && letters[end].blank) ++end;
        }
        if (!word && !wider) end = n;  // blanks alone to the end
        // Blanks at the end of a line are drawn only at the end of the text, where they fit.
        std::size_t drawn = end;
        while (drawn > start && letters[drawn - 1].blank) --drawn;
        if (end == n && drawn < end) {
            double all = 0;
            for (std::size_t i = start; i < end; ++i) all += letters[i].advance;
            const Fit fit = fits(all, any_reach);
            if (fit == Fit::Unsure) return nullptr;
            if (fit == Fit::Yes) drawn = end;
        }
        if (drawn == start) return nullptr;
        lines.emplace_back(start, drawn);
        start = end;
    }

    auto cell = std::make_shared<CellLayout>();
    double descent = 0;
    bool first = true;
    for (const auto& [from, to] : lines) {
        PiecedLine line;
        for (std::size_t i = from; i < to;) {
            std::size_t j = i + 1;
            if (!letters[i].sign)
                while (j < to && !letters[j].sign) ++j;
            const QString piece = text.mid(letters[i].from, letters[j - 1].from + letters[j - 1].length - letters[i].from);
            std::shared_ptr<QTextLayout> layout = letters[i].sign ? sign_of(piece).layout : one_line(piece, font_, device_);
            const QTextLine laid = layout->lineAt(0);
            if (!first && (laid.ascent() != cell->ascent || laid.descent() != descent)) return nullptr;
            cell->ascent = laid.ascent();
            descent = laid.descent();
            first = false;
            line.pieces.push_back({std::move(layout), line.advance});
            // (A sign's layout has the place of its last drawing: its advance is the one
            // measured.)
            for (; i < j; ++i) line.advance += letters[i].advance;
        }
        // Centred on what is left of the width, halved in 64ths.
        const auto width64 = static_cast<long long>(width * 64);
        line.offset = static_cast<double>((width64 - std::llround(line.advance * 64)) / 2) / 64.0;
        cell->pieced.push_back(std::move(line));
    }
    cell->height = std::ceil(cell->ascent + descent);
    return cell;
}

const ValueLayouts::Sign& ValueLayouts::sign_of(const QString& cluster) {
    auto it = signs_.find(cluster);
    if (it != signs_.end()) return *it;
    Sign sign;
    sign.layout = one_line(cluster, font_, device_);
    sign.advance = sign.layout->lineAt(0).cursorToX(static_cast<int>(cluster.size()));
    // What its glyph adds to a line that ends on it.
    const auto ending = whole(text_layout(cluster, font_, device_, 1e6), 1e6);
    const QTextLine line = ending->whole->lineAt(0);
    sign.overhang = std::max(0.0, line.naturalTextWidth() - line.horizontalAdvance());
    return *signs_.insert(cluster, sign);
}

double ValueLayouts::letter_overhang(QChar ch) {
    auto it = letter_overhangs_.find(ch.unicode());
    if (it != letter_overhangs_.end()) return *it;
    return *letter_overhangs_.insert(ch.unicode(), std::max(0.0, -metrics_.rightBearing(ch)));
}

}  // namespace torva::suite::pdf_layout
