#pragma once
// A PDF file's text as pdftotext (poppler-utils) reads it back, page by page, in the order it
// was drawn (-raw), and a check that a table export holds every word of every cell: the title
// and "Generated on" line on page 1, the header's words whole and in their order at the top of
// the table on every page, and then the cells' words, each exactly once and whole (a word
// broken across two lines comes back as two pieces and fails the check). Every character is in
// the text layer, emoji and other characters beyond U+FFFF too.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace torva::testing {

// The words of a text (split at blanks and line breaks).
inline std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The words of each page of the file, in the order the page draws them.
inline std::vector<std::vector<std::string>> pdf_page_words(const std::filesystem::path& file) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                          QString::fromStdString(file.string()), QStringLiteral("-")});
    if (!p.waitForStarted(10000)) throw std::runtime_error("pdftotext cannot be started: install poppler-utils");
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("pdftotext failed on " + file.string() + ": " + p.readAllStandardError().toStdString());
    const std::string text = p.readAllStandardOutput().toStdString();
    std::vector<std::vector<std::string>> pages;
    std::size_t start = 0;
    for (std::size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
        pages.push_back(words_of(text.substr(start, ff - start)));
        start = ff + 1;
    }
    if (start < text.size() && !words_of(text.substr(start)).empty()) pages.push_back(words_of(text.substr(start)));
    return pages;
}

// One page of the file as pdftoppm (poppler-utils) renders it, at `dpi`; beside the file as
// "{file}-page{n}.png", so it can be looked at.
inline QImage pdf_page_image(const std::filesystem::path& file, int page, int dpi) {
    const std::string base = file.string() + "-page" + std::to_string(page);
    const QString n = QString::number(page);
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                          QStringLiteral("-f"), n, QStringLiteral("-l"), n, QStringLiteral("-singlefile"),
                                          QString::fromStdString(file.string()), QString::fromStdString(base)});
    if (!p.waitForStarted(10000)) throw std::runtime_error("pdftoppm cannot be started: install poppler-utils");
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("pdftoppm failed on " + file.string() + ": " + p.readAllStandardError().toStdString());
    QImage image(QString::fromStdString(base + ".png"));
    if (image.isNull()) throw std::runtime_error("pdftoppm wrote no page image for " + file.string());
    return image;
}

struct PdfTableText {
    std::size_t pages = 0;
    // The cells' words in the order they were read, header rows and page 1's heading left out.
    std::vector<std::string> body;
};

// Checks the file against the table it was written from (see the top of this file) and
// answers what it read. With `unique_words` (every word of the table's cells stands in one
// cell only), each cell's words must also come in their order, and every row after the row
// before it.
inline PdfTableText expect_pdf_table(const std::filesystem::path& file, const std::string& title,
                                     const std::vector<std::string>& header,
                                     const std::vector<std::vector<std::string>>& rows, bool unique_words) {
    PdfTableText out;
    const auto pages = pdf_page_words(file);
    out.pages = pages.size();
    std::vector<std::string> header_words;
    for (const auto& caption : header)
        for (auto& w : words_of(caption)) header_words.push_back(w);
    const std::vector<std::string> title_words = words_of(title);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& words = pages[p];
        std::size_t at = 0;
        if (p == 0) {
            // The title, then "Generated on: {date} {time}".
            EXPECT_TRUE(words.size() >= title_words.size() + 4 &&
                        std::equal(title_words.begin(), title_words.end(), words.begin()))
                << file << ": page 1 does not start with the title";
            at = title_words.size();
            EXPECT_TRUE(words.size() >= at + 4 && words[at] == "Generated" && words[at + 1] == "on:")
                << file << ": no generated line on page 1";
            at = std::min(words.size(), at + 4);
        }
        // The captions' words, whole and in their order.
        const bool has_header = words.size() >= at + header_words.size() &&
                                std::equal(header_words.begin(), header_words.end(), words.begin() + static_cast<long>(at));
        EXPECT_TRUE(has_header) << file << ": page " << p + 1 << " does not start its table with the header row, "
                                << "its captions' words whole";
        if (has_header) at += header_words.size();
        out.body.insert(out.body.end(), words.begin() + static_cast<long>(at), words.end());
    }

    std::map<std::string, long> expected;
    for (const auto& row : rows)
        for (const auto& cell : row)
            for (const auto& w : words_of(cell)) ++expected[w];
    std::map<std::string, long> read;
    for (const auto& w : out.body) ++read[w];
    if (read != expected) {
        std::ostringstream diff;
        int shown = 0;
        for (const auto& [w, n] : expected)
            if (read[w] != n && shown++ < 20) diff << " '" << w << "' " << read[w] << " of " << n << ";";
        for (const auto& [w, n] : read)
            if (!expected.count(w) && shown++ < 20) diff << " '" << w << "' " << n << " not in the table;";
        ADD_FAILURE() << file << ": the words read back are not the table's:" << diff.str();
    }

    if (unique_words) {
        std::unordered_map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < out.body.size(); ++i) position.emplace(out.body[i], i);
        std::size_t previous_row_last = 0;
        bool first_row = true;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::size_t row_first = SIZE_MAX;
            std::size_t row_last = 0;
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                std::size_t last = 0;
                bool first_word = true;
                for (const auto& w : words_of(rows[r][c])) {
                    auto it = position.find(w);
                    if (it == position.end()) continue;  // reported above
                    EXPECT_TRUE(first_word || it->second > last)
                        << file << ": row " << r + 1 << ", column " << c + 1 << ": '" << w << "' out of order";
                    first_word = false;
                    last = it->second;
                    row_first = std::min(row_first, it->second);
                    row_last = std::max(row_last, it->second);
                }
            }
            if (row_first == SIZE_MAX) continue;
            EXPECT_TRUE(first_row || row_first > previous_row_last) << file << ": row " << r + 1 << " begins before the row above ends";
            first_row = false;
            previous_row_last = row_last;
        }
    }
    return out;
}

}  // namespace torva::testing
