// Folder synchronisation of the second shell: the operation files, one synchronisation (probe,
// folder lock, send, receive), the apply table, faulty and hostile files of other copies, the
// order and checksum of received operations, expired files, copies sharing one folder (three
// real processes with kills and an absent copy; conflicts between two), the lock between real
// processes, and the background thread.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "suite/services/sync_service.h"
#include "suite/store/data_service.h"
#include "suite/store/sync_journal.h"
#include "suite/store/time_text.h"
#include "suite_seed.h"
#include "test_env.h"

using namespace torva::suite;
namespace fs = std::filesystem;
namespace tt = torva::testing;
using tt::write_file;
using json = nlohmann::ordered_json;

namespace {

// Rereads the whole log file under the test directory on each call, so a count taken from it
// includes every line written earlier in the same test. That is why checks made after several
// rounds still expect a message to appear exactly once.
std::string log_text() { return tt::read_file(tt::test_dir() / "logs" / "torva.log"); }

// Counts matches that do not overlap. The search resumes just past the end of each match, so "aa"
// is found once in "aaa". The tests use it to prove a refusal or a log line was written once, not
// once per round.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Each find starts at pos + what.size(), never at pos + 1, which is what keeps the matches
    // from overlapping.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Builds a task's fields with every key the receive checks ask of a task, as another copy would
// send them. The id is left out unless one is given, so tests can check that the receiver fills it
// from the operation's entity id. The "incomplete" and "machine-missing" cases drop single keys
// from this map to show that a missing one is refused.
json task_fields(const std::string& name, const std::optional<std::string>& id = std::nullopt) {
    json m;
    // Only set when an id is passed. With none, the map matches what the task form produces, and
    // the receiver must take the entity id instead.
    if (id) m["id"] = *id;
    m["name"] = name;
    m["description"] = "from another copy";
    m["start_date"] = "2025-03-01";
    m["end_date"] = "2025-03-04";
    m["progress"] = 20;
    m["priority"] = "High";
    m["machine"] = "Press";
    m["worker"] = "Ana";
    return m;
}

// Builds an operation with user "u1" and one fixed stamp, and computes the checksum over the data
// as it stands at this call. A caller that edits data afterwards must recompute the checksum (as
// the ordering test and put_remote do). Otherwise the file is refused as "the checksum does not
// match the data", which is exactly what the tampering test relies on.
SyncOperation operation(const std::string& id, const std::string& entity_type, const std::string& kind,
                        json data = json::object(), const std::string& entity_id = "") {
    SyncOperation op;
    op.id = id;
    op.user_id = "u1";
    op.entity_type = entity_type;
    op.entity_id = entity_id;
    op.operation = kind;
    op.data = std::move(data);
    op.timestamp = "2025-03-01T10:00:00";
    // Computed last, after data is moved in, so the checksum covers exactly the data that goes
    // into the file.
    op.checksum = operation_checksum(op.data);
    return op;
}

// Puts an operation file into the sync folder as another copy would.
void put(const SyncService& svc, const SyncOperation& op) {
    // The file is named after the operation's id. The receiver refuses a file whose inner id
    // differs from its name ("the id differs from the file name"), so put keeps the two equal.
    write_file(svc.sync_folder() / (op.id + ".json"), operation_file_text(op));
}

// Polls the condition every 5 ms until it holds, and returns true at once when it does. The
// condition is checked before the deadline on each pass, so a condition that becomes true at the
// last moment still counts. It returns false once the timeout has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sets the file's modification time to now minus age on the file-system clock. The service judges
// expired files (30 days) and unfinished temporary files (a day) by these times, and the tests use
// this to age files without waiting.
void backdate(const fs::path& file, std::chrono::minutes age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// The exact result of a synchronisation that did nothing: every count zero and no errors.
// Comparing a whole result against it checks every field at once. It is used for rounds that are
// held off by a lock, skipped for an unusable folder, or have nothing to do.
const json kZeroResult = {{"operations_sent", 0},      {"operations_received", 0}, {"conflicts_detected", 0},
                          {"conflicts_resolved", 0},   {"operations_refused", 0},  {"operations_set_aside", 0},
                          {"operations_waiting", 0},   {"errors", json::array()}};

// The steady clock a service waits for a stale folder lock on, moved on by hand.
struct LockClock {
    // Shared through a pointer so that the lambda handed to the service in attach() still sees
    // every later wait(). Copies of a LockClock share the same offset.
    std::shared_ptr<std::chrono::steady_clock::duration> ahead = std::make_shared<std::chrono::steady_clock::duration>();
    // Replaces the service's lock clock with the real steady clock plus the offset. From then on,
    // that service measures how long it has seen a lock unchanged on this moved clock.
    void attach(SyncService& svc) const {
        svc.set_lock_clock([ahead = ahead] { return std::chrono::steady_clock::now() + *ahead; });
    }
    // Adds to the offset, as though that many minutes had passed. The next call to the service's
    // clock reflects it at once.
    void wait(std::chrono::minutes m) const { *ahead += m; }
};

// The fixture uses the process's shared data service and a SyncService built without arguments.
// The tests expect that service to use the folder "shared_data" and to apply received operations
// into this same data, which is what they read back.
class Sync : public ::testing::Test {
protected:
    DataService& data = get_data_service();
    SyncService svc;
};

}  // namespace

// ---------------------------------------------------------------- operation files and checksum

TEST(SyncFormat, ChecksumAgreesWithADigestComputedOutsideTheProgram) {
    // Computed once with python3: json.dumps(data, sort_keys=True) (its default separators
    // ", " and ": ", non-ASCII escaped), then hashlib.md5 of the UTF-8 bytes.
    json data;
    // The data mixes non-ASCII keys and values, a nested object whose keys are out of order, null,
    // a fraction, a truth value and characters that need escaping. Each of these must be sorted
    // and escaped the same way as the outside digest for the checksum to agree.
    data["name"] = "Čelik šipka Ø20 – rezanje";
    data["id"] = "task-č1";
    data["progress"] = 40;
    data["dependencies"] = {"a", "ž"};
    data["description"] = "Završna kontrola 🔧";
    data["machine"] = nullptr;
    data["ratio"] = 2.5;
    data["urgent"] = true;
    data["notes"] = "line\nbreak \"quoted\" \\ / tab\t";
    data["šifra"] = "M-ß";
    data["Zone"] = {{"zeta", 1}, {"alpha", "å"}};
    // Any change in key sorting, separators or the escaping of a single value above changes this
    // digest, so the test ties operation_checksum to that exact text form.
    EXPECT_EQ(operation_checksum(data), "8a121eeb5be780f913655f171b65398d");
}

TEST(SyncFormat, OperationFileIsIndentedEscapedAndReadBack) {
    SyncOperation op = operation("u1_Task_t1_1700000000", "Task", "UPDATE", {{"name", "Šraf"}, {"progress", 5}}, "t1");
    EXPECT_EQ(operation_file_text(op),
              "{\n"
              "  \"id\": \"u1_Task_t1_1700000000\",\n"
              "  \"user_id\": \"u1\",\n"
              "  \"entity_type\": \"Task\",\n"
              "  \"entity_id\": \"t1\",\n"
              "  \"operation\": \"UPDATE\",\n"
              "  \"data\": {\n"
              "    \"name\": \"\\u0160raf\",\n"
              "    \"progress\": 5\n"
              "  },\n"
              "  \"timestamp\": \"2025-03-01T10:00:00\",\n"
              "  \"checksum\": \"" +
                  op.checksum +
                  "\",\n"
                  "  \"resolved\": false\n"
                  "}");
    // Reading the text back must give the same id, entity id, data and checksum, so writing and
    // reading are inverse for these fields.
    SyncOperation back = parse_operation_file(operation_file_text(op));
    EXPECT_EQ(back.id, op.id);
    EXPECT_EQ(back.entity_id, "t1");
    EXPECT_EQ(back.data, op.data);
    EXPECT_EQ(back.checksum, op.checksum);

    // "resolved" may be left out: the reader then takes it as false. This is unlike every other
    // key, whose absence the strict-format test shows is refused.
    json without_resolved = json::parse(operation_file_text(op));
    without_resolved.erase("resolved");
    EXPECT_FALSE(parse_operation_file(without_resolved.dump()).resolved);
}

TEST(SyncFormat, ReaderRequiresExactlyTheFormat) {
    // A valid file as parsed JSON. Each case below breaks it in exactly one way.
    const json good = json::parse(operation_file_text(operation("op1", "Task", "CREATE", task_fields("A"))));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"a missing key", [](json& j) { j.erase("checksum"); }},
        {"a key outside the format", [](json& j) { j["extra"] = 1; }},
        {"a number for a text", [](json& j) { j["entity_id"] = 7; }},
        {"null for a text", [](json& j) { j["user_id"] = nullptr; }},
        {"data that is a list", [](json& j) { j["data"] = json::array({1, 2}); }},
        {"data that is a text", [](json& j) { j["data"] = "{}"; }},
        {"resolved as a number", [](json& j) { j["resolved"] = 0; }},
        {"a list instead of an object", [](json& j) { j = json::array({j}); }},
    };
    // Each case starts from a fresh copy of the good file, so every throw is caused by that case's
    // one change alone.
    for (const Case& c : cases) {
        json j = good;
        c.change(j);
        EXPECT_ANY_THROW(parse_operation_file(j.dump())) << c.what;
    }
    // Text that is not JSON at all must throw as well. The valid file must not throw, so the cases
    // above fail for their changes and not for the base.
    EXPECT_ANY_THROW(parse_operation_file("{not json"));
    EXPECT_NO_THROW(parse_operation_file(good.dump()));
}

TEST(SyncFormat, ReceivedValuesMustTakeTheFormsOfTheRecords) {
    // Starts from a valid task with id "t1" and lets a case change one thing. The material builder
    // below does the same with a minimal material of code and name.
    auto task = [](std::function<void(json&)> change) {
        json t = task_fields("Cut", "t1");
        change(t);
        return t;
    };
    auto material = [](std::function<void(json&)> change) {
        json m = {{"code", "M1"}, {"name", "Steel"}};
        change(m);
        return m;
    };
    auto keep = [](json&) {};
    struct Case {
        const char* what;
        SyncOperation op;
        bool accepted;
    };
    // Accepted cases show the forms a record may legitimately take; refused cases each break one
    // rule of a task or a material. Entity types other than Task and Material, and deletions, pass
    // with any data as long as an entity id is named.
    const Case cases[] = {
        {"the task form's map", operation("f", "Task", "CREATE", task([](json& t) {
             // The form's own map: without an id, an empty name, a priority with a symbol before
             // its word, and dependencies given as text. All of these are expected to pass, while
             // a null name is refused below.
             t.erase("id");
             t["name"] = "";
             t["priority"] = "🔴 High";
             t["dependencies"] = "None";
         }), "t1"), true},
        {"a record's map", operation("r", "Task", "UPDATE", task([](json& t) {
             // A stored record's map: a status, a list of dependencies, a null description, an
             // empty start date, an end date with a time, a row version and a zoned creation time.
             // All are expected to pass.
             t["status"] = "On Hold";
             t["priority"] = "Critical";
             t["dependencies"] = json::array({"t0"});
             t["description"] = nullptr;
             t["start_date"] = "";
             t["end_date"] = "2025-03-04T17:00:00";
             t["row_version"] = 3;
             t["created_at"] = "2025-03-01T10:00:00Z";
         }), "t1"), true},
        {"progress 100", operation("p", "Task", "UPDATE", task([](json& t) { t["progress"] = 100; }), "t1"), true},
        {"a material", operation("m", "Material", "CREATE", material([](json& m) {
             // Optional material fields: a type from the list, a fractional cost, a whole lead
             // time and a null supplier.
             m["type"] = "FG";
             m["unit_cost"] = 2.5;
             m["lead_time_days"] = 4;
             m["supplier"] = nullptr;
         }), "m1"), true},
        {"another entity type", operation("o", "Machine", "UPDATE", {{"anything", {1, 2}}}, "x1"), true},
        {"a deletion", operation("d", "Task", "DELETE", json::object(), "t1"), true},
        {"progress with a fraction", operation("pf", "Task", "UPDATE", task([](json& t) { t["progress"] = 50.5; }), "t1"), false},
        {"progress as a truth value", operation("pb", "Task", "UPDATE", task([](json& t) { t["progress"] = true; }), "t1"), false},
        {"no name", operation("nn", "Task", "UPDATE", task([](json& t) { t["name"] = nullptr; }), "t1"), false},
        {"the task's id elsewhere", operation("ti", "Task", "UPDATE", task(keep), "t2"), false},
        {"a deletion of nothing named", operation("dn", "Task", "DELETE", json::object(), ""), false},
        {"an unknown operation", operation("u", "Task", "PATCH", task(keep), "t1"), false},
        {"a material code number", operation("mc", "Material", "CREATE", material([](json& m) { m["code"] = 5; }), "m1"), false},
        {"an empty material code", operation("me", "Material", "CREATE", material([](json& m) { m["code"] = ""; }), "m1"), false},
        {"a cost text", operation("mu", "Material", "UPDATE", material([](json& m) { m["unit_cost"] = "x"; }), "m1"), false},
        {"a negative lead time", operation("ml", "Material", "UPDATE", material([](json& m) { m["lead_time_days"] = -1; }), "m1"), false},
        {"a material type outside the list", operation("mt", "Material", "UPDATE", material([](json& m) { m["type"] = "Thing"; }), "m1"), false},
        {"the material's id elsewhere", operation("mi", "Material", "UPDATE", material([](json& m) { m["id"] = "m2"; }), "m1"), false},
    };
    // Refused cases must throw std::invalid_argument in particular, not just any exception.
    // Accepted ones must not throw at all.
    for (const Case& c : cases) {
        if (c.accepted)
            EXPECT_NO_THROW(check_received_operation(c.op)) << c.what;
        else
            EXPECT_THROW(check_received_operation(c.op), std::invalid_argument) << c.what;
    }
}

TEST(SyncFormat, UnsafeIdsAreRecognised) {
    // Refused: the empty id, either path separator, "..", and control characters including DEL.
    // Any of these could make the file name leave the sync folder or forge a line in the log.
    for (const char* id : {"", "../x", "a/b", "a\\b", "a..b", "x\ny", "tab\there", "del\x7f"})
        EXPECT_FALSE(is_safe_operation_id(id)) << id;
    // A single dot and non-ASCII letters are allowed; only the forms above are refused.
    for (const char* id : {"u1_Task_6f1c-9a_1700000000", "a.b", "čep_1"}) EXPECT_TRUE(is_safe_operation_id(id)) << id;
}

// ---------------------------------------------------------------- one synchronisation

TEST_F(Sync, EmptyFolderGivesZeroCountsAndLeavesNoLock) {
    // Constructing the service creates both folders under shared_data before any synchronisation.
    EXPECT_TRUE(fs::is_directory("shared_data/sync"));
    EXPECT_TRUE(fs::is_directory("shared_data/conflicts"));
    EXPECT_EQ(svc.sync_with_shared_folder(), kZeroResult);
    // After a round neither the lock file nor the probe file is left behind.
    EXPECT_FALSE(fs::exists("shared_data/.sync_lock"));
    EXPECT_FALSE(fs::exists("shared_data/.sync_test"));
    std::string log = log_text();
    EXPECT_NE(log.find("SyncService initialized with shared folder: shared_data"), std::string::npos);
    EXPECT_NE(log.find("Sent 0 local operations"), std::string::npos);
    EXPECT_NE(log.find("Received 0 remote operations"), std::string::npos);
    EXPECT_NE(log.find("Sync completed: {\"operations_sent\": 0"), std::string::npos);
}

TEST_F(Sync, YoungLockSkipsTheSynchronisationAndAStaleOneIsRemoved) {
    // A lock written by another host and process, in the lock file's JSON form, with an operation
    // waiting in the folder.
    write_file(svc.lock_file(), R"({"pid": 1, "timestamp": "2025-03-01T10:00:00", "hostname": "other"})");
    put(svc, operation("op1", "Task", "CREATE", task_fields("Weld", "t1"), "t1"));

    // A lock this copy has just seen holds the round off completely. The operation file stays and
    // the lock's text is left exactly as it was.
    EXPECT_EQ(svc.sync_with_shared_folder(), kZeroResult);
    EXPECT_NE(log_text().find("Another instance is syncing, skipping"), std::string::npos);
    EXPECT_TRUE(fs::exists(svc.sync_folder() / "op1.json"));
    EXPECT_EQ(tt::read_file(svc.lock_file()), R"({"pid": 1, "timestamp": "2025-03-01T10:00:00", "hostname": "other"})");

    // Its time says nothing: an old one holds the copy off until the copy has seen it unchanged
    // for five minutes.
    LockClock lock_clock;
    lock_clock.attach(svc);
    // The lock file is made six hours old by its modification time. It still holds the copy off,
    // because only the time this copy's own steady clock has seen it unchanged counts.
    backdate(svc.lock_file(), std::chrono::hours(6));
    EXPECT_EQ(svc.sync_with_shared_folder(), kZeroResult);
    // Four minutes on the moved clock: still short of five, so the copy is still held off.
    lock_clock.wait(std::chrono::minutes(4));
    EXPECT_EQ(svc.sync_with_shared_folder(), kZeroResult);
    // Five minutes in all since the copy first saw the lock. It is now stale: removed and logged,
    // and the round goes on and takes in op1.
    lock_clock.wait(std::chrono::minutes(1));
    json result = svc.sync_with_shared_folder();
    EXPECT_EQ(result["operations_received"], 1);
    EXPECT_NE(log_text().find("Removed stale sync lock"), std::string::npos);
    EXPECT_FALSE(fs::exists(svc.lock_file()));
    EXPECT_EQ(data.get_tasks().size(), 1u);
}

