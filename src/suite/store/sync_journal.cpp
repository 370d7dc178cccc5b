#include "suite/store/sync_journal.h"

#include "suite/store/data_service.h"

namespace torva::suite {

using sqlite::Connection;

namespace {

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
        PRIMARY KEY (entity_type, entity_id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS sync_state (
        key TEXT PRIMARY KEY,
        value TEXT
    ))",
};

constexpr const char* OPERATION_COLUMNS =
    "id, user_id, entity_type, entity_id, operation, data, timestamp, checksum, stamp";

JournalOperation operation_of(const sqlite::Row& r) {
    return JournalOperation{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                            r[5].as_text(), r[6].as_text(), r[7].as_text(), r[8].as_text()};
}

void set_entity(Connection& c, const std::string& entity_type, const std::string& entity_id,
                const std::string& stamp, const std::string& op_id, bool local) {
    c.execute(
        "INSERT INTO sync_entities (entity_type, entity_id, stamp, op_id, local) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (entity_type, entity_id) DO UPDATE SET stamp = excluded.stamp, op_id = excluded.op_id, "
        "local = excluded.local",
        {entity_type, entity_id, stamp, op_id, local ? 1LL : 0LL});
}

}  // namespace

SyncJournal::SyncJournal(const DataService& data) : data_(data) {
    Connection c = data_.get_connection();
    for (const char* sql : JOURNAL_SCHEMA) c.execute(sql);
    // A journal from before the clock was kept starts it at the latest stamp it holds.
    c.execute("INSERT OR IGNORE INTO sync_state (key, value) SELECT 'clock', MAX(stamp) FROM sync_entities "
              "HAVING COUNT(*) > 0");
    c.execute("INSERT OR IGNORE INTO sync_state (key, value) VALUES ('copy_token', ?)",
              {DataService::_generate_id().substr(0, 8)});
    copy_token_ = c.query_one("SELECT value FROM sync_state WHERE key = 'copy_token'")->operator[](0).as_text();
}

std::optional<std::string> SyncJournal::known_stamp(Connection& conn) {
    auto r = conn.query_one("SELECT value FROM sync_state WHERE key = 'clock'");
    if (!r || (*r)[0].is_null()) return std::nullopt;
    return (*r)[0].as_text();
}

void SyncJournal::advance_clock(Connection& conn, const std::string& stamp) {
    conn.execute("INSERT INTO sync_state (key, value) VALUES ('clock', ?) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE excluded.value > value",
                 {stamp});
}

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

void SyncJournal::record_local(Connection& conn, const JournalOperation& op) {
    conn.execute(std::string("INSERT INTO sync_operations (") + OPERATION_COLUMNS +
                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {op.id, op.user_id, op.entity_type, op.entity_id, op.operation, op.data, op.timestamp, op.checksum,
                  op.stamp});
    set_entity(conn, op.entity_type, op.entity_id, op.stamp, op.id, true);
}

std::optional<EntityStamp> SyncJournal::entity_stamp(Connection& conn, const std::string& entity_type,
                                                     const std::string& entity_id) {
    auto r = conn.query_one("SELECT stamp, op_id, local FROM sync_entities WHERE entity_type = ? AND entity_id = ?",
                            {entity_type, entity_id});
    if (!r) return std::nullopt;
    return EntityStamp{(*r)[0].as_text(), (*r)[1].as_text(), (*r)[2].as_int() != 0};
}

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

long long SyncJournal::own_count() const {
    Connection c = data_.get_connection();
    return c.query_one("SELECT COUNT(*) FROM sync_operations")->operator[](0).as_int();
}

long long SyncJournal::sent_stamped_after(const std::string& stamp) const {
    Connection c = data_.get_connection();
    // The clock is the latest stamp made: below the bound, no operation lies beyond it.
    const std::optional<std::string> clock = known_stamp(c);
    if (!clock || *clock <= stamp) return 0;
    return c.query_one("SELECT COUNT(*) FROM sync_operations WHERE sent_at IS NOT NULL AND stamp > ?", {stamp})
        ->operator[](0)
        .as_int();
}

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

std::unordered_set<std::string> SyncJournal::known_ids() const {
    Connection c = data_.get_connection();
    std::unordered_set<std::string> ids;
    c.each_row("SELECT id FROM sync_operations UNION ALL SELECT id FROM sync_applied", {},
               [&](const sqlite::RowView& r) { ids.emplace(r.text(0)); });
    return ids;
}

std::string SyncJournal::entity_key(const std::string& entity_type, const std::string& entity_id) {
    return entity_type + '\x1f' + entity_id;
}

std::unordered_set<std::string> SyncJournal::pending_entities() const {
    Connection c = data_.get_connection();
    std::unordered_set<std::string> out;
    c.each_row("SELECT DISTINCT entity_type, entity_id FROM sync_operations WHERE sent_at IS NULL", {},
               [&](const sqlite::RowView& r) {
                   out.insert(entity_key(std::string(r.text(0)), std::string(r.text(1))));
               });
    return out;
}

void SyncJournal::record_received(Connection& c, const Received& r, const std::string& applied_at) {
    c.execute("INSERT OR IGNORE INTO sync_applied (id, entity_type, entity_id, stamp, applied_at) VALUES (?, ?, ?, ?, ?)",
              {r.id, r.entity_type, r.entity_id, r.stamp, applied_at});
    if (r.took_effect) set_entity(c, r.entity_type, r.entity_id, r.stamp, r.id, false);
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

void SyncJournal::set_last_sync(const std::string& when) {
    Connection c = data_.get_connection();
    c.execute("INSERT INTO sync_state (key, value) VALUES ('last_sync', ?) "
              "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
              {when});
}

void SyncJournal::forget_before(const std::string& before) {
    Connection c = data_.get_connection();
    c.begin_immediate();
    c.execute("DELETE FROM sync_applied WHERE applied_at < ?", {before});
    c.execute("DELETE FROM sync_operations WHERE sent_at IS NOT NULL AND sent_at < ?", {before});
    c.commit();
}

}  // namespace torva::suite
