/*
 * Keeps the sync journal in the data service's database. Local operations to send sit in
 * sync_operations, ordered by seq and unsent while sent_at is NULL; received operation ids sit in
 * sync_applied; the latest stamp, operation and per-field keys of each entity sit in
 * sync_entities; operations held back with a reason sit in sync_waiting; and named values such as
 * the clock, the copy token and the last sync time sit in sync_state. The constructor creates or
 * upgrades these tables, so it must run before any other member touches them. Members taking a
 * Connection run on the caller's connection, letting the caller put them in its own transaction
 * with the data change; the rest open one through data_.
 */
#include "suite/store/sync_journal.h"

#include <cstdio>
#include <cstdlib>

#include "suite/store/data_service.h"

namespace torva::suite {

using sqlite::Connection;

namespace {

// Run in order by the constructor. Each statement uses IF NOT EXISTS, so a file that already has a
// table keeps its old columns; a column added here later reaches older files only through a
// separate ALTER, as the constructor does for fields. Because seq is AUTOINCREMENT, it grows with
// each insert and gives the send order.
constexpr const char* JOURNAL_SCHEMA[] = {
    R"(CREATE TABLE IF NOT EXISTS sync_operations (
        seq INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT UNIQUE NOT NULL,
        user_id TEXT NOT NULL,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        operation TEXT NOT NULL,
        data TEXT NOT NULL,
        timestamp TEXT NOT NULL,
        checksum TEXT NOT NULL,
        stamp TEXT NOT NULL,
        sent_at TEXT
    ))",
    "CREATE INDEX IF NOT EXISTS idx_sync_operations_entity ON sync_operations(entity_type, entity_id, stamp)",
    "CREATE INDEX IF NOT EXISTS idx_sync_operations_pending ON sync_operations(sent_at, seq)",
    R"(CREATE TABLE IF NOT EXISTS sync_applied (
        id TEXT PRIMARY KEY,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        stamp TEXT NOT NULL,
        applied_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS sync_entities (
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        stamp TEXT NOT NULL,
        op_id TEXT NOT NULL,
        local INTEGER NOT NULL,
        fields TEXT,
        PRIMARY KEY (entity_type, entity_id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS sync_waiting (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL,
        operation TEXT NOT NULL,
        reason TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS sync_state (
        key TEXT PRIMARY KEY,
        value TEXT
    ))",
};

// Column order shared by every SELECT that feeds operation_of and by the INSERT in record_local.
// Positions 0 to 8 map to the JournalOperation fields in the order written here, so any change
// must be made in all three places together.
constexpr const char* OPERATION_COLUMNS =
    "id, user_id, entity_type, entity_id, operation, data, timestamp, checksum, stamp";

// Builds an operation from a row whose first nine columns follow OPERATION_COLUMNS, reading each
// as text.
JournalOperation operation_of(const sqlite::Row& r) {
    return JournalOperation{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                            r[5].as_text(), r[6].as_text(), r[7].as_text(), r[8].as_text()};
}

// A field's position in this list is its bit in the stored masks (name is bit 0, dependencies bit
// 9). Names may be appended, but reordering or removing one makes stored fields text read as other
// fields.
constexpr const char* TASK_SYNCED[] = {"name",     "description", "start_date", "end_date", "progress",
                                       "priority", "machine",     "worker",     "status",   "dependencies"};
// Same bit rule as TASK_SYNCED; here type is bit 6.
constexpr const char* MATERIAL_SYNCED[] = {"name",           "description", "unit", "unit_cost",
                                           "lead_time_days", "supplier",    "type"};

// The `fields` text of an entity: the latest operation's order key (a version that keeps no
// field keys changes the stamp and leaves the text, which then no longer begins with it), the
// deletion's key, then one line per key, "=" standing for the latest operation's:
// "{key}\t{hexadecimal mask of the fields of synced_fields}". Keys hold no tab or line break
// (ids hold no control character).
std::string fields_text(const EntityState& state, std::span<const char* const> names) {
    std::string out = state.key;
    out += '\n';
    out += state.deleted;
    // Marks fields already written into a group, so each distinct key gets exactly one line.
    std::vector<bool> done(state.fields.size(), false);
    for (std::size_t i = 0; i < state.fields.size(); ++i) {
        if (done[i]) continue;
        unsigned long mask = 0;
        // Gathers every field from i onwards that shares field i's key into one mask. Example with
        // TASK_SYNCED, key K1 and fields (name,K1), (status,K0), (progress,K1): the first group
        // gives bits 0 and 4, mask 11; the second gives bit 8, mask 100.
        for (std::size_t j = i; j < state.fields.size(); ++j) {
            if (done[j] || state.fields[j].second != state.fields[i].second) continue;
            done[j] = true;
            // A name absent from names adds no bit; for an unknown entity type names is empty, so
            // no name adds one.
            for (std::size_t n = 0; n < names.size(); ++n)
                if (state.fields[j].first == names[n]) mask |= 1UL << n;
        }
        // A group made only of unknown names writes no line, so reading the text back drops those
        // fields.
        if (mask == 0) continue;
        out += '\n';
        // Continuing the example with an empty deleted key, the text is "K1", an empty line, "="
        // tab "11", then "K0" tab "100".
        out += state.fields[i].second == state.key ? std::string("=") : state.fields[i].second;
        // Holds the tab, up to 16 hex digits (the most a 64-bit unsigned long needs) and the
        // terminator.
        char hex[20];
        std::snprintf(hex, sizeof hex, "\t%lx", mask);
        out += hex;
    }
    return out;
}

// Reads the text back into the state; false when it is not the entity's (see fields_text).
bool read_fields(std::string_view text, EntityState& state, std::span<const char* const> names) {
    // Returns the text up to the next line break and removes both from text; the last line, having
    // no break, empties text.
    auto next_line = [&text]() {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    if (text.empty()) return false;
    const std::string_view key = next_line();
    // Requires state.stamp, which entity_state sets before calling, then a space, then at least
    // nothing more: with stamp S, the key line "S x" passes, while "S" alone or "T x" fails.
    if (key.size() <= state.stamp.size() || key.substr(0, state.stamp.size()) != state.stamp ||
        key[state.stamp.size()] != ' ')
        return false;
    state.key = std::string(key);
    // A text holding only the key line yields an empty deleted value, the same as fields_text
    // writes for an empty deleted key.
    state.deleted = std::string(next_line());
    // On any false return below, key, deleted and some fields may already be set; entity_state
    // clears them.
    while (!text.empty()) {
        const std::string_view line = next_line();
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        const std::string field_key = line.substr(0, tab) == "=" ? state.key : std::string(line.substr(0, tab));
        // Text that strtoul cannot parse gives 0, which adds no fields rather than failing the
        // read.
        const unsigned long mask = std::strtoul(std::string(line.substr(tab + 1)).c_str(), nullptr, 16);
        // Each set bit n appends names[n] under the line's key, reversing the mask built in
        // fields_text; bits beyond the size of names are ignored.
        for (std::size_t n = 0; n < names.size(); ++n)
            if (mask & (1UL << n)) state.fields.emplace_back(names[n], field_key);
    }
    return true;
}

}  // namespace

// Unknown entity types get an empty list, so their fields text holds only the key and deleted
// lines.
std::span<const char* const> synced_fields(const std::string& entity_type) {
    if (entity_type == "Task") return TASK_SYNCED;
    if (entity_type == "Material") return MATERIAL_SYNCED;
    return {};
}

// Linear search: returns the key of the first entry named field, or nullptr when that field has no
// recorded key.
const std::string* EntityState::field_key(std::string_view field) const {
    for (const auto& [name, key] : fields)
        if (name == field) return &key;
    return nullptr;
}

// Overwrites the key of the first entry named field or appends a new entry, so calls made through
// here keep one entry per name.
void EntityState::set_field(std::string_view field, const std::string& key) {
    for (auto& [name, k] : fields)
        if (name == field) {
            k = key;
            return;
        }
    fields.emplace_back(std::string(field), key);
}

SyncJournal::SyncJournal(const DataService& data) : data_(data) {
    Connection c = data_.get_connection();
    for (const char* sql : JOURNAL_SCHEMA) c.execute(sql);
    // A journal from before field keys were kept gains their column; its entities are read as
    // changed whole by their latest operation.
    if (!c.query_one("SELECT 1 FROM pragma_table_info('sync_entities') WHERE name = 'fields'"))
        c.execute("ALTER TABLE sync_entities ADD COLUMN fields TEXT");
    // A journal from before the clock was kept starts it at the latest stamp it holds.
    c.execute("INSERT OR IGNORE INTO sync_state (key, value) SELECT 'clock', MAX(stamp) FROM sync_entities "
              "HAVING COUNT(*) > 0");
    // Above, HAVING leaves an empty sync_entities without a clock row instead of one holding NULL,
    // and OR IGNORE keeps an existing clock. Here too, OR IGNORE writes a token only on a file
    // without one, so the first eight characters of a new id become the copy token once and then
    // stay across restarts.
    c.execute("INSERT OR IGNORE INTO sync_state (key, value) VALUES ('copy_token', ?)",
              {DataService::_generate_id().substr(0, 8)});
    // Reads back the stored token, not the one just generated; this matters whenever the row
    // already existed.
    copy_token_ = c.query_one("SELECT value FROM sync_state WHERE key = 'copy_token'")->operator[](0).as_text();
}

// Returns the clock, or nothing on a file where no stamp has yet been seeded or advanced.
std::optional<std::string> SyncJournal::known_stamp(Connection& conn) {
    auto r = conn.query_one("SELECT value FROM sync_state WHERE key = 'clock'");
    if (!r || (*r)[0].is_null()) return std::nullopt;
    return (*r)[0].as_text();
}

// Only moves the clock forward. The upsert writes when the new stamp sorts after the stored one as
// text, so an equal or smaller stamp leaves it unchanged; the first call creates the row.
void SyncJournal::advance_clock(Connection& conn, const std::string& stamp) {
    conn.execute("INSERT INTO sync_state (key, value) VALUES ('clock', ?) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE excluded.value > value",
                 {stamp});
}

// Renames operations, and the entity rows pointing at them, in one immediate transaction. Only
// unsent operations take the new id, while sync_entities.op_id is renamed whatever the send state.
// Each pair is bound as {to, from} to match the SET-then-WHERE placeholders.
void SyncJournal::renew_ids(const std::vector<std::pair<std::string, std::string>>& renamed) {
    if (renamed.empty()) return;
    Connection c = data_.get_connection();
    c.begin_immediate();
    std::vector<sqlite::Params> rows;
    rows.reserve(renamed.size());
    for (const auto& [from, to] : renamed) rows.push_back({to, from});
    c.execute_many("UPDATE sync_operations SET id = ? WHERE id = ? AND sent_at IS NULL", rows);
    c.execute_many("UPDATE sync_entities SET op_id = ? WHERE op_id = ?", rows);
    c.commit();
}

// Runs on the caller's connection so the operation and the entity state can share the caller's
// transaction. AUTOINCREMENT supplies seq and sent_at stays NULL, which makes the row pending; a
// repeated op.id is rejected by the UNIQUE constraint.
void SyncJournal::record_local(Connection& conn, const JournalOperation& op, const EntityState& state) {
    conn.execute(std::string("INSERT INTO sync_operations (") + OPERATION_COLUMNS +
                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {op.id, op.user_id, op.entity_type, op.entity_id, op.operation, op.data, op.timestamp, op.checksum,
                  op.stamp});
    set_entity_state(conn, op.entity_type, op.entity_id, state);
}

// At most one row matches the primary key. When fields is NULL or doesn't belong to the current
// stamp, the field keys are cleared and legacy is set, leaving only stamp, op_id and local.
std::optional<EntityState> SyncJournal::entity_state(Connection& conn, const std::string& entity_type,
                                                     const std::string& entity_id) {
    std::optional<EntityState> state;
    conn.each_row("SELECT stamp, op_id, local, fields FROM sync_entities WHERE entity_type = ? AND entity_id = ?",
                  {entity_type, entity_id}, [&](const sqlite::RowView& r) {
                      state.emplace();
                      state->stamp = std::string(r.text(0));
                      state->op_id = std::string(r.text(1));
                      state->local = r.integer(2) != 0;
                      if (r.is_null(3) || !read_fields(r.text(3), *state, synced_fields(entity_type))) {
                          state->key.clear();
                          state->deleted.clear();
                          state->fields.clear();
                          state->legacy = true;
                      }
                  });
    return state;
}

// Upserts the entity row, replacing all four values, and rebuilds fields from state in the same
// statement.
void SyncJournal::set_entity_state(Connection& c, const std::string& entity_type, const std::string& entity_id,
                                   const EntityState& state) {
    c.execute(
        "INSERT INTO sync_entities (entity_type, entity_id, stamp, op_id, local, fields) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (entity_type, entity_id) DO UPDATE SET stamp = excluded.stamp, op_id = excluded.op_id, "
        "local = excluded.local, fields = excluded.fields",
        {entity_type, entity_id, state.stamp, state.op_id, state.local ? 1LL : 0LL,
         fields_text(state, synced_fields(entity_type))});
}

// Unsent operations in seq order, which is the order they were recorded.
std::vector<JournalOperation> SyncJournal::pending() const {
    Connection c = data_.get_connection();
    std::vector<JournalOperation> out;
    for (const auto& r : c.query(std::string("SELECT ") + OPERATION_COLUMNS +
                                 " FROM sync_operations WHERE sent_at IS NULL ORDER BY seq"))
        out.push_back(operation_of(r));
    return out;
}

long long SyncJournal::pending_count() const {
    Connection c = data_.get_connection();
    return c.query_one("SELECT COUNT(*) FROM sync_operations WHERE sent_at IS NULL")->operator[](0).as_int();
}

// Counts both sent and unsent operations still kept; forget_before deletes old sent rows, so this
// count can fall.
long long SyncJournal::own_count() const {
    Connection c = data_.get_connection();
    return c.query_one("SELECT COUNT(*) FROM sync_operations")->operator[](0).as_int();
}

// Counts sent operations stamped after the bound, comparing stamps as text. Example: when the
// clock equals the bound, this returns 0 without running the count query.
long long SyncJournal::sent_stamped_after(const std::string& stamp) const {
    Connection c = data_.get_connection();
    // The clock is the latest stamp made: below the bound, no operation lies beyond it.
    const std::optional<std::string> clock = known_stamp(c);
    if (!clock || *clock <= stamp) return 0;
    return c.query_one("SELECT COUNT(*) FROM sync_operations WHERE sent_at IS NOT NULL AND stamp > ?", {stamp})
        ->operator[](0)
        .as_int();
}

// Sets sent_at on the listed unsent operations in one immediate transaction. Rows already sent
// keep their first sent_at and unknown ids match nothing, so repeating a call changes nothing.
void SyncJournal::mark_sent(const std::vector<std::string>& ids, const std::string& sent_at) {
    if (ids.empty()) return;
    Connection c = data_.get_connection();
    c.begin_immediate();
    std::vector<sqlite::Params> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids) rows.push_back({sent_at, id});
    c.execute_many("UPDATE sync_operations SET sent_at = ? WHERE id = ? AND sent_at IS NULL", rows);
    c.commit();
}

// Picks the entity's operation with the highest stamp; the later seq breaks a tie between equal
// stamps. Sent rows count while kept, so after forget_before the result can be empty.
std::optional<JournalOperation> SyncJournal::latest_local(Connection& c, const std::string& entity_type,
                                                          const std::string& entity_id) {
    auto r = c.query_one(std::string("SELECT ") + OPERATION_COLUMNS +
                             " FROM sync_operations WHERE entity_type = ? AND entity_id = ? ORDER BY stamp DESC, "
                             "seq DESC LIMIT 1",
                         {entity_type, entity_id});
    if (!r) return std::nullopt;
    return operation_of(*r);
}

bool SyncJournal::has_pending(Connection& c, const std::string& entity_type, const std::string& entity_id) {
    return c
        .query_one("SELECT 1 FROM sync_operations WHERE entity_type = ? AND entity_id = ? AND sent_at IS NULL LIMIT 1",
                   {entity_type, entity_id})
        .has_value();
}

// Ids of every kept own and received operation; UNION ALL may yield an id twice, which the set
// absorbs.
std::unordered_set<std::string> SyncJournal::known_ids() const {
    Connection c = data_.get_connection();
    std::unordered_set<std::string> ids;
    c.each_row("SELECT id FROM sync_operations UNION ALL SELECT id FROM sync_applied", {},
               [&](const sqlite::RowView& r) { ids.emplace(r.text(0)); });
    return ids;
}

// Joins type and id with the 0x1f separator, so ("Task", "7") gives "Task", 0x1f, "7". Distinct
// pairs give distinct keys as long as no type holds 0x1f.
std::string SyncJournal::entity_key(const std::string& entity_type, const std::string& entity_id) {
    return entity_type + '\x1f' + entity_id;
}

// Keys, built with entity_key, of each entity that has an unsent operation.
std::unordered_set<std::string> SyncJournal::pending_entities() const {
    Connection c = data_.get_connection();
    std::unordered_set<std::string> out;
    c.each_row("SELECT DISTINCT entity_type, entity_id FROM sync_operations WHERE sent_at IS NULL", {},
               [&](const sqlite::RowView& r) {
                   out.insert(entity_key(std::string(r.text(0)), std::string(r.text(1))));
               });
    return out;
}

// OR IGNORE keeps the first row for an id, so a second receipt of the same operation keeps its
// first applied_at.
void SyncJournal::record_received(Connection& c, const Received& r, const std::string& applied_at) {
    c.execute("INSERT OR IGNORE INTO sync_applied (id, entity_type, entity_id, stamp, applied_at) VALUES (?, ?, ?, ?, ?)",
              {r.id, r.entity_type, r.entity_id, r.stamp, applied_at});
}

// OR REPLACE makes the latest call for an id win, overwriting its user, text and reason.
void SyncJournal::keep_waiting(const WaitingOperation& op) {
    Connection c = data_.get_connection();
    c.execute("INSERT OR REPLACE INTO sync_waiting (id, user_id, operation, reason) VALUES (?, ?, ?, ?)",
              {op.id, op.user_id, op.text, op.reason});
}

std::vector<WaitingOperation> SyncJournal::waiting() const {
    Connection c = data_.get_connection();
    std::vector<WaitingOperation> out;
    c.each_row("SELECT id, user_id, operation, reason FROM sync_waiting ORDER BY id", {}, [&](const sqlite::RowView& r) {
        out.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)), std::string(r.text(3))});
    });
    return out;
}