TEST_F(Sync, OperationsAreAppliedByTheTable) {
    // t-del is there to be deleted and M1 is a material whose DELETE below names "mat-M1". t-ver
    // is created through upsert_task so an UPDATE can rename it.
    tt::SuiteSeed seed(data);
    seed.task({.name = "Old", .id = "t-del"});
    seed.material("M1", "Steel");
    data.upsert_task(task_fields("Versioned", "t-ver"));

    // A material with no id of its own; its row is expected to take the operation's entity id
    // "mat-M2".
    json material = {{"code", "M2"}, {"name", "Copper"}, {"unit_cost", 4.5}};
    // The sender's row version is its own copy's: it is not held against this one.
    json other_version = task_fields("Renamed elsewhere", "t-ver");
    other_version["status"] = "Pending";
    other_version["row_version"] = 7;
    // A task without "worker": the receive check refuses it ("\"worker\" is missing").
    json incomplete = task_fields("Half");
    incomplete.erase("worker");
    struct Case {
        SyncOperation op;
        bool applied;
    };
    // Seven are applied and two refused. A DELETE of an entity that does not exist still counts as
    // applied, as does a CREATE of an entity type the table does not write. "RENAME" is refused as
    // an unknown operation type.
    const Case cases[] = {
        {operation("del", "Task", "DELETE", json::object(), "t-del"), true},
        {operation("del-missing", "Task", "DELETE", json::object(), "nobody"), true},
        {operation("mat-del", "Material", "DELETE", json::object(), "mat-M1"), true},
        {operation("other", "Machine", "CREATE", {{"x", 1}}, "x1"), true},
        {operation("new", "Task", "CREATE", task_fields("Without id"), "t-new"), true},
        {operation("mat", "Material", "CREATE", material, "mat-M2"), true},
        {operation("versioned", "Task", "UPDATE", other_version, "t-ver"), true},
        {operation("incomplete", "Task", "UPDATE", incomplete, "t-half"), false},
        {operation("odd", "Task", "RENAME", task_fields("X"), "t-x"), false},
    };
    for (const Case& c : cases) put(svc, c.op);

    // 7 received plus 2 refused accounts for all nine files.
    json first = svc.sync_with_shared_folder();
    EXPECT_EQ(first["operations_received"], 7);
    EXPECT_EQ(first["operations_refused"], 2);
    // Every file stays for the other copies; what was applied is not taken in again, what was
    // refused is not read again while it stays the same.
    json second = svc.sync_with_shared_folder();
    EXPECT_EQ(second["operations_received"], 0);
    EXPECT_EQ(second["operations_refused"], 0);
    for (const Case& c : cases) EXPECT_TRUE(fs::exists(svc.sync_folder() / (c.op.id + ".json"))) << c.op.id;
    // The journal holds the seven applied ids. The refused ones are not recorded as received.
    EXPECT_EQ(svc.journal().received_count(), 7);

    FieldMaps tasks = data.get_tasks();
    // Expect two tasks: t-del was deleted, t-new was created from fields without an id, and t-ver
    // was updated in place.
    ASSERT_EQ(tasks.size(), 2u);  // t-del went, a new one came, t-ver stayed
    bool created = false;
    for (const auto& t : tasks) {
        EXPECT_NE(t["id"], "t-del");
        // Fields without an id of their own are written under the operation's entity id.
        if (t["name"] == "Without id") created = t["id"] == "t-new";
        // The other copy's row version 7 did not stop the update: the name changed regardless of
        // this copy's version for t-ver.
        if (t["id"] == "t-ver") {
            EXPECT_EQ(t["name"], "Renamed elsewhere");
        }
    }
    EXPECT_TRUE(created);
    FieldMaps materials = data.get_materials();
    // Two materials are expected: M1 is still present after the DELETE of "mat-M1", and M2 was
    // created under its entity id.
    ASSERT_EQ(materials.size(), 2u);  // M1 kept by its DELETE, M2 created
    EXPECT_EQ(materials[1]["name"], "Copper");
    EXPECT_EQ(materials[1]["id"], "mat-M2");

    std::string log = log_text();
    // Each refusal is logged once, with the file name and the reason the check gave.
    EXPECT_EQ(occurrences(log, "Error processing operation incomplete.json: \"worker\" is missing"), 1u);
    EXPECT_EQ(occurrences(log, "Error processing operation odd.json: Unknown operation type: RENAME"), 1u);
    // No operation failed while being applied; the two failures were refusals before applying.
    EXPECT_EQ(occurrences(log, "Error applying "), 0u);
    // Applying names no user, so nothing is recorded as a local change.
    EXPECT_EQ(log.find("Logged sync operation"), std::string::npos);
}

TEST_F(Sync, FaultyAndHostileFilesStayInPlaceAndAreLoggedOnceWhileTheyStayTheSame) {
    const fs::path sync = svc.sync_folder();
    // JSON cut off part way through.
    write_file(sync / "broken.json", "{\"id\": ");
    // A well-formed file except that "data" is a list, which the reader refuses as "\"data\" is
    // not an object".
    json not_object = json::parse(operation_file_text(operation("list-data", "Task", "CREATE")));
    not_object["data"] = json::array({"name", "x"});
    write_file(sync / "list-data.json", not_object.dump(2));
    json deep = json::parse(operation_file_text(operation("deep", "Task", "CREATE", task_fields("Deep"))));
    std::string deep_text = deep.dump();
    // Puts one hundred thousand nested brackets in front of the name as the value of
    // "dependencies". The round must still return with this file refused, like the others.
    deep_text.insert(deep_text.find("\"name\""),
                     "\"dependencies\": " + std::string(100000, '[') + std::string(100000, ']') + ", ");
    write_file(sync / "deep.json", deep_text);
    // A valid operation outside the folder, reached through a link.
    const fs::path outside = tt::test_dir() / "outside.json";
    const std::string outside_text = operation_file_text(operation("outside", "Task", "CREATE", task_fields("Out")));
    write_file(outside, outside_text);
    // A link in the sync folder to a valid operation outside it. It is refused as "not a regular
    // file", so it is neither read nor applied.
    fs::create_symlink(outside, sync / "link.json");
    // A directory whose name ends in .json must be passed over as a refusal, not opened as a file.
    fs::create_directory(sync / "folder.json");
    // A well-formed operation, but of 2 MiB.
    json big_data = task_fields("Big");
    // A description of 2 MiB makes the file larger than the 1048576-byte limit, though it is well
    // formed and its checksum matches.
    big_data["description"] = std::string(2 * 1024 * 1024, 'x');
    write_file(sync / "big.json", operation_file_text(operation("big", "Task", "CREATE", big_data)));
    const std::string names[] = {"broken.json", "list-data.json", "deep.json", "link.json", "folder.json", "big.json"};

    // Round one refuses all six and logs each once. Round two refuses none and logs nothing more,
    // so each name still appears exactly once. Refusals are not round errors, so "errors" stays
    // empty.
    for (int round = 1; round <= 2; ++round) {
        json result = svc.sync_with_shared_folder();
        EXPECT_EQ(result["operations_received"], 0);
        EXPECT_EQ(result["operations_refused"], round == 1 ? 6 : 0);
        EXPECT_TRUE(result["errors"].empty());
        std::string log = log_text();
        for (const std::string& name : names)
            EXPECT_EQ(occurrences(log, "Error processing operation " + name + ": "), 1u) << name;
    }
    // Changed, a file is read again.
    write_file(sync / "broken.json", "{\"id\": 1");
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_refused"], 1);
    EXPECT_EQ(occurrences(log_text(), "Error processing operation broken.json: "), 2u);
    // Nothing is removed: each entry still exists as what it was, the target of the link is
    // unchanged, and the big file keeps its full size.
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(fs::symlink_status(sync / name))) << name;
    EXPECT_TRUE(fs::is_symlink(sync / "link.json"));
    EXPECT_TRUE(fs::is_directory(sync / "folder.json"));
    EXPECT_EQ(tt::read_file(outside), outside_text);
    EXPECT_EQ(fs::file_size(sync / "big.json"), operation_file_text(operation("big", "Task", "CREATE", big_data)).size());
    EXPECT_TRUE(data.get_tasks().empty());
    std::string log = log_text();
    EXPECT_NE(log.find("Error processing operation link.json: not a regular file"), std::string::npos);
    EXPECT_NE(log.find("Error processing operation big.json: larger than 1048576 bytes"), std::string::npos);
    EXPECT_NE(log.find("Error processing operation list-data.json: \"data\" is not an object"), std::string::npos);
}

TEST_F(Sync, ALongSynchronisationKeepsItsLockFreshSoNoOtherCopyTakesItOver) {
    // 101 pending operations, so sending takes long enough for the lock's age to matter.
    for (int i = 0; i < 101; ++i) svc.log_operation("u1", "Task", "t" + std::to_string(i), "CREATE", task_fields("T"));
    int sent = 0;
    std::optional<std::chrono::seconds> age_after_a_hundred;
    // The hook runs after each file is sent, which lets the test age the lock mid-round and then
    // measure it.
    svc.set_sent_file_hook([&](const SyncOperation&) {
        ++sent;
        const auto age = [&] {
            return std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                    fs::last_write_time(svc.lock_file()));
        };
        // Four minutes into the synchronisation, as far as the lock's time tells.
        if (sent == 1) backdate(svc.lock_file(), std::chrono::minutes(4));
        // After the last file, the lock's age shows whether the service rewrote it while sending.
        if (sent == 101) age_after_a_hundred = age();
    });
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_sent"], 101);
    ASSERT_TRUE(age_after_a_hundred);
    // Under a minute old at the end means the lock was renewed during the round. Left at four
    // minutes, it would have crossed five soon after.
    EXPECT_LT(*age_after_a_hundred, std::chrono::seconds(60));
    EXPECT_FALSE(fs::exists(svc.lock_file()));
}

TEST_F(Sync, ControlCharactersOfForeignNamesAreEscapedInTheLog) {
    // A file name holding a newline, which written raw would start a false record line in the log.
    write_file(svc.sync_folder() / "evil\nFAKE LINE.json", "nonsense");
    svc.sync_with_shared_folder();
    // The newline appears as the two characters backslash and n, so the refusal stays on one log
    // line.
    EXPECT_NE(log_text().find("Error processing operation evil\\nFAKE LINE.json: "), std::string::npos);
}

TEST_F(Sync, StatusReportsTheFolderAndCountsConflictFiles) {
    // Three .json files and one .txt. conflicts_count is expected to be 3, so only .json files in
    // the conflicts folder count.
    for (const char* name : {"a.json", "b.json", "c.json", "notes.txt"}) write_file(svc.conflicts_folder() / name, "{}");
    json status = svc.get_sync_status();
    // A new service reports a 30-second interval, no last synchronisation and nothing pending.
    EXPECT_EQ(status, (json{{"shared_folder_accessible", true},
                            {"auto_sync_running", false},
                            {"sync_interval", 30},
                            {"last_sync", nullptr},
                            {"pending_operations", 0},
                            {"conflicts_count", 3}}));
    // Checking whether the folder can be written uses the probe file and leaves none behind.
    EXPECT_FALSE(fs::exists("shared_data/.sync_test"));
}

TEST_F(Sync, UnwritableFolderSkipsTheSynchronisation) {
    put(svc, operation("op1", "Task", "CREATE", task_fields("Weld")));
    // Replaces the shared folder by a plain file, so neither probe nor lock can be written there.
    fs::remove_all("shared_data");
    write_file("shared_data", "a file where the folder should be");

    // The round is skipped with zero counts. The status reports the folder as not accessible and
    // counts no conflicts, and the file put in its place is left untouched.
    EXPECT_EQ(svc.sync_with_shared_folder(), kZeroResult);
    EXPECT_NE(log_text().find("Shared folder not accessible, skipping sync"), std::string::npos);
    json status = svc.get_sync_status();
    EXPECT_EQ(status["shared_folder_accessible"], false);
    EXPECT_EQ(status["conflicts_count"], 0);
    EXPECT_EQ(tt::read_file("shared_data"), "a file where the folder should be");
}

TEST_F(Sync, ProbeNeverWritesThroughALink) {
    const fs::path target = tt::test_dir() / "precious.txt";
    write_file(target, "keep me");
    // The probe's name is a link to a file outside. The service must refuse to write through it,
    // so it reports the folder as not accessible and the target keeps its text.
    fs::create_symlink(target, svc.shared_folder() / ".sync_test");
    EXPECT_EQ(svc.get_sync_status()["shared_folder_accessible"], false);
    EXPECT_EQ(tt::read_file(target), "keep me");
}

TEST_F(Sync, ConflictsGoToTheLaterTimeStampAndATieToTheLaterId) {
    data.upsert_task(task_fields("Reset", "t1"));
    // Builds one conflict on t1. The local operation has the fixed id "ub_..._1700000000_0000000b"
    // and the remote id and both stamps vary; both carry a status so either side can be written.
    auto conflict = [](const std::string& local_time, const std::string& remote_time, const std::string& remote_id) {
        ConflictRecord c;
        c.id = "c1";
        c.entity_type = "Task";
        c.entity_id = "t1";
        c.local_operation = operation("ub_Task_t1_1700000000_0000000b", "Task", "UPDATE", task_fields("Local", "t1"), "t1");
        c.local_operation.data["status"] = "Pending";
        c.local_operation.timestamp = local_time;
        c.remote_operation = operation(remote_id, "Task", "UPDATE", task_fields("Remote", "t1"), "t1");
        c.remote_operation.data["status"] = "Pending";
        c.remote_operation.timestamp = remote_time;
        return c;
    };
    struct Case {
        const char* local;
        const char* remote;
        const char* remote_id;
        int resolved;
        const char* name;  // the task's name afterwards
    };
    // The local operation's change is what the database holds ("Reset" here): keeping it
    // writes nothing. A tie goes to the id that sorts later, its seconds left out (they change
    // when an operation is sent late), the same on both copies.
    const Case cases[] = {
        {"2025-03-01T10:00:00", "2025-03-01T10:00:00.000001", "ua_Task_t1_1700000000_0000000a", 1, "Remote"},
        {"2025-03-01T10:00:00", "2025-03-01T10:00:00", "uc_Task_t1_1600000000_0000000c", 1, "Remote"},
        {"2025-03-01T10:00:00", "2025-03-01T10:00:00", "ua_Task_t1_1800000000_0000000a", 1, "Reset"},
        {"2025-03-01T10:00:00", "2025-03-01T10:00:00", "ub_Task_t1_1800000000_0000000a", 1, "Reset"},
        {"2025-03-01T11:00:00", "2025-03-01T10:00:00", "uc_Task_t1_1700000000_0000000c", 1, "Reset"},
        {"2025-03-01T10:00:00", "not a time", "uc_Task_t1_1700000000_0000000c", 0, "Reset"},
    };
    for (const Case& c : cases) {
        std::vector<ConflictRecord> conflicts = {conflict(c.local, c.remote, c.remote_id)};
        EXPECT_EQ(svc.resolve_conflicts(conflicts), c.resolved) << c.remote << " " << c.remote_id;
        // The record's resolved flag is set only when the conflict was resolved. The task's name
        // shows which side was written.
        EXPECT_EQ(conflicts[0].resolved, c.resolved == 1) << c.remote;
        EXPECT_EQ(data.get_tasks()[0]["name"].get<std::string>(), c.name) << c.remote << " " << c.remote_id;
        // Puts t1 back as "Reset" with status Pending before the next case, so each case starts
        // from the same row.
        data.upsert_task([] { json m = task_fields("Reset", "t1"); m["status"] = "Pending"; return m; }());
    }
    EXPECT_NE(log_text().find("Error resolving conflict c1: "), std::string::npos);
}

// ---------------------------------------------------------------- sending and two copies

TEST(SyncCopies, OperationsSentByOneCopyAreAppliedByTheOther) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(tt::test_dir() / "copy_a");
    fs::create_directories(tt::test_dir() / "copy_b");
    // Two databases in their own folders on one shared folder, as two installations would have.
    DataService data_a((tt::test_dir() / "copy_a" / "torva_planning.db").string());
    DataService data_b((tt::test_dir() / "copy_b" / "torva_planning.db").string());
    SyncService a(shared, data_a);
    SyncService b(shared, data_b);

    // Logging an operation only queues it: the sender's own database gets no task, as the check
    // after sending shows.
    a.log_operation("u1", "Task", "t1", "CREATE", task_fields("Cut"));
    a.log_operation("u1", "Material", "m1", "CREATE", {{"code", "M9"}, {"name", "Zinc"}});
    EXPECT_EQ(a.get_sync_status()["pending_operations"], 2);

    json sent = a.sync_with_shared_folder();
    EXPECT_EQ(sent["operations_sent"], 2);
    // A copy never applies its own files, so a round that sends two receives none.
    EXPECT_EQ(sent["operations_received"], 0);  // its own files are not applied by itself
    EXPECT_EQ(a.get_sync_status()["pending_operations"], 0);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(shared / "sync")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    // Files are named from the user, entity type and entity id, followed by a part the test does
    // not fix. Sorting puts Material before Task.
    EXPECT_TRUE(files[0].starts_with("u1_Material_m1_")) << files[0];
    EXPECT_TRUE(files[1].starts_with("u1_Task_t1_")) << files[1];
    SyncOperation task_op = parse_operation_file(tt::read_file(shared / "sync" / files[1]));
    // The file's id and its name agree, its checksum matches its data, and its stamp is a local
    // date-time.
    EXPECT_EQ(task_op.id + ".json", files[1]);
    EXPECT_EQ(task_op.checksum, operation_checksum(task_op.data));
    EXPECT_NO_THROW(parse_local_iso(task_op.timestamp));
    EXPECT_TRUE(data_a.get_tasks().empty());

    // The second copy takes in both files and sends nothing.
    json received = b.sync_with_shared_folder();
    EXPECT_EQ(received["operations_sent"], 0);
    EXPECT_EQ(received["operations_received"], 2);
    // The task keeps its id on the other copy, though its fields carry none.
    ASSERT_EQ(data_b.get_tasks().size(), 1u);
    EXPECT_EQ(data_b.get_tasks()[0]["id"], "t1");
    EXPECT_EQ(data_b.get_materials()[0]["code"], "M9");
    // Applied files stay in the folder for any further copies.
    EXPECT_TRUE(fs::exists(shared / "sync" / files[1]));

    // Further rounds on either copy do nothing: A never takes in its own files, and B knows both
    // ids.
    EXPECT_EQ(a.sync_with_shared_folder(), kZeroResult);
    EXPECT_EQ(b.sync_with_shared_folder(), kZeroResult);
    EXPECT_TRUE(data_a.get_tasks().empty());
}

