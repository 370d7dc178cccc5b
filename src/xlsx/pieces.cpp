// The cutter of the workbook reader (see pieces.h) and the threads' helpers.
#include "xlsx/pieces.h"

#include <sched.h>

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <atomic>
#include <cstring>

namespace torva::xlsx::detail {

namespace {

// A part in another encoding than UTF-8 is recoded whole, up to this size.
constexpr std::uint64_t kRecodedPartBytes = 64ull << 20;

}  // namespace

// Rounds up: 0 gives "0", 1 byte gives "1", and 1 MiB plus 1 byte gives "2".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first, so a process pinned to fewer cores than the machine has uses
    // only those. hardware_concurrency may report 0, hence the max with 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A shared atomic counter hands out each index once, and the calling thread drains alongside the
// helpers. The helper jobs refer to next, mutex and running on this frame, so the function must
// not return before every helper has finished. The wait below ensures that, even when the caller
// drains every index while helpers are still queued.
void parallel_for(Workers* workers, std::size_t n, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    if (!workers || n < 2) {
        drain();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    // At most n - 1 helpers, since the caller takes a share too. helpers copies the count because
    // running starts dropping as soon as the first job ends.
    std::size_t running = std::min<std::size_t>(workers->size(), n - 1);
    for (std::size_t k = 0, helpers = running; k < helpers; ++k)
        workers->post(false, [&] {
            drain();
            std::lock_guard lock(mutex);
            if (--running == 0) done.notify_all();
        });
    drain();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return running == 0; });
}

// ---------------------------------------------------------------- cutting a part

struct Cutter::State {
    State(PartKind kind, const std::string& part, const ReadLimits& limits, ReadBudget& budget, BufferPool& buffers,
          Submit submit)
        : kind_(kind), part_(part), budget_(budget), buffers_(buffers), submit_(std::move(submit)),
          piece_bytes_(std::max<std::size_t>(limits.piece_bytes, 4096)),
          max_piece_(std::max<std::size_t>(32u << 20, 4 * piece_bytes_)), item_(item_of(kind)),
          container_(container_of(kind)), container_search_(container_.begin(), container_.end()),
          buf_(buffers.take(piece_bytes_ + kBlockRoom)) {}

    bool feed(const char* data, std::size_t n) {
        if (stage_ == Stage::Recode) {
            // A part in another encoding is only gathered here; finish() recodes and cuts it once
            // it is whole.
            raw_.append(data, n);
            if (raw_.size() > kRecodedPartBytes)
                budget_.too_large("the part " + part_ + " in another encoding than UTF-8 holds more than " +
                                  megabytes(kRecodedPartBytes) + " MB");
            return true;
        }
        buf_.append(data, n);
        // Head first. When read_head moves to Content in the same call, cutting starts on the same
        // bytes at once.
        if (stage_ == Stage::Head) read_head(false);
        if (stage_ == Stage::Content) cut();
        // Checked after cutting, so only bytes no cut could remove count against the cap.
        if (buf_.size() > max_piece_) no_boundary();
        return !stopped_;
    }

    void finish() {
        if (stopped_) return;
        // With complete set, the scanner reads the head to the end of the part and may report
        // another encoding.
        if (stage_ == Stage::Head) read_head(true);  // may find another encoding
        if (stage_ == Stage::Recode) {
            recode();
            read_head(true);
        }
        // Whatever is left, from the last cut to the end of the part, becomes the last piece. When
        // no container was found, nothing is submitted.
        if (stage_ == Stage::Content || stage_ == Stage::Rest) submit_(std::move(buf_), true, head_);
        stage_ = Stage::Done;
    }

    enum class Stage { Head, Recode, Content, Rest, Done };

    void read_head(bool complete) {
        // A scan that needed more data is retried only once the buffer has doubled, and never
        // below 64 KiB, so a long head is not rescanned on every feed. A miss at 10 KB retries at
        // 64 KB, and a miss at 100 KB retries at 200 KB.
        if (!complete && buf_.size() < next_head_try_) return;
        try {
            head_ = scan_head(buf_, complete, kind_, part_, recoded_);
        } catch (const NeedMoreData&) {
            next_head_try_ = std::max<std::size_t>(buf_.size() * 2, 64u << 10);
            return;
        } catch (const ForeignEncoding& e) {
            // A part that is still in another encoding after recoding is not recoded a second
            // time.
            if (recoded_) throw;
            encoding_ = e.name;
            raw_ = std::move(buf_);
            buf_.clear();
            stage_ = Stage::Recode;
            return;
        }
        if (!head_.found) {
            stage_ = Stage::Done;  // no container: the scanner has checked the whole part
            return;
        }
        // The head's bytes are dropped, so buf_ and every position below count from the
        // container's content. head_ goes with each piece to submit_.
        buf_.erase(0, head_.content_begin);
        stage_ = head_.container_empty ? Stage::Rest : Stage::Content;
    }

