#pragma once
// Inside the workbook reader: its failures, text helpers, the budget of one read and the
// scanner that parses the worksheet and shared-strings parts.
//
// The scanner reads XML 1.0 in UTF-8 byte by byte: elements, attributes, character data,
// CDATA, comments and processing instructions, with the five predefined entities and numeric
// character references; a DTD, any other entity, malformed markup, a mismatched end tag,
// invalid UTF-8 or a character XML does not allow fails as an invalid workbook. Element names
// are compared by their local part, so prefixed parts read like plain ones.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/workbook.h"

namespace torva::xlsx {

// Builds cells around texts the reader holds already, and cells that stand for a shared string
// until the shared strings are read (they never leave the reader).
struct CellAccess {
    // A cell of `text`, holding one more reference to it.
    static Cell share(Cell::Type type, detail::SharedText* text) {
        detail::SharedText::hold(text);
        return Cell(type, reinterpret_cast<std::uintptr_t>(text));
    }
    static constexpr auto kPending = static_cast<Cell::Type>(0x7F);
    static Cell pending(std::uint64_t shared_index) { return Cell(kPending, shared_index); }
    static bool is_pending(const Cell& c) { return c.type_ == kPending; }
    static std::uint64_t pending_index(const Cell& c) { return c.bits_; }
};

namespace detail {

[[noreturn]] void invalid(const std::string& message);

std::string_view trim_view(std::string_view s);
// A finite number written as a whole (blanks around it and a leading "+" allowed), or none.
std::optional<double> parse_double(std::string_view s);
// An ISO date or date-time ("2024-03-01", "2024-03-01T08:30:00") to a 1900-system serial.
std::optional<double> serial_of_iso(std::string_view s);

// Memory a text of `length` bytes takes in a sheet: its shared block and its own buffer.
std::uint64_t text_bytes(std::size_t length);
// Memory a row with `slots` cell slots takes.
std::uint64_t row_bytes(std::size_t slots);

// What one read has built so far, against the caps; shared by its threads, which add what
// they build in small batches.
class ReadBudget {
public:
    // `memory_note` follows the memory cap in the message of a sheet past it.
    ReadBudget(const ReadLimits& limits, std::string path, std::string memory_note = {})
        : limits_(limits), path_(std::move(path)), memory_note_(std::move(memory_note)) {}
    // Adds rows, cell slots and bytes; fails as too large past a cap.
    void add(std::uint64_t rows, std::uint64_t cells, std::uint64_t bytes);
    [[noreturn]] void too_large(const std::string& what) const;
    const ReadLimits& limits() const { return limits_; }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    // Shared strings meant for the read's file stay in memory after all (the file could not be
    // written): from now on the read may take half the sheet's memory only, as one without a
    // file; fails as too large when it holds more already. `note` follows the memory cap.
    void strings_held_in_memory(const std::string& note);

private:
    const ReadLimits& limits_;
    std::string path_;
    mutable std::mutex note_mutex_;
    std::string memory_note_;
    std::atomic<std::uint64_t> rows_{0}, cells_{0}, bytes_{0};
    std::atomic<std::uint64_t> byte_cap_{limits_.max_sheet_bytes};
};

// The shared strings of a workbook in order (null: an empty text). They lie in blocks of
// texts, one block for each piece of the shared-strings part, and hold each block once: letting
// them go touches the blocks alone, not every text (whose pages a stored block would read in).
struct SharedStrings {
    std::vector<SharedText*> texts;
    std::vector<TextBlock*> blocks;
    std::size_t size() const { return texts.size(); }
    SharedText* operator[](std::size_t i) const { return texts[i]; }
    // Takes over the texts and blocks of `more`, after these.
    void append(SharedStrings&& more);
};
void release(SharedStrings& strings) noexcept;

// An unnamed file of the reader's own (gone once closed, readable by its owner alone) that
// the blocks of a large shared-strings part are written to, mapped into memory. Their texts
// then lie in the system's file cache instead of the process's memory: the reader lets go of
// the pages it has read in (drop_resident) as it hands rows on, and the system reads a page in
// again when a later row needs it. The store goes when the reader and every block let go.
class TextStore {
public:
    // A store of up to `capacity` bytes; null when no such file can be made and mapped.
    static TextStore* open(std::uint64_t capacity);
    // The folder the store's file is made in: TMPDIR when it names a folder, else /tmp.
    static std::string folder();
    // Writes a block of `size` bytes and answers where it lies in the mapping, holding the
    // store for it; null when the store is full or the write failed (a full disk), and the
    // caller keeps the block in memory.
    char* put(const char* block, std::size_t size);
    // Lets go of the mapped pages read in so far.
    void drop_resident() noexcept;
    // The reader's hold, or a block's, ends.
    void let_go() noexcept;

    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

private:
    TextStore(int fd, char* base, std::uint64_t capacity) : fd_(fd), base_(base), capacity_(capacity) {}
    ~TextStore();