TEST(SyncCopies, OperationIdsAlwaysNameAFileInTheSyncFolder) {
    const fs::path shared = tt::test_dir() / "shared";
    DataService data((tt::test_dir() / "torva_planning.db").string());
    SyncService svc(shared, data);
    // Entity ids with path separators, a newline and the empty id, and a user id with a slash. All
    // six must still be sent as files inside the sync folder.
    for (const char* id : {"../escaped", "a/b", "a\\b", "x\ny", "", "ok"})
        svc.log_operation("u/1", "Task", id, "CREATE", task_fields("T"));

    EXPECT_EQ(svc.sync_with_shared_folder()["operations_sent"], 6);
    std::set<std::string> entity_ids;
    for (const auto& e : fs::directory_iterator(shared / "sync")) {
        const std::string name = e.path().filename().string();
        // Every file name passes is_safe_operation_id and equals its operation's id plus ".json",
        // and the user id travels unchanged.
        EXPECT_TRUE(is_safe_operation_id(name)) << name;
        SyncOperation op = parse_operation_file(tt::read_file(e.path()));
        EXPECT_EQ(op.id + ".json", name);
        EXPECT_EQ(op.user_id, "u/1");
        entity_ids.insert(op.entity_id);
    }
    // The entity ids travel as they are; only the file names are made safe.
    EXPECT_EQ(entity_ids, (std::set<std::string>{"../escaped", "a/b", "a\\b", "x\ny", "", "ok"}));
    // No file was written beside the sync folder under a name taken from "../escaped".
    EXPECT_FALSE(fs::exists(shared / "escaped.json"));
    // None of the six failed to send.
    EXPECT_EQ(occurrences(log_text(), "Error sending operation "), 0u);
}

// ---------------------------------------------------------------- one copy's receive rules

TEST_F(Sync, OperationsAreTakenInByTimeStampNotByTheirNames) {
    // Listed by name, the DELETE comes first; made later, it is applied last.
    SyncOperation create = operation("z-create", "Task", "CREATE", task_fields("Weld", "t1"), "t1");
    // Named so that listing by name gives delete, update, create. Stamped so that time gives
    // create, update, delete. Only the time order leaves no task.
    SyncOperation update = operation("m-update", "Task", "UPDATE", task_fields("Weld 2", "t1"), "t1");
    SyncOperation remove = operation("a-delete", "Task", "DELETE", json::object(), "t1");
    // Data changed after the operation was built, so its checksum is computed again. Otherwise the
    // file would be refused as tampered.
    update.data["status"] = "Pending";
    update.checksum = operation_checksum(update.data);
    create.timestamp = "2025-03-01T10:00:00";
    // Half a second after the create and half a second before the delete.
    update.timestamp = "2025-03-01T10:00:00.5";
    remove.timestamp = "2025-03-01T10:00:01";
    for (const auto& op : {create, update, remove}) put(svc, op);
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 3);
    EXPECT_TRUE(data.get_tasks().empty());

    // An older change of another copy, arriving late, has no effect on a newer one held, and
    // is not counted: it changed nothing here.
    SyncOperation early = operation("b-early", "Task", "CREATE", task_fields("Back again", "t1"), "t1");
    // An hour before the create: older than the delete the copy already holds for t1.
    early.timestamp = "2025-03-01T09:00:00";
    put(svc, early);
    // Not counted as received, because it changed nothing. The journal still records it, which is
    // why received_count is 4, and the task stays deleted.
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 0);
    EXPECT_EQ(svc.journal().received_count(), 4);
    EXPECT_TRUE(data.get_tasks().empty());
    SyncOperation later = operation("c-later", "Task", "CREATE", task_fields("Made anew", "t1"), "t1");
    // Later than the delete, so this one makes t1 again.
    later.timestamp = "2025-03-01T11:00:00";
    put(svc, later);
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 1);
    ASSERT_EQ(data.get_tasks().size(), 1u);
    EXPECT_EQ(data.get_tasks()[0]["name"], "Made anew");
    // Once known, the file is not taken in again.
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 0);
}

TEST_F(Sync, AFileWhoseChecksumDoesNotMatchStaysAndIsReportedOnce) {
    SyncOperation op = operation("tampered", "Task", "CREATE", task_fields("Weld", "t1"), "t1");
    // The data is edited after the checksum was taken, so the file's checksum no longer matches
    // its data.
    op.data["name"] = "Changed on the way";
    put(svc, op);
    SyncOperation misnamed = operation("inside-name", "Task", "CREATE", task_fields("Other", "t2"), "t2");
    // The file name differs from the id inside it, which is refused.
    write_file(svc.sync_folder() / "file-name.json", operation_file_text(misnamed));
    // Three rounds and nothing applied. The log checks below show each refusal is written only
    // once across them.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 0);
    EXPECT_TRUE(fs::exists(svc.sync_folder() / "tampered.json"));
    EXPECT_TRUE(data.get_tasks().empty());
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "Error processing operation tampered.json: the checksum does not match the data"), 1u);
    EXPECT_EQ(occurrences(log, "Error processing operation file-name.json: the id differs from the file name"), 1u);
}

TEST_F(Sync, FilesGoOnlyOnceTheirTimeIsOverAndTheStatusShowsTheJournal) {
    SyncOperation old_op = operation("old", "Task", "CREATE", task_fields("Old", "t-old"), "t-old");
    SyncOperation recent = operation("recent", "Task", "CREATE", task_fields("Recent", "t-new"), "t-new");
    put(svc, old_op);
    put(svc, recent);
    // 31 days is past the 30-day limit and 29 is within it, so only old.json should go.
    backdate(svc.sync_folder() / "old.json", std::chrono::days(31));
    backdate(svc.sync_folder() / "recent.json", std::chrono::days(29));
    put(svc, operation("gone", "Task", "DELETE", json::object(), "t-gone"));
    // An operation file renamed to .processed and made 31 days old is also expected to be removed.
    fs::rename(svc.sync_folder() / "gone.json", svc.sync_folder() / "gone.processed");
    backdate(svc.sync_folder() / "gone.processed", std::chrono::days(31));
    // Old files that are no operation files are not this program's: they stay. Temporary
    // files of writes that never finished go once they are a day old.
    write_file(svc.sync_folder() / "old_settings.json", R"({"theme": "dark"})");
    backdate(svc.sync_folder() / "old_settings.json", std::chrono::days(40));
    // This copy's own temporary files (marked with its token) go once they are a day old; other
    // programs' and other copies' stay, however old.
    const std::string mark = "." + svc.journal().copy_token();
    // One unfinished temporary file of this copy in each of the sync folder, the conflicts folder
    // and the shared folder, each 25 hours old, so all three should be removed.
    const fs::path dead_temps[] = {svc.sync_folder() / (".u1_Task_t9_1700000000_ab12cd34" + mark + ".4242.7.tmp"),
                                   svc.conflicts_folder() / (".c1_ab12cd34" + mark + ".4242.8.tmp"),
                                   svc.shared_folder() / (".sync_lock" + mark + ".4242.9.tmp")};
    for (const fs::path& temp : dead_temps) {
        write_file(temp, "{\"id\": \"half");
        backdate(temp, std::chrono::hours(25));
    }
    // The same kind of name but just written, so it is under a day old and must stay.
    const fs::path young_temp = svc.sync_folder() / (".u1_Task_t9_1700000000_ab12cd34" + mark + ".4242.10.tmp");
    // Temporary files without this copy's token: one with no token at all, one in another
    // program's form, and one with a different token. They must stay however old.
    const fs::path foreign_temps[] = {svc.sync_folder() / ".notes.tmp", svc.shared_folder() / ".report.1234.5.tmp",
                                      svc.sync_folder() / ".u1_Task_t9_1700000000_ab12cd34.4242.7.tmp",
                                      svc.sync_folder() / ".u1_Task_t9_1700000000_ab12cd34.0badf00d.4242.7.tmp"};
    write_file(young_temp, "being written");
    for (const fs::path& temp : foreign_temps) {
        write_file(temp, "being written");
        backdate(temp, std::chrono::days(40));
    }
    // One local change waits, and no round has run yet, so last_sync is null.
    svc.log_operation("u1", "Task", "t-mine", "CREATE", task_fields("Mine"));
    EXPECT_EQ(svc.get_sync_status()["pending_operations"], 1);
    EXPECT_TRUE(svc.get_sync_status()["last_sync"].is_null());

    json result = svc.sync_with_shared_folder();
    EXPECT_EQ(result["operations_sent"], 1);
    EXPECT_EQ(result["operations_received"], 2);  // the old file is read before it goes
    EXPECT_FALSE(fs::exists(svc.sync_folder() / "old.json"));
    // The expired operation file and the old .processed file are removed. The recent file and the
    // other program's old JSON stay.
    EXPECT_FALSE(fs::exists(svc.sync_folder() / "gone.processed"));
    EXPECT_TRUE(fs::exists(svc.sync_folder() / "recent.json"));
    EXPECT_TRUE(fs::exists(svc.sync_folder() / "old_settings.json"));
    for (const fs::path& temp : dead_temps) EXPECT_FALSE(fs::exists(temp)) << temp;
    EXPECT_TRUE(fs::exists(young_temp));
    for (const fs::path& temp : foreign_temps) EXPECT_TRUE(fs::exists(temp)) << temp;
    // Two expired files (old.json and gone.processed) and three of this copy's temporary files
    // were removed.
    EXPECT_NE(log_text().find("Removed 2 expired operation files"), std::string::npos);
    EXPECT_NE(log_text().find("Removed 3 temporary files of unfinished writes"), std::string::npos);
    json status = svc.get_sync_status();
    EXPECT_EQ(status["pending_operations"], 0);
    // After a round, last_sync is a local date-time and nothing is pending.
    ASSERT_TRUE(status["last_sync"].is_string());
    EXPECT_NO_THROW(parse_local_iso(status["last_sync"].get<std::string>()));
}

TEST_F(Sync, ACopyWhoseClockRunsWeeksFastRemovesNoFileBeforeItsTime) {
    // The files' times come from the folder: they are held against the folder's clock.
    svc.set_clock([] { return std::chrono::system_clock::now() + std::chrono::days(40); });
    SyncOperation recent = operation("recent", "Task", "CREATE", task_fields("Recent", "t-new"), "t-new");
    SyncOperation old_op = operation("old", "Task", "CREATE", task_fields("Old", "t-old"), "t-old");
    put(svc, recent);
    put(svc, old_op);
    backdate(svc.sync_folder() / "old.json", std::chrono::days(31));
    // A temporary file of this copy, just written: by the fast clock it would be 40 days old, but
    // it must stay.
    const fs::path young_temp = svc.sync_folder() / (".x_Task_t9_1_ab12cd34." + svc.journal().copy_token() + ".1.2.tmp");
    write_file(young_temp, "being written");
    // Both are taken in. The 31-day file then goes and the new one stays, exactly as with a right
    // clock.
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 2);
    EXPECT_TRUE(fs::exists(svc.sync_folder() / "recent.json"));
    EXPECT_TRUE(fs::exists(young_temp));
    EXPECT_FALSE(fs::exists(svc.sync_folder() / "old.json"));
    // The service names its own clock as 40 days ahead.
    EXPECT_EQ(svc.health().notices, std::vector<std::string>{"this copy's clock is 40 days ahead"});
}

// ---------------------------------------------------------------- copies as real processes

namespace {

// One copy of the second shell in a process of its own (tests/support/sync_peer.cpp), with its
// own folder and database, on the shared folder.
class Peer {
public:
    // Creates the copy's folder and starts its process at once. The constructor returns only after
    // the process has answered "ready".
    Peer(fs::path dir, fs::path shared, std::string user, std::string db = "copy.db")
        : dir_(std::move(dir)), shared_(std::move(shared)), user_(std::move(user)), db_(std::move(db)) {
        fs::create_directories(dir_);
        start();
    }
    // Kills a process still running, so a failed test leaves no peer behind. One that quit or was
    // killed already is left alone.
    ~Peer() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }

    void start() {
        // A new QProcess each time, so start() also restarts a copy that was killed or quit.
        process_ = std::make_unique<QProcess>();
        // Its working directory is the copy's folder, so a relative database name and the "logs"
        // folder read by log_lines land there.
        process_->setWorkingDirectory(QString::fromStdString(dir_.string()));
        process_->start(QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_sync_peer").string()),
                        {QString::fromStdString(db_), QString::fromStdString(shared_.string()), QString::fromStdString(user_)});
        ASSERT_TRUE(process_->waitForStarted(10000));
        // Every start waits for the peer's "ready" answer before any command is sent.
        ASSERT_EQ(answer(), "ready");
    }
    std::string ask(const std::string& command) {
        // One command per line, answered by one line that begins with "> ".
        process_->write((command + "\n").c_str());
        process_->waitForBytesWritten(10000);
        return answer();
    }
    json ask_json(const std::string& command) {
        std::string text = ask(command);
        // Parses without exceptions: an answer that is not JSON becomes a discarded value. sync()
        // then reports the failure instead of throwing in the middle of a test.
        return json::parse(text, nullptr, false);
    }
    json sync() {
        json result = ask_json("sync");
        // Each successful round must report no errors. A held-off round still counts as
        // successful.
        EXPECT_TRUE(result.is_object() && result["errors"].empty()) << user_ << ": " << result.dump();
        // Adds up what this copy took in, so a test can compare the total with the journal's
        // received count.
        if (result.is_object()) received_ += result["operations_received"].get<int>();
        return result;
    }
    // Sends a command that ends the process; its exit code.
    int ask_to_die(const std::string& command) {
        process_->write((command + "\n").c_str());
        process_->waitForBytesWritten(10000);
        // The process is expected to end by itself within 30 seconds, and its exit code is
        // returned. The tests expect 9 from the commands that kill a peer.
        EXPECT_TRUE(process_->waitForFinished(30000)) << command;
        return process_->exitCode();
    }
    // Ends the process the usual way: it answers "bye" and exits.
    void quit() {
        EXPECT_EQ(ask("quit"), "bye");
        EXPECT_TRUE(process_->waitForFinished(10000));
    }
    // Ends the process at once (SIGKILL), as kill -9 does.
    void kill() {
        // Gives the copy no chance to release its lock or finish a write, which is what the crash
        // tests need.
        process_->kill();
        EXPECT_TRUE(process_->waitForFinished(10000));
    }
    // Sends a command that may end the process (exit 9); its answer, or none when it ended.
    std::optional<std::string> ask_or_die(const std::string& command) {
        process_->write((command + "\n").c_str());
        process_->waitForBytesWritten(10000);
        // Returns the answer if the process kept running. If the armed kill fired first, it must
        // have ended with exit code 9.
        std::optional<std::string> line = next_answer();
        if (!line) {
            EXPECT_TRUE(process_->state() == QProcess::NotRunning || process_->waitForFinished(30000)) << command;
            EXPECT_EQ(process_->exitCode(), 9) << user_ << ": " << command;
        }
        return line;
    }
    // The operations this copy has taken in over all its synchronisations.
    int received() const { return received_; }
    // The record lines of this copy's log that contain the text.
    std::size_t log_lines(const std::string& text) const {
        std::size_t n = 0;
        std::istringstream in(tt::read_file(dir_ / "logs" / "torva.log"));
        // Counts only lines containing " | ", the record lines of the log, so a text met elsewhere
        // in the file is not counted.
        for (std::string line; std::getline(in, line);) n += line.find(" | ") != std::string::npos && line.find(text) != std::string::npos;
        return n;
    }

private:
    // The next answer line ("> ..."); log lines between are passed over. None when the process
    // ended first.
    std::optional<std::string> next_answer() {
        // One minute for an answer. Without an answer, a stuck peer fails the test instead of
        // hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // With no whole line to read, a process that has ended gives no answer. A running one
            // is given another 100 ms.
            if (!process_->canReadLine()) {
                if (process_->state() == QProcess::NotRunning) return std::nullopt;
                process_->waitForReadyRead(100);
                continue;
            }
            std::string line = QString::fromUtf8(process_->readLine()).trimmed().toStdString();
            // Lines without the "> " prefix are the peer's log output and are skipped.
            if (line.rfind("> ", 0) == 0) return line.substr(2);
        }
        ADD_FAILURE() << user_ << " gave no answer within a minute";
        return std::nullopt;
    }
    std::string answer() {
        // A missing answer is a test failure, reported with what the process wrote to its error
        // output, and an empty string is returned.
        if (std::optional<std::string> line = next_answer()) return *line;
        ADD_FAILURE() << user_ << " gave no answer: " << process_->readAllStandardError().toStdString();
        return {};
    }

    fs::path dir_;
    fs::path shared_;
    std::string user_;
    std::string db_;
    std::unique_ptr<QProcess> process_;
    // Grows with each sync() answer, including rounds before a restart, since the Peer object
    // outlives the process.
    int received_ = 0;
};