    void recode() {
        QStringDecoder decoder(encoding_.c_str());
        if (!decoder.isValid()) invalid("Damaged XML in the workbook part " + part_ + ": unsupported encoding " + encoding_);
        QString text = decoder.decode(QByteArrayView(raw_.data(), static_cast<qsizetype>(raw_.size())));
        if (decoder.hasError()) invalid("Damaged XML in the workbook part " + part_ + ": invalid " + encoding_ + " text");
        // The raw bytes are freed before the UTF-8 copy is made, so the part is never held in all
        // three forms at once.
        std::string().swap(raw_);
        QByteArray utf8 = text.toUtf8();
        buf_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        recoded_ = true;
        stage_ = Stage::Head;
    }

    [[noreturn]] void no_boundary() const {
        const char* where = stage_ == Stage::Head      ? "before its content"
                            : stage_ != Stage::Content ? "after its content"
                            : kind_ == PartKind::Worksheet ? "in one row"
                                                                   : "in one string";
        budget_.too_large("the part " + part_ + " holds more than " + megabytes(max_piece_) + " MB " + where);
    }

    // A cut is only sought with at least kSlack bytes past piece_bytes, so a tag at the boundary
    // can be read whole.
    void cut() {
        while (stage_ == Stage::Content && buf_.size() >= piece_bytes_ + kSlack) {
            std::size_t at = find_cut();
            if (at == kStop) {
                stage_ = Stage::Rest;
                return;
            }
            if (at == kNone) return;
            // The bytes past the cut move to a pooled buffer. The piece keeps the old buffer, and
            // every stored position is rebased by shift.
            std::string rest = buffers_.take(piece_bytes_ + kBlockRoom);
            rest.append(buf_, at);
            buf_.resize(at);
            std::string piece = std::move(buf_);
            buf_ = std::move(rest);
            shift(at);
            // A refused piece stops all cutting; feed then returns false.
            if (!submit_(std::move(piece), false, head_)) {
                stopped_ = true;
                return;
            }
        }
    }

    // Both sentinels lie at the top of size_t, far beyond any buffer position.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kStop = kNone - 1;
    static constexpr std::size_t kSlack = 256;
    // Room past piece_bytes for the block that crosses it and the bytes up to the next cut.
    static constexpr std::size_t kBlockRoom = 512u << 10;

