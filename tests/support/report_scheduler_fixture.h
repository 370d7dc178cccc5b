#pragma once
// Test support for the report scheduler: a scheduler on a clock the test sets, a password
// store in memory (or one that refuses like a missing keyring), shortened intervals, and
// helpers to drive checks and read its files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "suite/services/credential_store.h"
#include "suite/services/report_scheduler.h"
#include "suite/store/data_service.h"
#include "test_env.h"

namespace torva::testing {

// A store that fails like a secret service that cannot be reached.
class UnavailableCredentialStore : public suite::CredentialStore {
public:
    std::optional<std::string> load() override { throw suite::CredentialStoreError("no keyring (test)"); }
    void store(const std::string&) override { throw suite::CredentialStoreError("no keyring (test)"); }
    void clear() override { throw suite::CredentialStoreError("no keyring (test)"); }
};

class SchedulerTest : public ::testing::Test {
protected:
    // 6 May 2024, 07:08:09 local time.
    suite::LocalDateTime start_time() const {
        using namespace std::chrono;
        return local_days{year{2024} / May / 6} + hours{7} + minutes{8} + seconds{9};
    }

    void SetUp() override {
        data_ = std::make_unique<suite::DataService>();  // the schema before the first scheduler
        set_now(start_time());
    }

    void set_now(suite::LocalDateTime t) {
        std::lock_guard lock(clock_mutex_);
        now_ = t;
    }
    suite::LocalDateTime now() const {
        std::lock_guard lock(clock_mutex_);
        return now_;
    }
    void advance(std::chrono::microseconds d) { set_now(now() + d); }

    suite::ReportSchedulerOptions options() {
        suite::ReportSchedulerOptions o;
        o.clock = [this] { return now(); };
        o.credentials = store_;
        o.check_interval = std::chrono::milliseconds(20);
        o.stop_wait = std::chrono::seconds(5);
        o.smtp_connect_timeout_seconds = 5;
        o.smtp_timeout_seconds = 15;
        return o;
    }

    std::unique_ptr<suite::ReportScheduler> make(suite::ReportSchedulerOptions o) {
        return std::make_unique<suite::ReportScheduler>(std::move(o));
    }
    std::unique_ptr<suite::ReportScheduler> make() { return make(options()); }

    // Runs one check at the current time and waits for the reports it started.
    void check(suite::ReportScheduler& s) {
        s.check_due_templates(now());
        s.wait_for_reports();
    }

    // Makes a template due at every check (custom, 0 days) in the given format.
    void due_every_check(suite::ReportScheduler& s, const std::string& id, suite::ReportFormat format,
                         std::vector<std::string> recipients = {}) {
        suite::TemplateChanges c;
        c.frequency = suite::ReportFrequency::CUSTOM;
        c.frequency_value = 0;
        c.format = format;
        c.recipients = std::move(recipients);
        c.next_run = suite::format_local_iso(now());
        ASSERT_TRUE(s.update_template(id, c)) << id;
    }

    // Leaves only the given template enabled.
    void only_enabled(suite::ReportScheduler& s, const std::string& id) {
        for (const auto& t : s.get_templates()) {
            suite::TemplateChanges c;
            c.enabled = t.id == id;
            s.update_template(t.id, c);
        }
    }

    static std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }
    static suite::FieldMap read_json(const std::filesystem::path& p) { return suite::FieldMap::parse(read_file(p)); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
        return n;
    }

    std::shared_ptr<suite::MemoryCredentialStore> store_ = std::make_shared<suite::MemoryCredentialStore>();
    std::unique_ptr<suite::DataService> data_;

private:
    mutable std::mutex clock_mutex_;
    suite::LocalDateTime now_{};
};

// The scheduler on the real keyring of the test session (tests/support/run_with_keyring.sh
// starts one). `keyring_` is the test folder's own item, `shared_keyring_` the item every
// installation once shared; both are cleared before each test.
class KeyringSchedulerTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        ASSERT_NE(std::getenv("TORVA_KEYRING_SESSION"), nullptr)
            << "run through tests/support/run_with_keyring.sh (CTest does)";
        keyring_ = suite::make_smtp_password_store(test_dir() / "config");
        keyring_->clear();
        shared_keyring_ = suite::make_shared_smtp_password_store();
        shared_keyring_->clear();
    }

    suite::ReportSchedulerOptions keyring_options() {
        auto o = options();
        o.credentials = nullptr;  // the scheduler's own keyring store
        return o;
    }

    // No file under the test folder holds the text.
    static void expect_in_no_file(const std::string& secret) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(test_dir())) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
        }
    }

    std::unique_ptr<suite::CredentialStore> keyring_;
    std::unique_ptr<suite::CredentialStore> shared_keyring_;
};

}  // namespace torva::testing