std::size_t operation_files(const fs::path& shared) {
    std::size_t n = 0;
    // Counts only .json entries in the sync folder, so each counted file is one sent operation.
    for (const auto& e : fs::directory_iterator(shared / "sync")) n += e.path().extension() == ".json";
    return n;
}

}  // namespace

TEST(SyncProcesses, ThreeCopiesEndWithTheSameTasksEachChangeTakenInOnce) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    Peer c(tt::test_dir() / "c", shared, "uc");
    // Runs n rounds; in each round every copy listed synchronises once, in the order given.
    auto rounds = [](std::initializer_list<Peer*> peers, int n) {
        for (int i = 0; i < n; ++i)
            for (Peer* p : peers) p->sync();
    };

    a.ask("create a1 A1");
    a.ask("create a2 A2");
    b.ask("create b1 B1");
    c.ask("create c1 C1");
    // Two rounds are enough for each copy's creates to reach the other two.
    rounds({&a, &b, &c}, 2);
    for (Peer* p : {&a, &b, &c}) EXPECT_EQ(p->ask_json("tasks").size(), 4u);

    // C is away for several rounds; the others go on.
    c.quit();
    a.ask("update b1 B1-by-A");
    EXPECT_EQ(a.ask("delete a2"), "true");
    b.ask("update a1 A1-by-B");
    b.ask("create b2 B2");
    a.ask("create a4 A4");
    a.ask("delete a4");
    // Three rounds of A and B while C is away. These changes must reach C when it returns.
    rounds({&a, &b}, 3);

    // B is killed while sending, once its second file is in place, and started again.
    b.ask("create b3 B3");
    b.ask("update b2 B2-2");
    b.ask("delete c1");
    // Arms B to end with exit code 9 once its second file is in the folder, before its round
    // finishes.
    EXPECT_EQ(b.ask("die-after-sending 2"), "ok");
    EXPECT_EQ(b.ask_to_die("sync"), 9);
    // Its folder lock stays behind and holds every copy off until it is five minutes old.
    EXPECT_EQ(a.sync(), kZeroResult);
    // A has seen it unchanged for five minutes: it is stale, and A's round takes in the two
    // files B put in place; B sends them again under the same ids.
    EXPECT_EQ(a.ask("lock-wait 300"), "ok");
    // Only after the moved lock clock shows five minutes does A break the lock. It then takes in
    // the two files B placed before it died.
    EXPECT_EQ(a.sync()["operations_received"], 2);
    b.start();
    // B restarted still has all three changes pending: the two files it placed count as sent only
    // once B finishes a round.
    EXPECT_EQ(b.ask_json("journal")["pending"], 3);
    // All three are sent again. The two files already placed keep their ids, so no operation ends
    // up in the folder twice.
    EXPECT_EQ(b.sync()["operations_sent"], 3);
    rounds({&a, &b}, 2);

    // A is killed right after a change: the change comes back with its operation.
    EXPECT_EQ(a.ask_to_die("die-after-create a3 A3"), 9);
    a.start();
    // The task A created before it was killed came back with its operation still pending.
    EXPECT_EQ(a.ask_json("journal")["pending"], 1);
    rounds({&a, &b}, 1);

    // C comes back and finds everything sent meanwhile.
    c.start();
    // C starts first in this round and must take in everything sent while it was away.
    rounds({&c, &a, &b}, 2);

    // a2 and a4 were deleted and c1 was deleted by B. The other tasks carry the last name they
    // were given.
    const json expected = json::parse(R"([
        {"id": "a1", "name": "A1-by-B", "status": "Pending", "description": "made by a copy"},
        {"id": "a3", "name": "A3", "status": "Pending", "description": "made by a copy"},
        {"id": "b1", "name": "B1-by-A", "status": "Pending", "description": "made by a copy"},
        {"id": "b2", "name": "B2-2", "status": "Pending", "description": "made by a copy"},
        {"id": "b3", "name": "B3", "status": "Pending", "description": "made by a copy"}])");
    for (Peer* p : {&a, &b, &c}) EXPECT_EQ(p->ask_json("tasks"), expected);

    // One file per operation made (none sent twice under two ids), and each copy took in every
    // operation of the others exactly once.
    long long made = 0;
    std::vector<json> journals;
    for (Peer* p : {&a, &b, &c}) {
        journals.push_back(p->ask_json("journal"));
        made += journals.back()["own"].get<long long>();
        EXPECT_EQ(journals.back()["pending"], 0);
    }
    // Fourteen operations in all. A made 7: creates of a1, a2, a4 and a3, the update of b1, and
    // the deletes of a2 and a4. B made 6: creates of b1, b2 and b3, the updates of a1 and b2, and
    // the delete of c1. C made 1: the create of c1.
    EXPECT_EQ(made, 14);
    // One file per operation means no operation was sent twice under two ids.
    EXPECT_EQ(operation_files(shared), static_cast<std::size_t>(made));
    const Peer* peers[] = {&a, &b, &c};
    for (std::size_t i = 0; i < 3; ++i) {
        const long long others = made - journals[i]["own"].get<long long>();
        // Each copy took in exactly the operations of the other two, once, by its journal and by
        // the sum of its rounds.
        EXPECT_EQ(journals[i]["received"], others) << i;
        EXPECT_EQ(peers[i]->received(), others) << i;
    }
    // No round here met a conflict, so the conflicts folder is empty or missing.
    EXPECT_EQ(fs::exists(shared / "conflicts") ? std::distance(fs::directory_iterator(shared / "conflicts"), {}) : 0, 0);
}

TEST(SyncProcesses, ChangesOfOneTaskOnTwoCopiesGoToTheLaterAndATieToTheLaterIdOnBoth) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    // Sets the peer's clock to a fixed time on one day, so the stamps of the two copies can be
    // placed exactly.
    auto at = [](Peer& p, const std::string& time) { EXPECT_EQ(p.ask("clock 2025-03-01T" + time), "ok"); };
    auto name_on = [](Peer& p) {
        json tasks = p.ask_json("tasks");
        return tasks.empty() ? std::string("(none)") : tasks[0]["name"].get<std::string>();
    };
    // A, then B, then A again. A's conflicts are added over both of its rounds; B must resolve
    // each conflict it detects.
    auto round = [&](int conflicts_a, int conflicts_b) {
        json ra = a.sync();
        json rb = b.sync();
        json ra2 = a.sync();
        EXPECT_EQ(ra["conflicts_detected"].get<int>() + ra2["conflicts_detected"].get<int>(), conflicts_a);
        EXPECT_EQ(rb["conflicts_detected"], conflicts_b);
        EXPECT_EQ(rb["conflicts_resolved"], conflicts_b);
    };

    at(a, "10:00:00");
    a.ask("create t1 Start");
    a.sync();
    b.sync();
    ASSERT_EQ(name_on(b), "Start");

    // The later change wins on both copies, whichever synchronises first.
    at(a, "10:00:02");
    a.ask("update t1 A-later");
    at(b, "10:00:01");
    b.ask("update t1 B-earlier");
    round(1, 1);
    EXPECT_EQ(name_on(a), "A-later");
    EXPECT_EQ(name_on(b), "A-later");

    // The same time stamp: the operation whose id sorts later wins on both copies (B's here,
    // "ub_..." after "ua_..."). Only B meets a change of its own not yet sent.
    at(a, "10:00:05");
    a.ask("update t1 A-tie");
    at(b, "10:00:05");
    b.ask("update t1 B-tie");
    round(0, 1);
    EXPECT_EQ(name_on(a), "B-tie");
    EXPECT_EQ(name_on(b), "B-tie");

    // A deletion later than the other copy's change: the task stays gone on both.
    at(b, "10:00:06");
    b.ask("update t1 B-before-delete");
    at(a, "10:00:07");
    EXPECT_EQ(a.ask("delete t1"), "true");
    round(1, 1);
    a.sync();
    b.sync();
    EXPECT_EQ(name_on(a), "(none)");
    EXPECT_EQ(name_on(b), "(none)");

    // Every conflict is written to the conflicts folder, which the status counts.
    EXPECT_EQ(a.ask_json("status")["conflicts_count"], 5);
    std::map<std::string, int> types;
    for (const auto& e : fs::directory_iterator(shared / "conflicts")) {
        json conflict = json::parse(tt::read_file(e.path()));
        std::vector<std::string> keys;
        for (const auto& [key, value] : conflict.items()) keys.push_back(key);
        // Each conflict file has exactly these keys, in this order.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "entity_type", "entity_id", "local_operation",
                                                  "remote_operation", "conflict_type", "created_at", "resolved"}));
        EXPECT_EQ(conflict["entity_id"], "t1");
        EXPECT_EQ(conflict["resolved"], true);
        // A conflict file's name begins with the remote operation's id and an underscore, and its
        // id is the file name without ".json".
        EXPECT_TRUE(e.path().filename().string().starts_with(conflict["remote_operation"]["id"].get<std::string>() + "_"))
            << e.path();
        EXPECT_EQ(conflict["id"].get<std::string>() + ".json", e.path().filename().string());
        ++types[conflict["conflict_type"].get<std::string>()];
    }
    // Each round: the copy whose own change was older and not yet seen, the copy whose own
    // change was later; the tie on the copy whose change waited to be sent.
    EXPECT_EQ(types, (std::map<std::string, int>{{"later_local_change", 2}, {"pending_local_change", 2}, {"same_time", 1}}));
}

// ---------------------------------------------------------------- a folder other people write to

namespace {

// Each file of a folder with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& dir) {
    // Keyed by file name, with each file's bytes and modification time. Comparing two snapshots
    // shows that nothing in the folder was written, touched, added or removed.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = {tt::read_file(e.path()), fs::last_write_time(e.path())};
    return out;
}

// A local date-time `ahead` of this machine's clock, as copies stamp their operations.
std::string stamp_ahead(std::chrono::microseconds ahead) { return format_local_iso(local_now() + ahead); }

// Writes an operation file into the sync folder as a copy named `user` would.
SyncOperation put_remote(const fs::path& shared, SyncOperation op) {
    // Takes the checksum of the data as it is now, so callers may edit data after operation() and
    // still write a file whose checksum matches.
    op.checksum = operation_checksum(op.data);
    write_file(shared / "sync" / (op.id + ".json"), operation_file_text(op));
    return op;
}

// An operation id as a copy sends it: "{head}_{seconds since the epoch now}_{tail}".
std::string sent_id(const std::string& head, const std::string& tail) {
    // Uses the real system clock, so the seconds in the id match when the file is written.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return head + "_" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "_" + tail;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted, so tests can compare listings and pick files by position.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SyncProcesses, ALinkWhereTheCopysFoldersOrFilesBelongRefusesTheFolderAndLeavesWhatItPointsTo) {
    enum Kind { FOLDER_LINK, FILE_LINK, FOLDER };
    struct Case {
        const char* path;
        Kind kind;
    };
    // The two folders replaced by links to a folder elsewhere, the lock and probe names made links
    // to a file, and the probe name taken by a directory. Each of these must make the copy refuse
    // the shared folder.
    const Case cases[] = {{"sync", FOLDER_LINK},
                          {"conflicts", FOLDER_LINK},
                          {".sync_lock", FILE_LINK},
                          {".sync_test", FILE_LINK},
                          {".sync_test", FOLDER}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case has its own shared folder, its own outside folder and its own copy, so one
        // case's files cannot affect the next.
        const fs::path base = tt::test_dir() / ("case" + std::to_string(n++));
        const fs::path shared = base / "shared";
        const fs::path elsewhere = base / "elsewhere";
        fs::create_directories(shared / "sync");
        fs::create_directories(shared / "conflicts");
        fs::create_directories(elsewhere);
        // Another program's files, one of them 40 days old, and an old operation file.
        write_file(elsewhere / "old_settings.json", R"({"theme": "dark"})");
        backdate(elsewhere / "old_settings.json", std::chrono::days(40) + std::chrono::minutes(0));
        write_file(elsewhere / "report_scheduler.json", R"({"jobs": []})");
        SyncOperation outside = operation("ux_Task_t-out_1700000000_0badf00d", "Task", "CREATE",
                                          task_fields("Outside", "t-out"), "t-out");
        write_file(elsewhere / (outside.id + ".json"), operation_file_text(outside));
        backdate(elsewhere / (outside.id + ".json"), std::chrono::days(40) + std::chrono::minutes(0));
        const auto before = snapshot(elsewhere);

        const fs::path link = shared / c.path;
        // Only the two folders are put back as real folders afterwards. A lock or probe name is
        // simply left free.
        const bool own_folder = std::string(c.path) == "sync" || std::string(c.path) == "conflicts";
        if (c.kind == FOLDER_LINK) {
            fs::remove_all(link);
            fs::create_directory_symlink(elsewhere, link);
        } else if (c.kind == FILE_LINK) {
            fs::create_symlink(elsewhere / "report_scheduler.json", link);
        } else {
            fs::create_directory(link);
        }
        // Started with the link in place.
        Peer a(base / "a", shared, "ua");
        a.ask("create t1 Mine");
        // A later change of another copy, whose conflict with the pending one would be written
        // under the name of another program's file.
        if (std::string(c.path) != "sync") {
            SyncOperation remote = operation("report_scheduler", "Task", "UPDATE", task_fields("Theirs", "t1"), "t1");
            remote.data["status"] = "Pending";
            remote.timestamp = stamp_ahead(std::chrono::hours(1));
            put_remote(shared, remote);
        }

        // The refusal names the path: "is a link" for the links, "is not a file" for the
        // directory.
        const std::string refusal = (shared / c.path).string() + (c.kind == FOLDER ? " is not a file" : " is a link");
        // Two rounds, each with exactly one error naming the refusal, and nothing sent or received
        // in either.
        for (int round = 0; round < 2; ++round) {
            json result = a.ask_json("sync");
            EXPECT_EQ(result["operations_sent"], 0);
            EXPECT_EQ(result["operations_received"], 0);
            ASSERT_EQ(result["errors"].size(), 1u) << result.dump();
            EXPECT_NE(result["errors"][0].get<std::string>().find("Shared folder refused: " + refusal), std::string::npos);
        }
        // The header names it, and the change that waits.
        EXPECT_EQ(a.ask_json("health"), (json{{"state", "refused"},
                                              {"message", refusal},
                                              {"notices", {"1 change waits"}},
                                              {"conflict_files", 0}}));
        // Refused in both rounds but logged only once.
        EXPECT_EQ(a.log_lines("Shared folder refused: " + refusal), 1u);
        // Not even counted through the link.
        EXPECT_EQ(a.ask_json("status")["conflicts_count"], 0);
        // The outside folder is byte for byte and time for time as it was, so nothing was read
        // through the links and removed, moved or written.
        EXPECT_EQ(snapshot(elsewhere), before);
        EXPECT_TRUE(c.kind == FOLDER ? fs::is_directory(fs::symlink_status(link)) : fs::is_symlink(link));
        EXPECT_EQ(a.ask_json("tasks").size(), 1u);
        EXPECT_EQ(a.ask_json("journal")["pending"], 1);

        // With a folder of its own in its place the copy synchronises again.
        fs::remove(link);
        if (own_folder) fs::create_directory(link);
        json result = a.sync();
        EXPECT_EQ(result["operations_sent"], 1);
        // Sync as the link gives no conflict, since no remote operation was placed in that case.
        // Every other case gives the single conflict with report_scheduler.
        EXPECT_EQ(result["conflicts_detected"], std::string(c.path) == "sync" ? 0 : 1);
        EXPECT_EQ(a.ask_json("health"), (json{{"state", "ok"},
                                              {"message", ""},
                                              {"notices", json::array()},
                                              {"conflict_files", std::string(c.path) == "sync" ? 0 : 1}}));
        if (std::string(c.path) != "sync") {
            const std::vector<std::string> conflicts = names_in(shared / "conflicts");
            ASSERT_EQ(conflicts.size(), 1u);
            EXPECT_TRUE(conflicts[0].starts_with("report_scheduler_")) << conflicts[0];
            EXPECT_EQ(a.ask_json("tasks")[0]["name"], "Theirs");
        }
        EXPECT_EQ(snapshot(elsewhere), before);
        a.quit();
    }
}