    // Where the next piece ends: an item start tag at or after piece_bytes; kNone while more
    // data is needed; kStop when the container's end comes first.
    std::size_t find_cut() {
        // Each pass takes the next candidate item tag. A container end before it stops cutting,
        // and a candidate inside markup is skipped. A candidate is a cut only when an item end
        // comes just before it. With piece_bytes 1000, a "<row" at 1200 right after "</row>" gives
        // 1200.
        std::size_t from = std::max(search_, piece_bytes_);
        for (;;) {
            std::size_t name_at = 0;
            std::size_t cand = find_item(from, name_at);
            std::size_t limit = cand == kNone ? buf_.size() : cand;
            std::size_t end = find_container_end(limit);
            if (end == kStop) return kStop;
            if (end == kNone) {
                search_ = from;
                return kNone;
            }
            if (cand == kNone) {
                // The last kSlack bytes are searched again next time, in case an item name was cut
                // off at the end of the buffer.
                search_ = std::max(from, buf_.size() > kSlack ? buf_.size() - kSlack : 0);
                return kNone;
            }
            std::size_t settled = settle(cand);
            if (settled == kNone) {
                search_ = cand;
                return kNone;
            }
            if (settled > cand) {
                // name_at + 1 keeps the search moving forward even when the markup ends before the
                // name.
                from = std::max(settled, name_at + 1);
                continue;
            }
            if (follows_item_end(cand)) return cand;
            from = name_at + 1;
        }
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool is_name_char(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
               u == '.' || u >= 0x80;
    }

    // The '<' of the tag whose local name starts at `at`, when a name of `len` bytes there is
    // the local part of a tag name; kNone otherwise. `end_tag`: "</" rather than "<".
    std::size_t tag_start(std::size_t at, bool& end_tag) const {
        if (at == 0) return kNone;
        std::size_t t = at - 1;
        // Walks back over a prefix, so "<x:row" matches. An empty prefix (":row" with no name
        // before it) or a prefix at the very start of the buffer is not a tag.
        if (buf_[t] == ':') {
            while (t > 0 && is_name_char(buf_[t - 1])) --t;
            if (t == 0 || t == at - 1) return kNone;
            --t;
        }
        if (buf_[t] == '<') {
            end_tag = false;
            return t;
        }
        if (buf_[t] == '/' && t > 0 && buf_[t - 1] == '<') {
            end_tag = true;
            return t - 1;
        }
        return kNone;
    }
    bool name_ends(std::size_t after) const {
        char c = buf_[after];
        // Rejects longer names that merely start with the item name, such as "<rows".
        return is_space(c) || c == '>' || c == '/';
    }

    // The next item start tag whose local name starts at or after `from`, or kNone when the
    // buffer holds none yet; `name_at` is where its local name starts.
    std::size_t find_item(std::size_t from, std::size_t& name_at) const {
        while (from + item_.size() < buf_.size()) {
            const void* hit = memmem(buf_.data() + from, buf_.size() - from, item_.data(), item_.size());
            if (!hit) return kNone;
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
            // The byte after the name must be present to tell whether the name ends there.
            if (at + item_.size() >= buf_.size()) return kNone;
            bool end_tag = false;
            std::size_t t = tag_start(at, end_tag);
            if (t != kNone && !end_tag && name_ends(at + item_.size())) {
                name_at = at;
                return t;
            }
            from = at + 1;
        }
        return kNone;
    }

    // The container's end tag before `limit`: kStop when there is one outside markup, kNone
    // when that is not known yet, else `limit`.
    std::size_t find_container_end(std::size_t limit) {
        while (end_search_ + container_.size() < limit) {
            const char* from = buf_.data() + end_search_;
            const char* to = buf_.data() + limit;
            const char* hit = container_search_(from, to).first;
            if (hit == to) {
                // A miss rewinds by the name's length, so a name cut off at limit is found in full
                // next time.
                end_search_ = limit > container_.size() ? limit - container_.size() : end_search_;
                return limit;
            }
            std::size_t at = static_cast<std::size_t>(hit - buf_.data());
            bool end_tag = false;
            std::size_t t = tag_start(at, end_tag);
            std::size_t after = at + container_.size();
            while (after < buf_.size() && is_space(buf_[after])) ++after;
            // Blanks after the name are allowed, and the '>' must be in the buffer before the end
            // can be judged.
            if (after >= buf_.size()) return kNone;
            if (t != kNone && end_tag && buf_[after] == '>') {
                std::size_t settled = settle(t);
                if (settled == kNone) return kNone;
                // The end tag lies outside any markup, so it is the container's real end.
                if (settled == t) return kStop;
                end_search_ = std::max(settled, at + 1);
                continue;
            }
            end_search_ = at + 1;
        }
        return limit;
    }

    // Whether the tag before `t` (blanks between) ends an item or starts the container.
    bool follows_item_end(std::size_t t) const {
        std::size_t b = t;
        while (b > 0 && is_space(buf_[b - 1])) --b;
        if (b == 0 || buf_[b - 1] != '>') return false;
        const std::size_t gt = b - 1;
        // The last '<' before that '>' opens the tag. It counts only as "</item>" or as a
        // self-closing "<item .../>", with or without a prefix.
        const void* lt = memrchr(buf_.data(), '<', gt);
        if (!lt) return false;
        std::size_t s = static_cast<std::size_t>(static_cast<const char*>(lt) - buf_.data());
        bool end_tag = buf_[s + 1] == '/';
        std::size_t n = s + (end_tag ? 2 : 1), name_end = n;
        while (name_end < gt && (is_name_char(buf_[name_end]) || buf_[name_end] == ':')) ++name_end;
        std::string_view name(buf_.data() + n, name_end - n);
        auto colon = name.find(':');
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (end_tag) {
            std::size_t k = name_end;
            while (k < gt && is_space(buf_[k])) ++k;
            return k == gt && local == item_;
        }
        return local == item_ && buf_[gt - 1] == '/';
    }

    // Comments, CDATA sections and processing instructions up to x: x when x lies outside
    // them, the end of the one around x, kNone while that end is not in the buffer yet. Asked
    // for positions that only grow.
    std::size_t settle(std::size_t x) {
        // Positions already passed are answered from the last span: x inside it moves to the
        // span's end.
        if (x < markup_pos_) return x >= span_start_ && x < span_end_ ? span_end_ : x;
        for (;;) {
            std::size_t q = find_markup_open(markup_pos_, x);
            if (q == kNone) {
                markup_pos_ = x;
                return x;
            }
            std::string_view rest(buf_.data() + q, buf_.size() - q);
            std::string_view close;
            std::size_t open_len = 2;
            // "<?" is recognised from two bytes. Telling "<!--" from "<![CDATA[" needs up to nine
            // bytes, so fewer bytes wait for more.
            if (rest.substr(0, 2) == "<?") {
                close = "?>";
            } else if (rest.size() < 9) {
                markup_pos_ = q;
                return kNone;
            } else if (rest.substr(0, 4) == "<!--") {
                close = "-->";
                open_len = 4;
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                close = "]]>";
                open_len = 9;
            } else {
                // A DTD or broken markup: no more pieces; the scanner tells the fault.
                stage_ = Stage::Rest;
                markup_pos_ = q;
                return kNone;
            }
            // The close is sought only after the opener, so "<!-->" does not close itself.
            const void* hit = memmem(buf_.data() + q + open_len, buf_.size() - q - open_len, close.data(), close.size());
            if (!hit) {
                markup_pos_ = q;
                return kNone;
            }
            span_start_ = q;
            markup_pos_ = span_end_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data()) + close.size();
            // Spans ending at or before x are passed over until none is left before x, or one
            // reaches past it.
            if (markup_pos_ > x) return markup_pos_;
        }
    }