std::unordered_set<std::string> SyncJournal::waiting_ids() const {
    Connection c = data_.get_connection();
    std::unordered_set<std::string> out;
    c.each_row("SELECT id FROM sync_waiting", {}, [&](const sqlite::RowView& r) { out.emplace(r.text(0)); });
    return out;
}

// Runs on the caller's connection; an id that is absent deletes nothing.
void SyncJournal::drop_waiting(Connection& conn, const std::string& id) {
    conn.execute("DELETE FROM sync_waiting WHERE id = ?", {id});
}

// Records a waiting operation as received and removes it from sync_waiting in one immediate
// transaction, so it then shows in known_ids and no longer in waiting_ids.
void SyncJournal::set_aside_waiting(const Received& received, const std::string& applied_at) {
    Connection c = data_.get_connection();
    c.begin_immediate();
    record_received(c, received, applied_at);
    drop_waiting(c, received.id);
    c.commit();
}

long long SyncJournal::received_count() const {
    Connection c = data_.get_connection();
    return c.query_one("SELECT COUNT(*) FROM sync_applied")->operator[](0).as_int();
}

std::optional<std::string> SyncJournal::last_sync() const {
    Connection c = data_.get_connection();
    auto r = c.query_one("SELECT value FROM sync_state WHERE key = 'last_sync'");
    if (!r || (*r)[0].is_null()) return std::nullopt;
    return (*r)[0].as_text();
}