TEST(SyncProcesses, ReceivedValuesOutsideTheRecordsFormsAreRefusedWholeOnEveryCopyAndLoggedOnce) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    // T0 exists on both copies before the hostile operations. Those stamped ahead of it could
    // overwrite it if they were let through.
    a.ask("create T0 Newer");
    a.sync();
    b.sync();
    const json tasks_before = a.ask_json("tasks");
    ASSERT_EQ(b.ask_json("tasks"), tasks_before);

    // Operations of a third copy, each wrong in one way.
    auto task = [](const std::string& id) {
        json t = task_fields("Hostile", id);
        t["status"] = "Pending";
        return t;
    };
    struct Case {
        const char* what;
        std::string entity_id;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"name-number", "H1", [](json& t) { t["name"] = 123; }},
        {"progress-text", "H2", [](json& t) { t["progress"] = "abc"; }},
        {"progress-over", "H3", [](json& t) { t["progress"] = 101; }},
        {"progress-below", "H4", [](json& t) { t["progress"] = -1; }},
        {"status-bogus", "H5", [](json& t) { t["status"] = "Bogus"; }},
        {"priority-bogus", "H6", [](json& t) { t["priority"] = "Urgent"; }},
        {"start-word", "H7", [](json& t) { t["start_date"] = "yesterday"; }},
        {"end-number", "H8", [](json& t) { t["end_date"] = 20250301; }},
        {"worker-list", "H9", [](json& t) { t["worker"] = json::array({"Ana"}); }},
        {"machine-missing", "H10", [](json& t) { t.erase("machine"); }},
        {"dependency-number", "H11", [](json& t) { t["dependencies"] = json::array({7}); }},
        {"no-entity-id", "", [](json& t) { t["id"] = "T0"; }},
        {"other-row", "T0", [](json& t) { t["id"] = "ZON"; }},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        // The id is removed so each case sets or omits it itself. "no-entity-id" names T0 in its
        // data but no entity id. "other-row" names ZON in its data under the entity id T0.
        json data = task(c.entity_id.empty() ? "T0" : c.entity_id);
        data.erase("id");
        c.change(data);
        SyncOperation op = operation(std::string("ux_") + c.what, "Task", "UPDATE", data, c.entity_id);
        // All stamped a second ahead, newer than T0's change and so able to win if accepted. The
        // case without an entity id is given an old stamp instead.
        op.timestamp = c.entity_id.empty() ? "2000-01-01T00:00:00" : stamp_ahead(std::chrono::seconds(1));
        put_remote(shared, op);
        files.push_back(op.id + ".json");
    }
    // A sound one among them is applied.
    SyncOperation sound = operation("ux_sound", "Task", "CREATE", task("S1"), "S1");
    sound.timestamp = stamp_ahead(std::chrono::seconds(1));
    put_remote(shared, sound);

    for (Peer* p : {&a, &b}) {
        json first = p->sync();
        // One received and thirteen refused on each copy. A second round reads none of them again
        // and makes no conflicts, since refused files never reach conflict handling or applying.
        EXPECT_EQ(first["operations_received"], 1);
        EXPECT_EQ(first["operations_refused"], static_cast<int>(std::size(cases)));
        json second = p->sync();
        EXPECT_EQ(second["operations_received"], 0);
        EXPECT_EQ(second["operations_refused"], 0);
        EXPECT_EQ(second["conflicts_detected"], 0);
        for (const std::string& file : files) EXPECT_EQ(p->log_lines("Error processing operation " + file + ": "), 1u) << file;
        EXPECT_EQ(p->log_lines("Error resolving conflict"), 0u);
        EXPECT_EQ(p->log_lines("Error applying"), 0u);
    }
    // T0 keeps its newer change, ZON and the hostile tasks were never made, on both copies.
    json expected = tasks_before;
    // The expected rows are the earlier ones with S1 first. T0 is unchanged, and neither ZON nor
    // any H task exists.
    expected.insert(expected.begin(),
                    json{{"id", "S1"}, {"name", "Hostile"}, {"status", "Pending"}, {"description", "from another copy"}});
    EXPECT_EQ(a.ask_json("tasks"), expected);
    EXPECT_EQ(b.ask_json("tasks"), expected);
    EXPECT_EQ(a.log_lines("Error processing operation ux_other-row.json: the data's id \"ZON\" differs from the entity id \"T0\""), 1u);
    EXPECT_EQ(a.log_lines("Error processing operation ux_status-bogus.json: \"status\" must be one of Pending"), 1u);
    EXPECT_EQ(a.log_lines("Error processing operation ux_no-entity-id.json: the entity id is missing"), 1u);
}

TEST(SyncProcesses, ACopyWhoseClockIsADayOffIsTakenInTheLaterEditWinsAndEveryCopyNamesTheClock) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    auto both = [&] {
        // A, B, A: B's changes reach A in the same call, and no round may refuse or hold back an
        // operation.
        for (Peer* p : {&a, &b, &a}) {
            json r = p->sync();
            EXPECT_EQ(r["operations_refused"], 0);
            EXPECT_EQ(r["operations_waiting"], 0);
        }
    };
    auto notices = [](Peer& p) { return p.ask_json("health")["notices"]; };
    auto names = [](Peer& p) {
        std::map<std::string, std::string> out;
        for (const json& t : p.ask_json("tasks")) out[t["id"].get<std::string>()] = t["name"].get<std::string>();
        return out;
    };
    a.ask("create Y Y0");
    both();

    // A's clock 25 h ahead: its changes are taken in, and both copies say whose clock is off.
    ASSERT_EQ(a.ask("clock-offset 90000"), "ok");
    a.ask("create X X-by-A");
    a.ask("update Y Y-by-A");
    both();
    EXPECT_EQ(notices(a), json::array({"this copy's clock is 25 h ahead"}));
    EXPECT_EQ(notices(b), json::array({"ua's clock is 25 h ahead"}));
    // B's change made after it received A's is the later one, on both copies.
    b.ask("update Y Y-by-B");
    both();
    // X carries A's name. Y carries B's later update, which was made after B received A's 25
    // h-ahead change and still wins.
    EXPECT_EQ(names(a), (std::map<std::string, std::string>{{"X", "X-by-A"}, {"Y", "Y-by-B"}}));
    EXPECT_EQ(names(b), names(a));

    // 25 h behind: A still takes in B's changes, and its own later ones win.
    ASSERT_EQ(a.ask("clock-offset -90000"), "ok");
    b.ask("create Z Z-by-B");
    both();
    a.ask("update X X-by-A-behind");
    a.ask("update Z Z-by-A-behind");
    both();
    EXPECT_EQ(notices(a), json::array({"this copy's clock is 25 h behind"}));
    EXPECT_EQ(notices(b), json::array({"ua's clock is 25 h behind"}));
    b.ask("update X X-by-B");
    both();

    // Put right again: A's next change still follows every stamp it knows, and nothing is
    // named any more.
    ASSERT_EQ(a.ask("clock now"), "ok");
    a.ask("update Y Y-by-A-again");
    both();
    // X goes to B's last update, Y to A's last, and Z to A's update made while its clock was
    // behind.
    const std::map<std::string, std::string> expected = {{"X", "X-by-B"}, {"Y", "Y-by-A-again"}, {"Z", "Z-by-A-behind"}};
    EXPECT_EQ(names(a), expected);
    EXPECT_EQ(names(b), expected);
    EXPECT_EQ(notices(a), json::array());
    EXPECT_EQ(notices(b), json::array());
    // Every change reached the other copy, none was refused or waits.
    const json ja = a.ask_json("journal");
    const json jb = b.ask_json("journal");
    EXPECT_EQ(ja["pending"], 0);
    EXPECT_EQ(jb["pending"], 0);
    // Each copy received exactly what the other made, with nothing pending.
    EXPECT_EQ(ja["received"], jb["own"]);
    EXPECT_EQ(jb["received"], ja["own"]);
    for (Peer* p : {&a, &b}) {
        EXPECT_EQ(p->log_lines("Error processing operation"), 0u);
        // No file was refused, and none held back for its stamp.
        EXPECT_EQ(p->log_lines(" waits: "), 0u);
    }
}

TEST(SyncProcesses, AStampBeyondTheBoundWaitsIsReadAgainEachRoundAndIsTakenInOnceItsTimeHasCome) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    // A corrupt stamp from a copy whose clock is right (its id says so).
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The id's seconds are the real time now, while the stamp is the largest the format allows, so
    // only the stamp is beyond the bound.
    SyncOperation far = operation("ux_Task_FUT_" + std::to_string(now_seconds) + "_0000far0", "Task", "CREATE",
                                  task_fields("From the end of time", "FUT"), "FUT");
    far.user_id = "ux";
    far.timestamp = "9999-12-31T23:59:59.999999";
    put_remote(shared, far);
    // A copy whose clock runs 40 days fast.
    Peer c(tt::test_dir() / "c", shared, "uc");
    // 40 days fast: C's stamps lie more than 30 days ahead of B's clock.
    ASSERT_EQ(c.ask("clock-offset " + std::to_string(40 * 86400)), "ok");
    c.ask("create FAST Fast-clock");
    c.sync();

    // In each of three rounds both operations wait: neither taken in nor refused. B logs the far
    // stamp once and names both senders.
    for (int round = 0; round < 3; ++round) {
        json result = b.sync();
        EXPECT_EQ(result["operations_received"], 0);
        EXPECT_EQ(result["operations_refused"], 0);
        EXPECT_EQ(result["operations_waiting"], 2);
    }
    EXPECT_EQ(b.ask_json("health")["notices"],
              json::array({"uc's clock is 40 days ahead; its changes wait",
                           "1 change from ux waits (stamped more than 30 days ahead)"}));
    EXPECT_EQ(b.log_lines("Operation " + far.id + ".json waits: the time stamp \"9999-12-31T23:59:59.999999\" lies "
                          "more than 30 days ahead of the clocks here"),
              1u);
    EXPECT_EQ(b.log_lines("Error processing operation"), 0u);

    // Eleven days on (B's clock moved on), C's change is within the bound: the running copy
    // takes it in at its next round. The corrupt one still waits.
    ASSERT_EQ(b.ask("clock-offset " + std::to_string(11 * 86400)), "ok");
    // Now 11 days ahead, B sees C's stamp 29 days ahead, within the 30-day bound. One is received
    // and the far stamp still waits.
    json result = b.sync();
    EXPECT_EQ(result["operations_received"], 1);
    EXPECT_EQ(result["operations_waiting"], 1);
    ASSERT_EQ(b.ask_json("tasks").size(), 1u);
    EXPECT_EQ(b.ask_json("tasks")[0]["name"], "Fast-clock");

    // A change made after it follows it, and reaches the fast copy.
    b.ask("update FAST Fast-2");
    b.sync();
    c.sync();
    EXPECT_EQ(c.ask_json("tasks")[0]["name"], "Fast-2");
}

TEST(SyncProcesses, ACopyWhoseChangesAreStampedBeyondTheBoundSaysSoAlsoOnceItsClockIsSetRight) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    Peer c(tt::test_dir() / "c", shared, "uc");
    auto notices = [](Peer& p) { return p.ask_json("health")["notices"]; };
    // 25 h ahead is within the bound: nothing waits.
    ASSERT_EQ(c.ask("clock-offset 90000"), "ok");
    c.ask("create NEAR Near");
    c.sync();
    EXPECT_EQ(notices(c), json::array({"this copy's clock is 25 h ahead"}));
    EXPECT_EQ(b.sync()["operations_received"], 1);

    // 40 days ahead: the change is stamped beyond the bound and C itself says so.
    ASSERT_EQ(c.ask("clock-offset " + std::to_string(40 * 86400)), "ok");
    c.ask("create FAR Far");
    c.sync();
    EXPECT_EQ(notices(c), json::array({"this copy's clock is 40 days ahead",
                                       "1 change from this copy waits (stamped more than 30 days ahead)"}));
    // Set right, its next changes still follow the stamps it made, and wait as well.
    ASSERT_EQ(c.ask("clock now"), "ok");
    c.ask("update NEAR Near-2");
    c.sync();
    // Two of C's changes are now stamped beyond the bound: FAR, and the update made after C's
    // clock was set back.
    EXPECT_EQ(notices(c), json::array({"2 changes from this copy wait (stamped more than 30 days ahead)"}));
    json result = b.sync();
    EXPECT_EQ(result["operations_received"], 0);
    // B holds both back: none received, two waiting.
    EXPECT_EQ(result["operations_waiting"], 2);
}

TEST(SyncProcesses, ALockIsStaleOnlyOnceSeenUnchangedForFiveMinutesWhateverTheClocksSay) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer holder(tt::test_dir() / "holder", shared, "uh");
    Peer slow(tt::test_dir() / "slow", shared, "us");
    Peer fast(tt::test_dir() / "fast", shared, "uf");
    // One copy's clock 180 seconds slow, another's 360 seconds fast. Neither difference may change
    // when the lock counts as stale.
    ASSERT_EQ(slow.ask("clock-offset -180"), "ok");
    ASSERT_EQ(fast.ask("clock-offset 360"), "ok");
    const fs::path lock = shared / ".sync_lock";

    EXPECT_EQ(holder.ask("hold-lock"), "true");
    // The held lock's text, to check below that no waiting copy rewrote or replaced it.
    const std::string held = tt::read_file(lock);
    // Whatever time the lock's file shows, a live lock holds every copy off.
    for (auto shift : {std::chrono::minutes(0), std::chrono::minutes(-10), std::chrono::minutes(10)}) {
        fs::last_write_time(lock, fs::file_time_type::clock::now() + shift);
        for (Peer* p : {&slow, &fast}) {
            EXPECT_EQ(p->sync(), kZeroResult);
            EXPECT_EQ(p->ask_json("health")["state"], "held_off");
        }
    }
    // Four minutes unchanged, then the holder renews it: the waiting starts again.
    for (Peer* p : {&slow, &fast}) EXPECT_EQ(p->ask("lock-wait 240"), "ok");
    fs::last_write_time(lock, fs::file_time_type::clock::now());
    for (Peer* p : {&slow, &fast}) EXPECT_EQ(p->sync(), kZeroResult);
    for (Peer* p : {&slow, &fast}) EXPECT_EQ(p->ask("lock-wait 240"), "ok");
    for (Peer* p : {&slow, &fast}) EXPECT_EQ(p->sync(), kZeroResult);
    EXPECT_EQ(tt::read_file(lock), held);
    for (Peer* p : {&slow, &fast}) EXPECT_EQ(p->log_lines("Removed stale sync lock"), 0u);

    // Five minutes unchanged: stale, whoever left it.
    EXPECT_EQ(slow.ask("lock-wait 60"), "ok");
    slow.ask("create t1 One");
    EXPECT_EQ(slow.sync()["operations_sent"], 1);
    EXPECT_EQ(slow.log_lines("Removed stale sync lock"), 1u);
    EXPECT_FALSE(fs::exists(lock));
    // The old holder's release leaves another's lock (or none) alone.
    EXPECT_EQ(holder.ask("release-lock"), "ok");
    EXPECT_EQ(fast.sync()["operations_received"], 1);
}

TEST(SyncProcesses, AnOperationTheDatabaseRefusesIsSetAsideOnceWithItsReasonAndShown) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    // B's database refuses this task by a rule of its own: the operation passes every check.
    ASSERT_EQ(b.ask("refuse-task Cursed"), "ok");
    a.ask("create p1 Cursed");
    a.ask("create p2 Fine");
    a.sync();
    // p2 is received and p1 is set aside. Later rounds set nothing aside again.
    json first = b.sync();
    EXPECT_EQ(first["operations_received"], 1);
    EXPECT_EQ(first["operations_set_aside"], 1);
    for (int round = 0; round < 3; ++round) {
        json again = b.sync();
        EXPECT_EQ(again["operations_set_aside"], 0);
        EXPECT_EQ(again["operations_received"], 0);
    }
    EXPECT_EQ(b.ask_json("tasks").size(), 1u);
    EXPECT_EQ(b.ask_json("health")["notices"], json::array({"1 change from ua cannot be applied"}));
    // The failed CREATE is logged once, however many rounds follow.
    EXPECT_EQ(b.log_lines("Error applying CREATE operation ua_Task_p1_"), 1u);
    // Set aside once, with its reason, in the conflicts folder.
    const std::vector<std::string> files = names_in(shared / "conflicts");
    ASSERT_EQ(files.size(), 1u);
    const json conflict = json::parse(tt::read_file(shared / "conflicts" / files[0]));
    EXPECT_EQ(conflict["conflict_type"], "cannot_apply");
    EXPECT_EQ(conflict["entity_id"], "p1");
    EXPECT_TRUE(conflict["local_operation"].is_null());
    EXPECT_EQ(conflict["resolved"], false);
    EXPECT_NE(conflict["reason"].get<std::string>().find("refused by a rule of this copy"), std::string::npos);
    // The later change of the same task, also refused, is set aside too; others go on.
    a.ask("update p1 Cursed");
    a.ask("update p2 Fine-2");
    a.sync();
    json later = b.sync();
    EXPECT_EQ(later["operations_set_aside"], 1);
    EXPECT_EQ(later["operations_received"], 1);
    EXPECT_EQ(b.ask_json("health")["notices"], json::array({"2 changes from ua cannot be applied"}));
    EXPECT_EQ(b.ask_json("tasks")[0]["name"], "Fine-2");
}