    // The '<' of the next "<!" or "<?" in [from, to).
    std::size_t find_markup_open(std::size_t from, std::size_t to) {
        std::size_t best = kNone;
        for (int k = 0; k < 2; ++k) {
            const char mark = k == 0 ? '!' : '?';
            std::size_t& hit = next_mark_[k];
            std::size_t& scanned = mark_scanned_[k];
            // A cached hit before from + 1 is stale, so the scan for that mark resumes at from +
            // 1.
            if (hit != kNone && hit < from + 1) hit = kNone, scanned = std::max(scanned, from + 1);
            scanned = std::max(scanned, from + 1);
            while (hit == kNone && scanned < buf_.size()) {
                const void* m = std::memchr(buf_.data() + scanned, mark, buf_.size() - scanned);
                if (!m) {
                    scanned = buf_.size();
                    break;
                }
                std::size_t at = static_cast<std::size_t>(static_cast<const char*>(m) - buf_.data());
                scanned = at + 1;
                // at is at least 1 here, since scanning starts past from, so the byte before it
                // exists.
                if (buf_[at - 1] == '<') hit = at;
            }
            // hit is the position of '!' or '?', and hit - 1 is its '<'.
            if (hit != kNone && hit - 1 < to) best = std::min(best, hit - 1);
        }
        return best;
    }

    // The buffer lost its first `by` bytes to a piece.
    void shift(std::size_t by) {
        // Positions that fall inside the cut-off piece clamp to 0. search_ resets because the new
        // buffer starts at the cut, below piece_bytes.
        auto down = [by](std::size_t& v) { v = v == kNone ? kNone : (v > by ? v - by : 0); };
        search_ = 0;
        down(end_search_);
        down(markup_pos_);
        down(span_start_);
        down(span_end_);
        for (int k = 0; k < 2; ++k) {
            down(next_mark_[k]);
            down(mark_scanned_[k]);
            // A mark now at 0 has lost its '<' to the piece, so it is sought again.
            if (next_mark_[k] == 0) next_mark_[k] = kNone;
        }
    }

    PartKind kind_;
    // Held by reference: the caller's name must outlive the cutter.
    const std::string& part_;
    ReadBudget& budget_;
    BufferPool& buffers_;
    Submit submit_;
    const std::size_t piece_bytes_, max_piece_;
    const std::string_view item_, container_;
    const std::boyer_moore_horspool_searcher<std::string_view::const_iterator> container_search_;

    Stage stage_ = Stage::Head;
    bool stopped_ = false;
    bool recoded_ = false;
    std::string encoding_, raw_;
    std::string buf_;  // the part from the start of the current piece on
    PartHead head_;
    std::size_t next_head_try_ = 0;
    std::size_t search_ = 0, end_search_ = 0;
    // search_ and end_search_ are where the next item search and end-tag search resume, so bytes
    // already searched are not searched again.
    std::size_t markup_pos_ = 0, span_start_ = 0, span_end_ = 0;  // the last markup passed: [start, end)
    // Index 0 caches the next '!', and index 1 the next '?'. mark_scanned_ is how far each has
    // been searched.
    std::size_t next_mark_[2] = {kNone, kNone};
    std::size_t mark_scanned_[2] = {0, 0};
};

// The state sits behind a pointer, so the header shows none of its fields.
Cutter::Cutter(PartKind kind, const std::string& part, const ReadLimits& limits, ReadBudget& budget,
               BufferPool& buffers, Submit submit)
    : state_(std::make_unique<State>(kind, part, limits, budget, buffers, std::move(submit))) {}
Cutter::~Cutter() = default;
bool Cutter::feed(const char* data, std::size_t n) { return state_->feed(data, n); }
void Cutter::finish() { state_->finish(); }

}  // namespace torva::xlsx::detail