    int fd_;
    char* base_;
    std::uint64_t capacity_;
    std::atomic<std::uint64_t> used_{0};
    std::atomic<std::uint64_t> live_{1};  // the blocks written, and the reader
};

// Memory a shared string of `length` bytes takes in its block, with its place in the list.
std::uint64_t shared_text_bytes(std::size_t length);

// The two parts the scanner reads, by the element whose content is cut into pieces.
enum class PartKind {
    Worksheet,      // sheetData, cut before its rows
    SharedStrings,  // sst, cut before its string items
};
std::string_view container_of(PartKind kind);
std::string_view item_of(PartKind kind);

// How a part begins: the elements open where the container's content starts.
struct PartHead {
    bool found = false;             // the container's start tag was read
    bool container_empty = false;   // it closes itself (<sheetData/>): no content
    std::size_t content_begin = 0;  // the offset just past the container's start tag
    std::vector<std::string> open;  // qualified names, root first; the container last unless empty
};

// Thrown by scan_head while the data ends before the container's start tag.
struct NeedMoreData {};
// Thrown by scan_head for a part in another encoding than UTF-8, which it reads once recoded.
struct ForeignEncoding {
    std::string name;
};

// Reads the start of a part up to and with the container's start tag. `complete`: the data is
// the whole part, so a part without the container is checked to its end (found = false).
// `recoded`: the bytes were recoded to UTF-8, whatever the declaration says.
PartHead scan_head(std::string_view data, bool complete, PartKind kind, const std::string& part, bool recoded = false);

// The rows of one piece of sheetData. Row numbers > 0 stand as written; a row before the
// piece's first numbered row holds -k: the k-th row after the number before the piece.
//
// A piece read before the shared strings are in holds pending cells for them, resolved later:
// a shared string may turn out empty, and an empty cell never overwrites an earlier one of
// its column, so a pending cell meeting a taken column waits in `later` until then.
struct SheetPiece {
    std::vector<SheetRow> rows;  // rows that hold a cell
    bool numbered = false;       // a numbered row was met: `last` is a row number
    long long last = 0;          // the last row element's number, or how many rows the piece holds
    bool pending = false;        // some cells wait for the shared strings
    struct Later {
        std::size_t row, col;  // the index in `rows`, the column
        Cell cell;
    };
    std::vector<Later> later;
};

struct SheetScan {
    const std::string& part;
    const std::vector<bool>& date_styles;
    bool date1904;
    const SharedStrings& shared;
    ReadBudget& budget;
    // The read keeps the rows, so their memory counts against the sheet's; a read that hands
    // them on counts only their rows and cells.
    bool keeps_rows = true;
};

// Parses a piece of the container's content: whole items (rows, string items), or for the last
// piece everything to the end of the part, through the closing tags of `head`. `shared_ready`:
// scan.shared holds every shared string; otherwise shared-string cells stay pending. On a
// failure `out` keeps the rows read before it.
void scan_sheet_piece(std::string_view piece, bool last, const PartHead& head, const SheetScan& scan,
                      bool shared_ready, SheetPiece& out);
// Resolves a piece's pending cells against the shared strings; rows left without a cell go.
void resolve_shared(SheetPiece& piece, const SharedStrings& shared, const std::string& part);
// The shared strings of a piece, in one block: in memory, or written to `store` when one is given.
SharedStrings scan_shared_piece(std::string_view piece, bool last, const PartHead& head, const std::string& part,
                                ReadBudget& budget, TextStore* store = nullptr);

}  // namespace detail
}  // namespace torva::xlsx