TEST(SyncProcesses, AChangeWritesTheFieldsItCarriesAndKeepsTheOthers) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    auto at = [](int seconds) { return stamp_ahead(std::chrono::seconds(seconds)); };
    json task = task_fields("Weld", "T1");
    task["status"] = "In Progress";
    // Thirty seconds back, so it is ordered before the changes below.
    SyncOperation made = operation(sent_id("uz_Task_T1", "00000001"), "Task", "CREATE", task, "T1");
    made.timestamp = at(-30);
    put_remote(shared, made);
    SyncOperation material = operation(sent_id("uz_Material_M1", "00000002"), "Material", "CREATE",
                                       {{"code", "C1"}, {"name", "Steel"}, {"description", "bar"}, {"unit", "kg"}}, "M1");
    material.timestamp = at(-30);
    put_remote(shared, material);
    ASSERT_EQ(b.sync()["operations_received"], 2);

    // Another copy's update without "status", the task form's own change (neither "id" nor
    // "status") of a task this copy holds, and a material update without "description" and
    // "unit".
    json no_status = task_fields("Weld 2");
    SyncOperation update = operation(sent_id("uz_Task_T1", "00000003"), "Task", "UPDATE", no_status, "T1");
    update.timestamp = at(-20);
    json form = task_fields("Weld 3");
    form["priority"] = "🔴 High";
    SyncOperation from_form = operation(sent_id("uz_Task_T1", "00000004"), "Task", "CREATE", form, "T1");
    from_form.timestamp = at(-10);
    SyncOperation material_update = operation(sent_id("uz_Material_M1", "00000005"), "Material", "UPDATE",
                                              {{"code", "C1"}, {"name", "Steel S235"}, {"unit_cost", 2.5},
                                               {"lead_time_days", 3}}, "M1");
    material_update.timestamp = at(-10);
    for (const SyncOperation& op : {update, from_form, material_update}) put_remote(shared, op);
    json result = b.sync();
    EXPECT_EQ(result["operations_received"], 3);
    EXPECT_EQ(result["operations_set_aside"], 0);
    EXPECT_EQ(b.sync()["operations_received"], 0);
    // Status stays "In Progress" from the first create and the name is from the latest change.
    EXPECT_EQ(b.ask_json("tasks"), json::parse(R"([{"id": "T1", "name": "Weld 3", "status": "In Progress",
                                                     "description": "from another copy"}])"));
    // The material keeps "bar" and "kg" from its create while taking the new name.
    EXPECT_EQ(b.ask_json("materials"), json::parse(R"([{"id": "M1", "code": "C1", "name": "Steel S235",
                                                         "description": "bar", "unit": "kg"}])"));
    // No field left out caused a failed statement.
    EXPECT_EQ(b.log_lines("binding parameter"), 0u);
    EXPECT_EQ(b.ask_json("health")["notices"], json::array());
}

TEST(SyncProcesses, AZonedStampIsTakenAsTheLocalTimeItNamesAndMakesOneConflictFile) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    // "+05:00" naming a moment `ago` before now.
    auto zoned = [](std::chrono::minutes ago) {
        // Whole seconds of UTC now, minus ago. Adding five hours gives the wall time at +05:00,
        // written with an offset of 300 minutes, so the stamp names that same moment.
        const auto utc = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - ago;
        const LocalDateTime at_plus_five(std::chrono::duration_cast<std::chrono::microseconds>(
            (utc + std::chrono::hours(5)).time_since_epoch()));
        return format_iso_datetime(DateTime{at_plus_five, std::chrono::minutes(300)});
    };
    // T1 changed here and not yet sent; another copy's change of an hour ago, stamped with a
    // zone, meets it. T2 is another copy's alone.
    b.ask("create T1 Mine");
    json theirs = task_fields("Theirs", "T1");
    SyncOperation older = operation(sent_id("uz_Task_T1", "0000000a"), "Task", "UPDATE", theirs, "T1");
    older.timestamp = zoned(std::chrono::minutes(60));
    put_remote(shared, older);
    SyncOperation other = operation(sent_id("uz_Task_T2", "0000000b"), "Task", "CREATE", task_fields("Zoned", "T2"), "T2");
    other.timestamp = zoned(std::chrono::minutes(1));
    put_remote(shared, other);

    // Only T2 is received. T1's older change makes one conflict and changes nothing.
    json first = b.sync();
    // The older change met a later one of this copy's and changed nothing here.
    EXPECT_EQ(first["operations_received"], 1);
    EXPECT_EQ(first["conflicts_detected"], 1);
    // Later rounds make no new conflict for the same two operations.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(b.sync()["conflicts_detected"], 0);
    const std::vector<std::string> files = names_in(shared / "conflicts");
    ASSERT_EQ(files.size(), 1u);
    const json conflict = json::parse(tt::read_file(shared / "conflicts" / files[0]));
    EXPECT_EQ(conflict["conflict_type"], "later_local_change");
    // Written in the one form this copy compares: its local time, without a zone.
    const std::string remote_time = conflict["remote_operation"]["timestamp"].get<std::string>();
    EXPECT_NO_THROW(parse_local_iso(remote_time)) << remote_time;
    // The stored remote stamp is in local time without a zone, and agrees with local now minus an
    // hour to the minute (the first 16 characters).
    EXPECT_EQ(remote_time.substr(0, 16), format_local_iso(local_now() - std::chrono::minutes(60)).substr(0, 16));
    const json tasks = b.ask_json("tasks");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["name"], "Mine");
    EXPECT_EQ(tasks[1]["name"], "Zoned");
    EXPECT_EQ(b.log_lines("cannot compare"), 0u);
}

TEST(SyncProcesses, AMaterialOfAnotherIdWithACodeHeldHereIsAConflictNotAnOverwrite) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    // M1 with code C1, taken in first.
    SyncOperation m1 = operation(sent_id("uz_Material_M1", "0000000c"), "Material", "CREATE",
                                 {{"code", "C1"}, {"name", "steel"}}, "M1");
    m1.timestamp = stamp_ahead(-std::chrono::minutes(2));
    put_remote(shared, m1);
    ASSERT_EQ(b.sync()["operations_received"], 1);
    // A different material, M2, with the same code C1, stamped a minute later.
    SyncOperation m2 = operation(sent_id("uy_Material_M2", "0000000d"), "Material", "CREATE",
                                 {{"id", "M2"}, {"code", "C1"}, {"name", "copper"}}, "M2");
    m2.timestamp = stamp_ahead(-std::chrono::minutes(1));
    put_remote(shared, m2);

    // M2 is recorded in the journal but makes one same_code conflict instead of overwriting M1, so
    // it is not counted as received.
    json result = b.sync();
    EXPECT_EQ(result["conflicts_detected"], 1);
    // Taken in without a change here: not counted as received.
    EXPECT_EQ(result["operations_received"], 0);
    EXPECT_EQ(b.ask_json("journal")["received"], 2);
    EXPECT_EQ(b.sync()["conflicts_detected"], 0);
    // M1 is unchanged: null description and "pcs" unit, as it was created without those fields.
    EXPECT_EQ(b.ask_json("materials"), json::parse(R"([{"id": "M1", "code": "C1", "name": "steel",
                                                         "description": null, "unit": "pcs"}])"));
    const std::vector<std::string> files = names_in(shared / "conflicts");
    ASSERT_EQ(files.size(), 1u);
    const json conflict = json::parse(tt::read_file(shared / "conflicts" / files[0]));
    EXPECT_EQ(conflict["conflict_type"], "same_code");
    EXPECT_EQ(conflict["entity_id"], "M2");
    EXPECT_EQ(conflict["reason"], "the code \"C1\" belongs to the material \"M1\" here");
    EXPECT_EQ(b.ask_json("health")["conflict_files"], 1);
}

namespace {

// A small file system of its own (tmpfs), mounted for the test where mounting is allowed
// (as root) and taken away at the end.
class SmallDisk {
public:
    // Mounting needs the right to mount, usually as root. Where it fails, the reason is kept and
    // the tests that use it are skipped.
    SmallDisk(fs::path dir, const std::string& size) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // MNT_DETACH detaches even when files inside are still open.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills it up but for `left` bytes.
    void fill(std::uintmax_t left) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
        const std::uintmax_t free = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_bsize;
        std::ofstream out(dir_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (std::uintmax_t written = 0; written + left < free && out; written += block.size()) out << block;
    }
    // Removing the filler gives the space back, so the held changes can be written.
    void empty() { fs::remove(dir_ / "filler"); }

private:
    fs::path dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

TEST(SyncProcesses, AFullSharedFolderHoldsChangesBackSaysWhyAndSendsThemWhenSpaceReturns) {
    const fs::path shared = tt::test_dir() / "shared";
    SmallDisk disk(shared, "512k");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.why();
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    // Four changes wait to be sent.
    for (int i = 1; i <= 4; ++i) a.ask("create t" + std::to_string(i) + " T" + std::to_string(i));
    // Room for the probe and the lock, not for an operation file.
    disk.fill(4096);
    // Three rounds send nothing. Each time the health names four waiting changes and the system's
    // "No space left on device" reason.
    for (int round = 0; round < 3; ++round) {
        json result = a.ask_json("sync");
        EXPECT_EQ(result["operations_sent"], 0);
        const json health = a.ask_json("health");
        ASSERT_FALSE(health["notices"].empty()) << health.dump();
        EXPECT_TRUE(health["notices"][0].get<std::string>().starts_with("4 changes wait")) << health.dump();
        EXPECT_NE(health.dump().find("No space left on device"), std::string::npos) << health.dump();
    }
    // Logged at most once across the three rounds.
    EXPECT_LE(a.log_lines("Error sending operation"), 1u);
    EXPECT_EQ(a.ask_json("journal")["pending"], 4);

    disk.empty();
    // With space back, all four are sent and B receives them.
    EXPECT_EQ(a.sync()["operations_sent"], 4);
    EXPECT_EQ(a.ask_json("health")["notices"], json::array());
    EXPECT_EQ(b.sync()["operations_received"], 4);
}

TEST(SyncProcesses, AFullDiskUnderTheCopysDatabaseHoldsReceivedChangesBackAndSaysSo) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared / "sync");
    const fs::path disk_dir = tt::test_dir() / "disk";
    // Only B's database sits on the small disk. The shared folder stays on the test directory's
    // disk.
    SmallDisk disk(disk_dir, "2m");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.why();
    Peer b(tt::test_dir() / "b", shared, "ub", (disk_dir / "copy.db").string());
    constexpr int kTasks = 1500;
    for (int i = 0; i < kTasks; ++i) {
        const std::string id = "k" + std::to_string(i);
        SyncOperation op = operation(sent_id("ua_Task_" + id, "0000abcd"), "Task", "CREATE", task_fields(id, id), id);
        // Ten minutes back, each a millisecond after the last, so all 1500 are ordered and none
        // waits for its stamp.
        op.timestamp = stamp_ahead(-std::chrono::minutes(10) + std::chrono::milliseconds(i));
        put_remote(shared, op);
    }
    // Fills the database's disk completely before B's round, so writing received changes fails.
    disk.fill(0);
    json result = b.ask_json("sync");
    EXPECT_FALSE(result["errors"].empty()) << result.dump();
    // Why, as the database said it ("database or disk is full", "disk I/O error").
    const json health = b.ask_json("health");
    ASSERT_EQ(health["notices"].size(), 1u) << health.dump();
    const std::string notice = health["notices"][0].get<std::string>();
    // The notice is "received changes wait (" plus the database's reason plus ")". The substr
    // takes the 23 characters of that prefix and the closing bracket away, and the reason alone
    // must appear in the round's result.
    EXPECT_TRUE(notice.starts_with("received changes wait (") && notice.ends_with(")")) << notice;
    EXPECT_NE(result.dump().find(notice.substr(23, notice.size() - 24)), std::string::npos) << result.dump();

    disk.empty();
    json after = b.sync();
    // With space back, every one of the 1500 is taken in and recorded, and the notice clears.
    EXPECT_EQ(b.ask_json("journal")["received"], kTasks);
    EXPECT_EQ(b.ask_json("tasks").size(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(b.ask_json("health")["notices"], json::array());
}

TEST(SyncProcesses, TenThousandUnreadableFilesAreReadAndLoggedOnceUntilTheyChange) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared / "sync");
    constexpr int kGarbage = 5000;
    constexpr int kTampered = 5000;
    // Five thousand files that are not JSON.
    for (int i = 0; i < kGarbage; ++i) write_file(shared / "sync" / ("junk" + std::to_string(i) + ".json"), "not json " + std::to_string(i));
    for (int i = 0; i < kTampered; ++i) {
        SyncOperation op = operation("ux_Task_t" + std::to_string(i) + "_tampered", "Task", "CREATE",
                                     task_fields("T", "t" + std::to_string(i)), "t" + std::to_string(i));
        // A checksum replaced after building, so none of these files passes the checksum check.
        op.checksum = std::string(32, '0');
        write_file(shared / "sync" / (op.id + ".json"), operation_file_text(op));
    }
    put_remote(shared, operation("ux_Task_good_1", "Task", "CREATE", task_fields("Good", "good"), "good"));
    // The copy starts after all the files are in place, so its first round meets them all at once.
    Peer a(tt::test_dir() / "a", shared, "ua");

    json first = a.sync();
    EXPECT_EQ(first["operations_received"], 1);
    EXPECT_EQ(first["operations_refused"], kGarbage + kTampered);
    // Every file is read once, including the one good file, and every bad one is refused.
    EXPECT_EQ(a.ask_json("counters"), (json{{"files_read", kGarbage + kTampered + 1}, {"files_refused", kGarbage + kTampered}}));
    EXPECT_EQ(a.log_lines("Error processing operation "), static_cast<std::size_t>(kGarbage + kTampered));

    // Unchanged files are neither read nor logged again, so both counters and the log stay as they
    // were.
    for (int round = 0; round < 2; ++round) {
        json again = a.sync();
        EXPECT_EQ(again["operations_refused"], 0);
        EXPECT_EQ(a.ask_json("counters")["files_read"], kGarbage + kTampered + 1);
        EXPECT_EQ(a.log_lines("Error processing operation "), static_cast<std::size_t>(kGarbage + kTampered));
    }
    // A file that changes is read again; mended, it is applied.
    write_file(shared / "sync" / "junk7.json", "still not json");
    SyncOperation mended = operation("ux_Task_t3_tampered", "Task", "CREATE", task_fields("T", "t3"), "t3");
    put_remote(shared, mended);
    json after = a.sync();
    EXPECT_EQ(after["operations_received"], 1);
    EXPECT_EQ(after["operations_refused"], 1);
    // Only the two changed files are read again: junk7 is refused once more, and t3 is applied.
    EXPECT_EQ(a.ask_json("counters")["files_read"], kGarbage + kTampered + 3);
    EXPECT_EQ(a.log_lines("Error processing operation junk7.json: "), 2u);
    EXPECT_EQ(a.ask_json("tasks").size(), 2u);
}

TEST(SyncProcesses, AFilePutInPlaceBeforeTheSenderWasKilledKeepsItsTimeSoNoClockIsNamedWrongly) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    // An hour ago, by a clock that was right: A's file is in place, and A is killed before the
    // operation counts as sent.
    ASSERT_EQ(a.ask("clock-offset -3600"), "ok");
    a.ask("create k1 Kept");
    EXPECT_EQ(a.ask("die-after-sending 1"), "ok");
    EXPECT_EQ(a.ask_to_die("sync"), 9);
    const std::vector<std::string> placed = names_in(shared / "sync");
    ASSERT_EQ(placed.size(), 1u);
    const fs::path file = shared / "sync" / placed[0];
    const std::string text = tt::read_file(file);
    backdate(file, std::chrono::minutes(60));
    const auto placed_at = fs::last_write_time(file);

    // Started again now, it finds the file it left (past the lock it left) and sends nothing
    // twice; the file keeps the time it was put in place.
    a.start();
    // The lock A left holds its own first round off. After five minutes on its lock clock, the
    // next round goes ahead.
    a.sync();
    EXPECT_EQ(a.ask("lock-wait 300"), "ok");
    // The send counts one operation, but the file already in place keeps its name, text and time,
    // so no fresh write changes its time.
    EXPECT_EQ(a.sync()["operations_sent"], 1);
    EXPECT_EQ(a.ask_json("journal")["pending"], 0);
    EXPECT_EQ(names_in(shared / "sync"), placed);
    EXPECT_EQ(tt::read_file(file), text);
    EXPECT_EQ(fs::last_write_time(file), placed_at);
    EXPECT_EQ(b.sync()["operations_received"], 1);
    // B takes it in and names no clock as wrong.
    EXPECT_EQ(b.ask_json("health")["notices"], json::array());
}

TEST(SyncProcesses, ACopyKilledWhileReceivingHasEachOperationAppliedAndRecordedOrNeither) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer b(tt::test_dir() / "b", shared, "ub");
    // Another copy's new tasks, one batch and a little more.
    constexpr int kTasks = static_cast<int>(RECEIVE_BATCH_OPERATIONS) + 20;
    fs::create_directories(shared / "sync");
    for (int i = 0; i < kTasks; ++i) {
        const std::string id = "k" + std::to_string(i);
        SyncOperation op = operation("ua_Task_" + id + "_1700000000_0000abcd", "Task", "CREATE", task_fields(id, id), id);
        // Stamps increase by one microsecond per task, so the order of receiving is fixed.
        op.timestamp = "2025-03-01T10:00:00." + std::to_string(100000 + i);
        put_remote(shared, op);
    }

    // Killed in the second batch, after it applied ten of its operations.
    EXPECT_EQ(b.ask("die-after-receiving " + std::to_string(RECEIVE_BATCH_OPERATIONS + 10)), "ok");
    EXPECT_EQ(b.ask_to_die("sync"), 9);
    b.start();
    // The lock it left behind holds it off until it has seen it unchanged for five minutes.
    EXPECT_EQ(b.sync(), kZeroResult);
    EXPECT_EQ(b.ask("lock-wait 300"), "ok");
    // After the restart, the journal and the tasks both hold exactly one batch. The ten applied in
    // the unfinished batch were kept neither in the database nor in the journal.
    EXPECT_EQ(b.ask_json("journal")["received"], static_cast<long long>(RECEIVE_BATCH_OPERATIONS));
    EXPECT_EQ(b.ask_json("tasks").size(), RECEIVE_BATCH_OPERATIONS);

    // The remaining twenty are taken in next round, then nothing more.
    EXPECT_EQ(b.sync()["operations_received"], 20);
    EXPECT_EQ(b.sync()["operations_received"], 0);
    EXPECT_EQ(b.ask_json("journal")["received"], kTasks);
    // Each task written once: a second write of a created task would have raised its version.
    json versions = b.ask_json("versions");
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(kTasks));
    // Every task has row version 0, so none was written twice.
    for (const auto& [id, version] : versions.items()) EXPECT_EQ(version, 0) << id;
}

