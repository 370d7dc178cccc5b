// Workbook exports over an existing file the user may not write: refused with the permission
// failure before anything is written, so the file keeps its content and its protection.
//
// Tests run as root, whom file permissions do not bind: the refusal is tried in a child
// process that drops to the unprivileged user "nobody", or else on a file made immutable
// (which binds root too).
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <QVariant>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "planning_fixture.h"
#include "plant/models/view_export.h"
#include "plant/ui/planner_tab.h"
#include "scripted_dialogs.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// What a child reports through its exit code.
enum Answer { kRefused = 0, kWritten = 1, kOtherFailure = 2, kNoPrivilegeDrop = 3 };

// Runs `attempt` in a child process as the user "nobody" and returns its answer; none when the
// child could not drop its privileges.
std::optional<int> run_as_nobody(const std::function<int()>& attempt) {
    const passwd* pw = getpwnam("nobody");
    if (!pw) return std::nullopt;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0)
            _exit(kNoPrivilegeDrop);
        _exit(attempt());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kOtherFailure;
    if (WEXITSTATUS(status) == kNoPrivilegeDrop) return std::nullopt;
    return WEXITSTATUS(status);
}

// Both ways a view or a service writes a workbook.
int try_to_replace(const std::string& target) {
    try {
        xlsx::write_table_workbook(target, {"B"}, {{2.0}});
        return kWritten;
    } catch (const xlsx::WorkbookError& e) {
        if (e.kind() != xlsx::WorkbookError::Kind::PermissionDenied) return kOtherFailure;
    } catch (...) {
        return kOtherFailure;
    }
    const ViewExportResult r = export_values_workbook({"B"}, {{QVariant(2.0)}}, target);
    if (r.ok()) return kWritten;
    return r.permission_denied() ? kRefused : kOtherFailure;
}

bool set_immutable(const fs::path& p, bool on) {
    return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + p.string() + "' 2>/dev/null").c_str()) == 0;
}

timespec mtime_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

class WorkbookPermissions : public ::testing::Test {
protected:
    fs::path folder;
    std::string target;
    std::string content;
    bool immutable = false;

    void SetUp() override {
        folder = torva::testing::test_dir() / "shared";
        fs::create_directory(folder);
        target = (folder / "report.xlsx").string();
        xlsx::write_table_workbook(target, {"A"}, {{1.0}});
        content = torva::testing::read_file(target);
    }
    void TearDown() override {
        if (immutable) set_immutable(target, false);
    }
    // The folder may be written by anybody; only the target is protected.
    void open_folder_to_everybody() {
        fs::permissions(torva::testing::test_dir(), fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
        fs::permissions(folder, fs::perms::all);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    }
    void expect_untouched(const timespec& folder_time) {
        EXPECT_TRUE(torva::testing::read_file(target) == content) << "the file was replaced";
        // Not even a temporary file came and went beside it.
        EXPECT_TRUE(same_time(mtime_of(folder), folder_time));
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1);
    }
};

TEST_F(WorkbookPermissions, AnExistingTargetTheUserMayNotWriteIsRefusedBeforeAnythingIsWritten) {
    if (geteuid() != 0) {
        fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const timespec before = mtime_of(folder);
        EXPECT_EQ(try_to_replace(target), kRefused);
        expect_untouched(before);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
        return;
    }
    open_folder_to_everybody();
    const timespec before = mtime_of(folder);
    if (auto answer = run_as_nobody([&] { return try_to_replace(target); })) {
        EXPECT_EQ(*answer, kRefused) << "1: written over the protected file, 2: another failure";
        expect_untouched(before);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // The same user replaces a file it may write: the atomic write stays.
        const std::string own = (folder / "own.xlsx").string();
        auto replaced = run_as_nobody([&] {
            try {
                xlsx::write_table_workbook(own, {"A"}, {{1.0}});
                xlsx::write_table_workbook(own, {"B"}, {{2.0}});
                return kWritten;
            } catch (...) {
                return kOtherFailure;
            }
        });
        ASSERT_TRUE(replaced);
        EXPECT_EQ(*replaced, kWritten);
        EXPECT_EQ(xlsx::read_first_sheet(own).header_texts.at(0), "B");
        return;
    }
    if (!set_immutable(target, true))
        GTEST_SKIP() << "running as root, and neither dropping to the user nobody nor making the file immutable "
                        "(chattr +i) works here";
    immutable = true;
    const timespec frozen = mtime_of(folder);
    EXPECT_EQ(try_to_replace(target), kRefused);
    expect_untouched(frozen);
}

// The planner's export over such a file shows the permission message and writes nothing.
class PlannerExportPermissions : public torva::testing::PlanningFixture {};

TEST_F(PlannerExportPermissions, TheTabShowsThePermissionMessage) {
    add_order("FG1", 3, "Planned");
    const fs::path file = torva::testing::test_dir() / "plan.xlsx";
    xlsx::write_table_workbook(file.string(), {"A"}, {{1.0}});
    const std::string content = torva::testing::read_file(file);
    bool immutable = false;
    if (geteuid() != 0) {
        fs::permissions(file, fs::perms::owner_read);
    } else {
        if (!set_immutable(file, true))
            GTEST_SKIP() << "running as root, and files cannot be made immutable (chattr +i) here; the refusal "
                            "itself is checked as the user nobody above";
        immutable = true;
    }
    PlannerTab tab(db);
    ScriptedDialogs dialogs;
    dialogs.file(file.string());
    tab.export_plan_button()->click();
    if (immutable) set_immutable(file, false);
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().text,
              "Fajl je zaključan ili nemaš dozvolu za upis.\n\nZatvori Excel fajl ako je otvoren i pokušaj ponovo.");
    EXPECT_TRUE(torva::testing::read_file(file) == content) << "the file was replaced";
}

}  // namespace
