#pragma once
// Texts that QPdfWriter leaves out of a PDF's text layer, added once the file is written.
//
// Qt maps each embedded glyph back to a character of the Basic Multilingual Plane only, so the
// glyph of a character beyond U+FFFF (most emoji, "🔴"), or one glyph standing for a sequence
// (a skin tone, a keycap), is drawn but cannot be copied, searched or read back. The writer of a
// document notes, while it draws, how many glyphs it drew on each page and which of them stand
// for such a text (PdfGlyphTexts). add_glyph_texts then finds those glyphs in the file's page
// contents, which draw one glyph per code in the order they were drawn, and writes the
// character maps (ToUnicode) of their fonts anew with the texts, as an update appended to the
// file: the bytes Qt wrote stay as they are.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace torva::suite {

class PdfGlyphTexts {
public:
    struct Page {
        std::size_t glyphs = 0;
        // The glyph's place on the page (0 = the first drawn) and its text.
        std::vector<std::pair<std::size_t, QString>> texts;
    };

    // The glyphs drawn from here on are on the next page.
    void next_page() { pages_.emplace_back(); }
    // `count` glyphs were drawn; the first of them stands for `text` unless it is empty.
    void drawn(std::size_t count, const QString& text = QString());
    // Whether any glyph needs a text.
    bool empty() const { return texts_ == 0; }
    const std::vector<Page>& pages() const { return pages_; }

private:
    std::vector<Page> pages_ = std::vector<Page>(1);
    std::size_t texts_ = 0;
};

// Adds the noted texts to the text layer of the PDF file at `path`. Returns an empty text when it
// did (or had nothing to add), else why not; the file is then left as it was (a file that does
// not draw the glyphs as noted, or that cannot be read or written).
std::string add_glyph_texts(const std::string& path, const PdfGlyphTexts& texts);

}  // namespace torva::suite