TEST(SyncProcesses, TwoCopiesConflictingWithOneRemoteOperationEachKeepTheirOwnConflictFile) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    Peer c(tt::test_dir() / "c", shared, "uc");
    c.ask("create t1 Start");
    // Each copy holds t1 with C's "Start".
    for (Peer* p : {&c, &a, &b}) p->sync();

    a.ask("update t1 A");
    b.ask("update t1 B");
    // C's clock an hour ahead, so its update is the latest. A's and B's updates wait unsent when
    // they meet it.
    EXPECT_EQ(c.ask("clock " + stamp_ahead(std::chrono::hours(1))), "ok");
    c.ask("update t1 C");
    int conflicts = 0;
    for (int round = 0; round < 2; ++round)
        for (Peer* p : {&c, &a, &b}) conflicts += p->sync()["conflicts_detected"].get<int>();

    for (Peer* p : {&a, &b, &c}) EXPECT_EQ(p->ask_json("tasks")[0]["name"], "C");
    const std::vector<std::string> files = names_in(shared / "conflicts");
    // Every conflict the rounds reported has a file of its own.
    EXPECT_EQ(files.size(), static_cast<std::size_t>(conflicts));
    // C's change met A's and B's pending ones: one file each.
    std::string c_update;
    // Finds the id of C's update among the files in the sync folder.
    for (const std::string& name : names_in(shared / "sync")) {
        SyncOperation op = parse_operation_file(tt::read_file(shared / "sync" / name));
        if (op.user_id == "uc" && op.operation == "UPDATE") c_update = op.id;
    }
    ASSERT_FALSE(c_update.empty());
    std::set<std::string> locals;
    // Among the conflict files named after C's update, the local operation's user must be ua in
    // one and ub in the other.
    for (const std::string& name : files) {
        if (!name.starts_with(c_update + "_")) continue;
        locals.insert(json::parse(tt::read_file(shared / "conflicts" / name))["local_operation"]["user_id"].get<std::string>());
    }
    EXPECT_EQ(locals, (std::set<std::string>{"ua", "ub"}));
}

// ---------------------------------------------------------------- one order of changes on every copy

TEST(SyncProcesses, TwoEditsStampedAlikeEndTheSameOnEveryCopy) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer a(tt::test_dir() / "a", shared, "ua");
    Peer b(tt::test_dir() / "b", shared, "ub");
    Peer c(tt::test_dir() / "c", shared, "uc");
    // A minute fast, below what the header names: B and C stamp their next changes one
    // microsecond after A's, alike.
    ASSERT_EQ(a.ask("clock-offset 60"), "ok");
    a.ask("create T t0");
    for (Peer* p : {&a, &b, &c}) p->sync();
    b.ask("update T t_byB");
    c.ask("update T t_byC");
    for (Peer* p : {&b, &c, &a, &b, &c, &a}) {
        const json result = p->sync();
        EXPECT_EQ(result["operations_set_aside"], 0);
    }

    std::map<std::string, SyncOperation> edits;
    for (const std::string& name : names_in(shared / "sync")) {
        SyncOperation op = parse_operation_file(tt::read_file(shared / "sync" / name));
        if (op.operation == "UPDATE") edits[op.user_id] = op;
    }
    ASSERT_EQ(edits.size(), 2u);
    // B's and C's updates carry the same stamp, so only the ids decide.
    ASSERT_EQ(edits["ub"].timestamp, edits["uc"].timestamp);
    // The tie goes to the later id ("uc_..."), on every copy.
    for (Peer* p : {&a, &b, &c}) {
        EXPECT_EQ(p->ask_json("tasks")[0]["name"], "t_byC");
        EXPECT_EQ(p->ask_json("health")["notices"], json::array());
    }
    // Every stored row matches on all three copies, not just the name.
    EXPECT_EQ(a.ask_json("rows"), b.ask_json("rows"));
    EXPECT_EQ(a.ask_json("rows"), c.ask_json("rows"));
    for (const std::string& name : names_in(shared / "conflicts")) {
        const json conflict = json::parse(tt::read_file(shared / "conflicts" / name));
        // Any conflict met here was a tie, and resolved.
        EXPECT_EQ(conflict["conflict_type"], "same_time");
        EXPECT_EQ(conflict["resolved"], true);
    }
}

TEST(SyncProcesses, CopiesWithSkewedClocksEditingTheSameTasksAndKilledEndEqualForEverySeed) {
    constexpr int kTasks = 4;
    constexpr int kSteps = 60;
    // Names of statuses sent in the update command.
    const char* statuses[] = {"Pending", "In_Progress", "Completed", "On_Hold"};
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const fs::path run = tt::test_dir() / ("seed" + std::to_string(seed));
        const fs::path shared = run / "shared";
        fs::create_directories(shared);
        Peer a(run / "a", shared, "ua");
        Peer b(run / "b", shared, "ub");
        Peer c(run / "c", shared, "uc");
        Peer* peers[] = {&a, &b, &c};
        // 25 h fast, 3 h slow, right.
        const long long offsets[] = {90000, -10800, 0};
        auto set_clock = [&](int i) { EXPECT_EQ(peers[i]->ask("clock-offset " + std::to_string(offsets[i])), "ok"); };
        for (int i = 0; i < 3; ++i) set_clock(i);
        for (int t = 0; t < kTasks; ++t) a.ask("create T" + std::to_string(t) + " start");
        for (Peer* p : peers) p->sync();

        // One generator per seed, so each seed gives the same run every time.
        std::mt19937 rng(seed);
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        int kills = 0;
        // A copy killed while synchronising leaves its lock: every copy sees it, waits five
        // minutes by its steady clock, and the next round breaks it.
        auto restart = [&](int i) {
            ++kills;
            peers[i]->start();
            set_clock(i);
            for (Peer* p : peers) p->sync();
            for (Peer* p : peers) EXPECT_EQ(p->ask("lock-wait 300"), "ok");
        };
        for (int step = 0; step < kSteps; ++step) {
            const int i = pick(3);
            Peer& p = *peers[i];
            const std::string task = "T" + std::to_string(pick(kTasks));
            const std::string name = "s" + std::to_string(step) + "by" + std::to_string(i);
            // Out of 100: below 40 update, below 46 delete, below 78 sync, below 86 die while
            // sending, below 94 die while receiving, and the rest die right after a create.
            const int action = pick(100);
            if (action < 40) {
                EXPECT_EQ(p.ask("update " + task + " " + name + " " + statuses[pick(4)]), "ok");
            } else if (action < 46) {
                p.ask("delete " + task);
            } else if (action < 78) {
                p.sync();
            } else if (action < 94) {
                // Killed while sending its first file or taking in one of the first received
                // operations; a round with nothing to send or take in ends normally.
                EXPECT_EQ(p.ask(action < 86 ? "die-after-sending 1" : "die-after-receiving " + std::to_string(1 + pick(3))),
                          "ok");
                // An answer means the round had nothing to send or take in and ended normally, so
                // the armed kill is disarmed. Otherwise the copy died and is restarted.
                if (p.ask_or_die("sync")) {
                    EXPECT_EQ(p.ask("disarm"), "ok");
                } else {
                    restart(i);
                }
            } else {
                EXPECT_EQ(p.ask_to_die("die-after-create " + task + " " + name), 9);
                restart(i);
            }
        }
        // Three full rounds after the steps let every change reach every copy.
        for (int round = 0; round < 3; ++round)
            for (Peer* p : peers) p->sync();

        const json rows = a.ask_json("rows");
        // All three copies end with the same rows.
        EXPECT_EQ(b.ask_json("rows"), rows);
        EXPECT_EQ(c.ask_json("rows"), rows);
        // Every change reached every other copy once.
        long long made = 0;
        std::vector<json> journals;
        for (Peer* p : peers) {
            journals.push_back(p->ask_json("journal"));
            made += journals.back()["own"].get<long long>();
            EXPECT_EQ(journals.back()["pending"], 0);
        }
        // Every copy received exactly the operations the other two made.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(journals[k]["received"], made - journals[k]["own"].get<long long>()) << k;
        // How many kills each seed led to is recorded as a test property.
        RecordProperty("kills_seed_" + std::to_string(seed), kills);
    }
}

TEST(SyncProcesses, TheSameChangesGiveTheSameRowsWhateverOrderTheyArriveIn) {
    // Changes of other copies, some whole and some leaving fields out, stamped t0 < t1 < ...
    auto at = [](int step) { return stamp_ahead(-std::chrono::minutes(10) + std::chrono::seconds(step)); };
    int made = 0;
    auto change = [&](const std::string& user, const std::string& type, const std::string& entity,
                      const std::string& kind, json data, int step) {
        // Eight hex digits of a counter, so every change's id is different.
        char tail[9];
        std::snprintf(tail, sizeof tail, "%08x", ++made);
        SyncOperation op = operation(sent_id(user + "_" + type + "_" + entity, tail), type, kind, std::move(data), entity);
        op.user_id = user;
        op.timestamp = at(step);
        op.checksum = operation_checksum(op.data);
        return op;
    };
    // A task whose status and dependencies may be left out, for changes that do not carry them.
    auto task = [](const std::string& name, std::optional<std::string> status, std::optional<json> dependencies,
                   int progress) {
        json t = task_fields(name);
        t["progress"] = progress;
        if (status) t["status"] = *status;
        if (dependencies) t["dependencies"] = *dependencies;
        return t;
    };
    // T: D completes it at t1, E renames it at t2 without its status. M: D sets the cost at
    // t1, E renames it at t2 without it. U: deleted at t3, and made again by E at t4 without
    // status and dependencies. V: deleted at t2; an older change of it comes late.
    const std::vector<std::vector<SyncOperation>> entities = {
        {change("uc", "Task", "T", "CREATE", task("T", "In Progress", json::array({"d1"}), 0), 0),
         change("ud", "Task", "T", "UPDATE", task("T", "Completed", std::nullopt, 50), 1),
         change("ue", "Task", "T", "UPDATE", task("renamed_by_E", std::nullopt, std::nullopt, 10), 2)},
        {change("uc", "Material", "M", "CREATE",
                {{"code", "C1"}, {"name", "Steel"}, {"description", "bar"}, {"unit", "kg"}, {"unit_cost", 1.0}}, 0),
         change("ud", "Material", "M", "UPDATE", {{"code", "C1"}, {"name", "Steel"}, {"unit_cost", 5.0}}, 1),
         change("ue", "Material", "M", "UPDATE", {{"code", "C1"}, {"name", "Steel_by_E"}}, 2)},
        {change("uc", "Task", "U", "CREATE", task("U", "On Hold", json::array({"x"}), 5), 0),
         change("ud", "Task", "U", "UPDATE", task("U1", "In Progress", std::nullopt, 6), 1),
         change("ud", "Task", "U", "DELETE", json::object(), 3),
         change("ue", "Task", "U", "UPDATE", task("U-again", std::nullopt, std::nullopt, 7), 4)},
        {change("uc", "Task", "V", "CREATE", task("V", "Pending", std::nullopt, 0), 0),
         change("ud", "Task", "V", "DELETE", json::object(), 2),
         change("ue", "Task", "V", "UPDATE", task("V-late", "Completed", std::nullopt, 9), 1)},
    };
    // Every order of each entity's changes (they are independent of one another's), one change
    // of each a round, and all of them in one round.
    std::vector<std::vector<std::vector<std::size_t>>> orders(entities.size());
    for (std::size_t e = 0; e < entities.size(); ++e) {
        std::vector<std::size_t> order(entities[e].size());
        std::iota(order.begin(), order.end(), 0);
        do orders[e].push_back(order);
        while (std::next_permutation(order.begin(), order.end()));
    }
    // 24 + 1 runs, enough for every order of U. The other entities cycle through theirs four
    // times. The extra run puts all changes in at once.
    const std::size_t runs = orders[2].size() + 1;

    Peer b(tt::test_dir() / "b", tt::test_dir() / "shared0", "ub");
    std::optional<json> first;
    for (std::size_t run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path dir = tt::test_dir() / ("run" + std::to_string(run));
        fs::create_directories(dir / "shared" / "sync");
        // The same peer opens a new database and shared folder for each run, so each run starts
        // empty.
        ASSERT_EQ(b.ask("open " + (dir / "copy.db").string() + " " + (dir / "shared").string()), "ok");
        const bool all_at_once = run + 1 == runs;
        std::size_t rounds = 0;
        // Four rounds, the most changes any entity has.
        for (const auto& e : orders) rounds = std::max(rounds, e[0].size());
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t e = 0; e < entities.size(); ++e) {
                // Each entity takes its order from the run number modulo its count.
                const std::vector<std::size_t>& order = orders[e][run % orders[e].size()];
                if (all_at_once) {
                    if (r == 0)
                        for (const SyncOperation& op : entities[e]) put_remote(dir / "shared", op);
                } else if (r < order.size()) {
                    put_remote(dir / "shared", entities[e][order[r]]);
                }
            }
            // No order may refuse, set aside or conflict.
            const json result = b.sync();
            EXPECT_EQ(result["operations_set_aside"], 0);
            EXPECT_EQ(result["operations_refused"], 0);
            EXPECT_EQ(result["conflicts_detected"], 0);
        }
        EXPECT_EQ(b.sync()["operations_received"], 0);
        const json rows = b.ask_json("rows");
        // The first run's rows are checked against the fixed result, and every later run must
        // equal them.
        if (!first) {
            first = rows;
            ASSERT_EQ(rows["tasks"].size(), 2u) << rows.dump();
            const json& t = rows["tasks"][0];
            EXPECT_EQ(t["id"], "T");
            EXPECT_EQ(t["name"], "renamed_by_E");
            EXPECT_EQ(t["status"], "Completed");
            // T keeps E's name and progress, D's "Completed" (E left status out), and its
            // creation's dependencies.
            EXPECT_EQ(t["progress"], 10);
            EXPECT_EQ(t["dependencies"], json::array({"d1"}));
            // Made anew after its deletion: what E's change carries, and for the rest what a new
            // task takes.
            const json& u = rows["tasks"][1];
            EXPECT_EQ(u["id"], "U");
            EXPECT_EQ(u["name"], "U-again");
            // U was deleted after D's change and made again by E, so it takes E's fields and a new
            // task's status and empty dependencies.
            EXPECT_EQ(u["status"], "Pending");
            EXPECT_EQ(u["progress"], 7);
            EXPECT_EQ(u["dependencies"], json::array());
            ASSERT_EQ(rows["materials"].size(), 1u) << rows.dump();
            const json& m = rows["materials"][0];
            EXPECT_EQ(m["name"], "Steel_by_E");
            // M keeps D's cost because E's update left it out, and its creation's unit and
            // description.
            EXPECT_EQ(m["unit_cost"], 5.0);
            EXPECT_EQ(m["unit"], "kg");
            EXPECT_EQ(m["description"], "bar");
        } else {
            EXPECT_EQ(rows, *first);
        }
    }
}

// ---------------------------------------------------------------- changes that wait, forgotten ids

TEST(SyncProcesses, AChangeThatWaitsIsKeptAndSetAsideWhenItsFileGoesBeforeItsTime) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared / "sync");
    Peer b(tt::test_dir() / "b", shared, "ub");
    Peer c(tt::test_dir() / "c", shared, "uc");
    // Stamped 31 days and an hour ahead by a copy whose file is 29 days old: it waits.
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    SyncOperation far = operation("ux_Task_FAR_" + std::to_string(now_seconds) + "_0000fa00", "Task", "CREATE",
                                  task_fields("Far ahead", "FAR"), "FAR");
    far.user_id = "ux";
    // 31 days and an hour ahead: beyond the 30-day bound.
    far.timestamp = stamp_ahead(std::chrono::days(31) + std::chrono::hours(1));
    put_remote(shared, far);
    const fs::path file = shared / "sync" / (far.id + ".json");
    // 29 days old by the folder, so not yet expired.
    backdate(file, std::chrono::days(29));
    EXPECT_EQ(c.sync()["operations_waiting"], 1);
    // Killed, and started again: it still keeps what it read.
    c.kill();
    c.start();

    // Two days later by the folder's clock the file has had its time: B reads it (it waits),
    // removes it, and keeps it as set aside in the same round.
    backdate(file, std::chrono::days(31));
    json first = b.sync();
    EXPECT_EQ(first["operations_set_aside"], 1);
    EXPECT_EQ(first["operations_waiting"], 0);
    EXPECT_EQ(first["operations_received"], 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(b.log_lines("Removed 1 expired operation files"), 1u);
    // The setting aside is logged with the reason that the file left the shared folder.
    EXPECT_EQ(b.log_lines("Error applying CREATE operation " + far.id + ": its file left the shared folder"), 1u);
    const json notices = b.ask_json("health")["notices"];
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0], "1 change from ux cannot be applied");
    EXPECT_EQ(notices.dump().find("wait"), std::string::npos) << notices.dump();
    // The next round sets nothing aside again, and the notice stays.
    EXPECT_EQ(b.sync()["operations_set_aside"], 0);
    EXPECT_EQ(b.ask_json("health")["notices"][0], "1 change from ux cannot be applied");

    // C, which read it before, finds its file gone: it sets it aside too, once.
    EXPECT_EQ(c.sync()["operations_set_aside"], 1);
    EXPECT_EQ(c.sync()["operations_set_aside"], 0);
    EXPECT_EQ(c.ask_json("health")["notices"][0], "1 change from ux cannot be applied");

    const std::vector<std::string> files = names_in(shared / "conflicts");
    // One conflict file from each of B and C, each holding the whole change as its file did.
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& name : files) {
        const json conflict = json::parse(tt::read_file(shared / "conflicts" / name));
        EXPECT_EQ(conflict["conflict_type"], "cannot_apply");
        EXPECT_EQ(conflict["resolved"], false);
        EXPECT_TRUE(conflict["local_operation"].is_null());
        // The whole change, as its file held it.
        EXPECT_EQ(conflict["remote_operation"]["id"], far.id);
        EXPECT_EQ(conflict["remote_operation"]["data"], far.data);
        EXPECT_NE(conflict["reason"].get<std::string>().find("lay more than 30 days ahead of the clocks here"), std::string::npos);
    }
    for (Peer* p : {&b, &c}) EXPECT_TRUE(p->ask_json("tasks").empty());
}