// Unlike advance_clock, this overwrites the stored value with any value, earlier or later.
void SyncJournal::set_last_sync(const std::string& when) {
    Connection c = data_.get_connection();
    c.execute("INSERT INTO sync_state (key, value) VALUES ('last_sync', ?) "
              "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
              {when});
}

// Deletes received records applied before the bound and sent operations sent before it, skipping
// ids in present. Unsent operations stay whatever their age, and times compare as text.
void SyncJournal::forget_before(const std::string& before, const std::unordered_set<std::string>& present) {
    Connection c = data_.get_connection();
    c.begin_immediate();
    // A file that stays (its copy's clock, or this one's, ran far ahead; no copy could remove
    // it) would otherwise be taken in again.
    auto forget = [&](const char* select, const char* remove) {
        // Ids are gathered over the whole scan and deleted after it ends, in one execute_many.
        std::vector<sqlite::Params> gone;
        c.each_row(select, {before}, [&](const sqlite::RowView& r) {
            std::string id(r.text(0));
            if (!present.count(id)) gone.push_back({std::move(id)});
        });
        c.execute_many(remove, gone);
    };
    forget("SELECT id FROM sync_applied WHERE applied_at < ?", "DELETE FROM sync_applied WHERE id = ?");
    forget("SELECT id FROM sync_operations WHERE sent_at IS NOT NULL AND sent_at < ?",
           "DELETE FROM sync_operations WHERE id = ?");
    c.commit();
}

}  // namespace torva::suite