TEST(SyncProcesses, AWaitingChangeWhoseFileWentIsKeptWhileTheConflictsFolderIsFullAndSetAsideOnceThereIsRoom) {
    const fs::path shared = tt::test_dir() / "shared";
    SmallDisk disk(shared, "512k");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.why();
    fs::create_directories(shared / "sync");
    Peer c(tt::test_dir() / "c", shared, "uc");
    // Stamped beyond the bound, so C keeps it waiting.
    SyncOperation far = operation(sent_id("ux_Task_FAR", "0000fa01"), "Task", "CREATE", task_fields("Far ahead", "FAR"),
                                  "FAR");
    far.user_id = "ux";
    far.timestamp = stamp_ahead(std::chrono::days(31) + std::chrono::hours(1));
    put_remote(shared, far);
    EXPECT_EQ(c.sync()["operations_waiting"], 1);
    // Another copy removed the file; no conflict file fits in the shared folder now.
    fs::remove(shared / "sync" / (far.id + ".json"));
    disk.fill(4096);
    // Two rounds set nothing aside and record nothing as received, and the failure is logged.
    for (int round = 0; round < 2; ++round) {
        const json result = c.ask_json("sync");
        EXPECT_EQ(result["operations_set_aside"], 0) << result.dump();
        EXPECT_EQ(c.ask_json("journal")["received"], 0);
    }
    EXPECT_GE(c.log_lines("Error setting aside operation " + far.id), 1u);
    EXPECT_TRUE(names_in(shared / "conflicts").empty());

    disk.empty();
    // With room again the change is set aside once, recorded, and named in the notice.
    EXPECT_EQ(c.sync()["operations_set_aside"], 1);
    EXPECT_EQ(c.sync()["operations_set_aside"], 0);
    EXPECT_EQ(c.ask_json("journal")["received"], 1);
    EXPECT_EQ(names_in(shared / "conflicts").size(), 1u);
    EXPECT_EQ(c.ask_json("health")["notices"], json::array({"1 change from ux cannot be applied"}));
}

TEST_F(Sync, AChangeTakenInAgainAfterTheJournalForgotItChangesNothingAndIsNotCounted) {
    SyncOperation made = operation("ux_Task_t1_1700000000_0000000a", "Task", "CREATE", task_fields("Weld", "t1"), "t1");
    made.timestamp = "2025-03-01T10:00:00";
    SyncOperation renamed = operation("ux_Task_t1_1700000001_0000000b", "Task", "UPDATE", task_fields("Weld 2", "t1"), "t1");
    renamed.timestamp = "2025-03-01T10:00:01";
    put(svc, made);
    put(svc, renamed);
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 2);
    // The task's row version after both changes. It must not move when the changes are read again.
    const json versions_before = data.get_tasks()[0]["row_version"];

    // A journal that lost its ids (restored from an old copy of the database, say) reads the
    // files again: nothing changes, nothing is counted.
    data.get_connection().execute("DELETE FROM sync_applied");
    // Both files are read again and match what the rows already hold, so nothing is counted, no
    // conflict is made, and the version stays. The journal records both ids again.
    json again = svc.sync_with_shared_folder();
    EXPECT_EQ(again["operations_received"], 0);
    EXPECT_EQ(again["conflicts_detected"], 0);
    EXPECT_EQ(data.get_tasks()[0]["name"], "Weld 2");
    EXPECT_EQ(data.get_tasks()[0]["row_version"], versions_before);
    EXPECT_EQ(svc.journal().received_count(), 2);

    // Ids are forgotten after 60 days only once their files are gone: a file that stays is
    // not read again.
    data.get_connection().execute("UPDATE sync_applied SET applied_at = '2000-01-01T00:00:00Z'");
    {
        // A new service keeps both ids while their files exist, reads no file, and counts nothing.
        SyncService later(svc.shared_folder(), data);
        EXPECT_EQ(later.sync_with_shared_folder()["operations_received"], 0);
        EXPECT_EQ(later.journal().received_count(), 2);
        EXPECT_EQ(later.files_read(), 0);
    }
    // With made's file gone, a new service forgets its id and keeps the other. It still reads no
    // file.
    fs::remove(svc.sync_folder() / (made.id + ".json"));
    {
        SyncService later(svc.shared_folder(), data);
        later.sync_with_shared_folder();
        EXPECT_EQ(later.journal().received_count(), 1);
        EXPECT_EQ(later.files_read(), 0);
    }
}

TEST(SyncCopies, AJournalKeptBeforeFieldsWereTrackedReadsEachRowAsChangedWholeByItsLatestOperation) {
    const fs::path shared = tt::test_dir() / "shared";
    DataService data((tt::test_dir() / "torva_planning.db").string());
    // A task held here with status "In Progress".
    tt::SuiteSeed(data).task({.name = "Held", .status = "In Progress", .id = "kept"});
    {
        // The journal's entities as the earlier version kept them: no field keys.
        torva::sqlite::Connection c = data.get_connection();
        // The journal table in its earlier layout, without field keys, holding the last change of
        // "kept" and of "gone".
        c.execute("CREATE TABLE sync_entities (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, stamp TEXT NOT NULL, "
                  "op_id TEXT NOT NULL, local INTEGER NOT NULL, PRIMARY KEY (entity_type, entity_id))");
        for (const char* id : {"kept", "gone"})
            c.execute("INSERT INTO sync_entities VALUES ('Task', ?, '2025-03-01T10:00:00.000000', ?, 0)",
                      {id, std::string("ux_Task_") + id + "_1700000000_0000000a"});
    }
    // Built after the table exists, so the service must read this older layout.
    SyncService svc(shared, data);
    struct Case {
        const char* entity;
        const char* time;
        const char* name;
        bool status;
    };
    // Older than the latest change: nothing of it is written, the gone task does not come back.
    // Later: what it carries is written, the status it leaves out stays.
    const Case cases[] = {
        {"kept", "2025-03-01T09:00:00", "Older", true},
        {"gone", "2025-03-01T09:00:00", "Back", true},
        {"kept", "2025-03-01T11:00:00", "Later", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        json fields = task_fields(c.name);
        if (c.status) fields["status"] = "Completed";
        char tail[9];
        std::snprintf(tail, sizeof tail, "%08x", ++n);
        SyncOperation op = operation(std::string("uy_Task_") + c.entity + "_1700000100_" + tail, "Task", "UPDATE",
                                     fields, c.entity);
        op.timestamp = c.time;
        put_remote(shared, op);
    }
    // Only the later change counts as received.
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_received"], 1);
    const FieldMaps tasks = data.get_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["name"], "Later");
    // The name is the later change's, and the status it left out stays as it was.
    EXPECT_EQ(tasks[0]["status"], "In Progress");
}

TEST(SyncCopies, AChangeSentLateUnderARenewedIdKeepsItsPlaceInTheOrder) {
    const fs::path shared = tt::test_dir() / "shared";
    DataService data((tt::test_dir() / "torva_planning.db").string());
    SyncService svc(shared, data);
    const auto made = std::chrono::system_clock::now();
    // A fixed clock at the moment the change is made.
    svc.set_clock([made] { return made; });
    svc.log_operation("u1", "Task", "t1", "CREATE", task_fields("Cut"));
    const std::vector<JournalOperation> pending = svc.journal().pending();
    ASSERT_EQ(pending.size(), 1u);
    // Sent a minute later: the id tells the others when, and keeps its place.
    svc.set_clock([made] { return made + std::chrono::minutes(1); });
    EXPECT_EQ(svc.sync_with_shared_folder()["operations_sent"], 1);
    const std::vector<std::string> files = names_in(shared / "sync");
    ASSERT_EQ(files.size(), 1u);
    const SyncOperation sent = parse_operation_file(tt::read_file(shared / "sync" / files[0]));
    // Sent a minute later under a new id whose seconds are sixty more.
    EXPECT_NE(sent.id, pending[0].id);
    EXPECT_EQ(id_seconds(sent.id), id_seconds(pending[0].id).value() + 60);
    // The order key of the stamp with the new id equals that with the old, since the seconds are
    // left out.
    EXPECT_EQ(order_key(pending[0].stamp, sent.id), order_key(pending[0].stamp, pending[0].id));
}

TEST(SyncProcesses, ACopyHeldOffByAnothersLockStillCountsTheChangesWaitingToBeSent) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    Peer holder(tt::test_dir() / "holder", shared, "uh");
    Peer a(tt::test_dir() / "a", shared, "ua");
    a.ask("create t1 One");
    a.ask("create t2 Two");
    ASSERT_EQ(holder.ask("hold-lock"), "true");
    // Held off by the holder's lock, A sends nothing and reports "held_off", but still names its
    // two waiting changes.
    EXPECT_EQ(a.sync(), kZeroResult);
    const json health = a.ask_json("health");
    EXPECT_EQ(health["state"], "held_off");
    EXPECT_EQ(health["notices"], json::array({"2 changes wait"}));
    EXPECT_EQ(holder.ask("release-lock"), "ok");
    // After the release, both are sent and the notice clears.
    EXPECT_EQ(a.sync()["operations_sent"], 2);
    EXPECT_EQ(a.ask_json("health")["notices"], json::array());
}

// ---------------------------------------------------------------- the folder lock

TEST(SyncLock, ACopyWhoseLockWasBrokenLeavesTheNewHoldersLock) {
    const fs::path shared = tt::test_dir() / "shared";
    DataService data((tt::test_dir() / "torva_planning.db").string());
    SyncService first(shared, data);
    SyncService second(shared, data);

    // Only one of two services on the same folder can hold the lock.
    ASSERT_TRUE(first.acquire_sync_lock());
    EXPECT_FALSE(second.acquire_sync_lock());
    const std::string first_lock = tt::read_file(first.lock_file());
    json content = json::parse(first_lock);
    // The lock holds this process's id, a host name and a local stamp, on one line.
    EXPECT_EQ(content["pid"], ::getpid());
    EXPECT_TRUE(content["hostname"].is_string());
    EXPECT_NO_THROW(parse_local_iso(content["timestamp"].get<std::string>()));
    EXPECT_EQ(first_lock.find('\n'), std::string::npos);

    LockClock lock_clock;
    lock_clock.attach(second);
    // Seeing the lock starts the five minutes; moving the clock five minutes lets the second
    // service take it.
    EXPECT_FALSE(second.acquire_sync_lock());
    lock_clock.wait(std::chrono::minutes(5));
    ASSERT_TRUE(second.acquire_sync_lock());
    const std::string second_lock = tt::read_file(second.lock_file());
    EXPECT_NE(second_lock, first_lock);

    // The first service's release must leave the second's lock.
    first.release_sync_lock();
    EXPECT_EQ(tt::read_file(second.lock_file()), second_lock);
    EXPECT_NE(log_text().find("Removed stale sync lock"), std::string::npos);
    second.release_sync_lock();
    EXPECT_FALSE(fs::exists(second.lock_file()));
}

TEST(SyncLock, TwoProcessesRacingForTheLockNeverBothHoldIt) {
    const fs::path shared = tt::test_dir() / "shared";
    fs::create_directories(shared);
    // A separate program racing for the lock on the same folder.
    const QString peer = QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_sync_lock_peer").string());
    std::unique_ptr<QProcess> peers[2];
    for (auto& p : peers) {
        p = std::make_unique<QProcess>();
        p->start(peer, {QString::fromStdString(shared.string()), "400"});
        ASSERT_TRUE(p->waitForStarted(10000));
    }
    for (auto& p : peers) {
        // Its log lines come first on standard output.
        std::string line;
        // Reads lines until "ready", passing over the log lines before it.
        while (line != "ready" && (p->canReadLine() || p->state() == QProcess::Running)) {
            if (!p->canReadLine()) {
                p->waitForReadyRead(100);
                continue;
            }
            line = QString::fromUtf8(p->readLine()).trimmed().toStdString();
        }
        ASSERT_EQ(line, "ready") << p->readAllStandardError().toStdString();
    }
    // Both are told to go before either is waited for.
    for (auto& p : peers) p->write("go\n");
    for (auto& p : peers) {
        ASSERT_TRUE(p->waitForBytesWritten(10000));
        // Closing standard input tells each peer no more commands follow.
        p->closeWriteChannel();
    }
    int total = 0;
    for (auto& p : peers) {
        ASSERT_TRUE(p->waitForFinished(120000));
        std::string out = QString::fromUtf8(p->readAllStandardOutput()).toStdString();
        EXPECT_EQ(p->exitCode(), 0) << out << p->readAllStandardError().toStdString();
        auto at = out.rfind("acquired ");
        // Each peer's last output line gives "acquired" and a count. The counts are added up.
        ASSERT_NE(at, std::string::npos) << out;
        total += std::stoi(out.substr(at + 9));
    }
    // At least one acquisition happened, and the lock is gone after both end.
    EXPECT_GT(total, 0);
    EXPECT_FALSE(fs::exists(shared / ".sync_lock"));
}

// ---------------------------------------------------------------- background thread and instance

TEST_F(Sync, StopDuringAnHourLongSleepEndsTheThreadAtOnce) {
    // Both intervals set to an hour, so the thread sleeps an hour between rounds.
    svc.set_intervals(std::chrono::hours(1), std::chrono::hours(1));
    put(svc, operation("op1", "Task", "CREATE", task_fields("Weld"), "t1"));
    svc.start_auto_sync();
    // A second start while running does nothing more, as the single "Auto-sync started" in the log
    // shows.
    svc.start_auto_sync();  // running already: nothing more
    // The first round runs at start, without waiting the hour, and takes in op1.
    ASSERT_TRUE(wait_until([&] { return svc.journal().received_count() == 1; }));
    ASSERT_TRUE(wait_until([&] { return !fs::exists(svc.lock_file()); }));
    EXPECT_EQ(svc.get_sync_status()["auto_sync_running"], true);
    EXPECT_EQ(svc.get_sync_status()["sync_interval"], 3600);

    // Stopping during the hour-long sleep ends the thread at once.
    svc.stop_auto_sync();
    EXPECT_FALSE(svc.is_auto_sync_running());
    std::string log = log_text();
    EXPECT_EQ(occurrences(log, "Auto-sync started"), 1u);
    EXPECT_NE(log.find("Auto-sync stopped"), std::string::npos);

    // Started again, and this time left to the destructor, which stops and joins it.
    svc.start_auto_sync();
    EXPECT_TRUE(svc.is_auto_sync_running());
}

TEST(SyncInstance, TaskWritesByAUserAreLoggedAsOperations) {
    SyncService& svc = get_sync_service();
    // The same instance each call, on "shared_data".
    EXPECT_EQ(&svc, &get_sync_service());
    EXPECT_EQ(svc.shared_folder(), fs::path("shared_data"));
    DataService& data = get_data_service();

    // A create and an update with a user each log one operation. A write with no user logs none.
    std::string id = data.upsert_task(task_fields("Drill"), "u7");
    json update = task_fields("Drill more", id);
    update["status"] = "In Progress";
    data.upsert_task(update, "u7");
    data.upsert_task(task_fields("Nobody's"));
    std::string log = log_text();
    EXPECT_NE(log.find("Logged sync operation: CREATE Task:" + id), std::string::npos);
    EXPECT_NE(log.find("Logged sync operation: UPDATE Task:" + id), std::string::npos);
    EXPECT_EQ(occurrences(log, "Logged sync operation: "), 2u);

    // log_operation itself never throws.
    svc.log_operation("u7", "Task", "t9", "CREATE", {{"name", std::string("bad \xff utf-8")}});
    EXPECT_NE(log_text().find("Error logging sync operation: "), std::string::npos);
    EXPECT_EQ(svc.get_sync_status()["pending_operations"], 2);
    // A change whose operation cannot be recorded fails, and says so: kept, it would never
    // reach the other copies.
    EXPECT_ANY_THROW(data.upsert_task(task_fields(std::string("bad \xff utf-8"), "t10"), "u7"));
    EXPECT_EQ(data.get_tasks().size(), 2u);
    EXPECT_EQ(svc.get_sync_status()["pending_operations"], 2);
}
