#include "suite/services/report_scheduler.h"

// The e-mail settings: their file, and the password in the installation's keyring item.

#include <filesystem>

#include "suite/services/report_scheduler_support.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

namespace {

// The settings file's mark that the password lives in the installation's own keyring item
// (files written before the items were split lack it).
constexpr const char* PASSWORD_ITEM_KEY = "password_item";
constexpr const char* PASSWORD_ITEM_OWN = "installation";

}  // namespace

FieldMap report_support::default_email_settings() {
    return FieldMap{{"smtp_server", DEFAULT_SMTP_SERVER}, {"smtp_port", DEFAULT_SMTP_PORT}, {"username", ""},
                    {"password", ""},                     {"from_email", ""},               {"use_tls", true},
                    {"ca_file", ""}};
}

// ---------------------------------------------------------------- the password's keyring items

std::unique_ptr<CredentialStore> make_smtp_password_store(const fs::path& config_folder, milliseconds limit) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(config_folder), ec);
    if (ec) folder = fs::absolute(config_folder).lexically_normal();
    std::shared_ptr<CredentialStore> item = make_keyring_store(
        SMTP_PASSWORD_KEY, "Torvanel report e-mail password (" + folder.string() + ")", folder.string());
    return std::make_unique<BoundedCredentialStore>(std::move(item), limit);
}

std::unique_ptr<CredentialStore> make_shared_smtp_password_store(milliseconds limit) {
    std::shared_ptr<CredentialStore> item = make_keyring_store(SHARED_SMTP_PASSWORD_KEY, "Torvanel report e-mail password");
    return std::make_unique<BoundedCredentialStore>(std::move(item), limit);
}

// ---------------------------------------------------------------- the settings file

void ReportScheduler::apply_settings_file_locked(const FieldMap& file) const {
    if (!file.is_object()) bad("the settings file holds no object");
    bool own_item = false;
    if (auto it = file.find(PASSWORD_ITEM_KEY); it != file.end())
        own_item = it->is_string() && it->get<std::string>() == PASSWORD_ITEM_OWN;
    FieldMap merged = default_email_settings();
    if (auto it = file.find("email_settings"); it != file.end()) {
        if (!it->is_object()) bad("'email_settings' is not an object");
        for (auto kv = it->begin(); kv != it->end(); ++kv) merged[kv.key()] = kv.value();
    }
    // The file keeps no password (but one left in an older file); one that the keyring did not
    // take stays.
    if (setting_text(merged, "password").empty()) merged["password"] = setting_text(email_settings_, "password");
    email_settings_ = std::move(merged);
    file_uses_own_item_ = own_item;
}

bool ReportScheduler::_load_configuration() {
    std::lock_guard lock(mutex_);
    const fs::path path = REPORT_SCHEDULER_CONFIG_FILE;
    if (!fs::exists(path)) {
        // The defaults only: a password another installation, or this one before its settings
        // file went missing, keeps in the keyring stays where it is.
        try {
            write_settings_locked();
        } catch (const std::exception& e) {
            logger().error("Error loading configuration: " + error_text(e), e);
        }
        return false;
    }
    try {
        settings_raw_ = read_bytes(path);
        apply_settings_file_locked(FieldMap::parse(settings_raw_));
        logger().info("Report scheduler configuration loaded");
    } catch (const std::exception& e) {
        email_settings_ = default_email_settings();
        log_load_failure("Error loading configuration", e, path);
        return false;
    }
    return true;
}

void ReportScheduler::load_password_locked() {
    // The password: one left in an older file moves into the keyring and is blanked in the
    // file only once the keyring holds it; otherwise it lives in the installation's keyring
    // item, or, for a settings file from before the items were split, in the item every
    // installation once shared (copied into the own item, after which the file is marked).
    // Only a password the keyring did not take stays in memory: each mail reads the keyring.
    const std::string in_file = setting_text(email_settings_, "password");
    try {
        if (!in_file.empty()) {
            options_.credentials->store(in_file);
            auto files = lock_files_locked();
            write_settings_locked();
            email_settings_["password"] = "";  // the keyring has it now
            return;
        }
        if (options_.credentials->load()) return;
        // Only an installation whose e-mail is on takes the shared item's password.
        if (file_uses_own_item_ || !options_.shared_credentials || setting_text(email_settings_, "username").empty())
            return;
        auto shared = options_.shared_credentials->load();
        if (!shared) return;
        options_.credentials->store(*shared);
        auto files = lock_files_locked();
        write_settings_locked();
        logger().info("The e-mail password moved into this installation's own keyring item");
    } catch (const std::exception& e) {
        logger().error("Error loading configuration: " + error_text(e), e);
    }
}

void ReportScheduler::_save_configuration() {
    std::lock_guard lock(mutex_);
    try {
        auto files = lock_files_locked();
        write_settings_locked();
    } catch (const std::exception& e) {
        logger().error("Error saving configuration: " + error_text(e), e);
        throw;
    }
    store_password_locked();  // the keyring may take seconds: the files' lock is free meanwhile
}

void ReportScheduler::write_settings_locked() {
    FieldMap file = FieldMap{{"email_settings", email_settings_},
                             {"last_updated", local_iso_now()},
                             {PASSWORD_ITEM_KEY, PASSWORD_ITEM_OWN}};
    file["email_settings"]["password"] = "";
    settings_raw_ = write_json_file(REPORT_SCHEDULER_CONFIG_FILE, file);
    file_uses_own_item_ = true;
}

void ReportScheduler::store_password_locked() {
    const std::string password = setting_text(email_settings_, "password");
    try {
        if (password.empty()) {
            options_.credentials->clear();
        } else {
            options_.credentials->store(password);
        }
        // The keyring has it: mails read it there, so a password removed from the keyring later
        // is not used from memory.
        email_settings_["password"] = "";
    } catch (const CredentialStoreError& e) {
        PasswordNotStoredError failure(
            std::string("The e-mail settings were saved without the password, which needs the keyring: ") + e.what(), e);
        logger().error("Error saving configuration: " + error_text(failure), failure);
        throw failure;
    }
}

FieldMap ReportScheduler::get_email_settings() const {
    std::lock_guard lock(mutex_);
    refresh_locked();
    FieldMap copy = email_settings_;
    copy["password"] = "";
    return copy;
}

void ReportScheduler::save_email_settings(const FieldMap& values) {
    std::lock_guard lock(mutex_);
    if (!values.is_object()) throw std::invalid_argument("The e-mail settings must be a map");
    try {
        // What another copy saved since stays, but for the keys given here.
        auto files = lock_files_locked();
        for (auto it = values.begin(); it != values.end(); ++it) email_settings_[it.key()] = it.value();
        write_settings_locked();
    } catch (const std::exception& e) {
        logger().error("Error saving configuration: " + error_text(e), e);
        throw;
    }
    // Outside the files' lock: the keyring may take seconds.
    if (values.contains("password") || !setting_text(email_settings_, "password").empty()) {
        // The password given, or one the keyring has not taken yet (an older file's, or one
        // given while the keyring could not be reached).
        store_password_locked();
        return;
    }
    // No password given: the keyring keeps the one it holds. It is asked whether it can be
    // reached all the same, since every mail reads the password there.
    try {
        options_.credentials->load();
    } catch (const CredentialStoreError& e) {
        PasswordNotStoredError failure(
            std::string("The e-mail settings were saved; the password was not changed, and the keyring that keeps it "
                        "cannot be reached: ") +
                e.what(),
            e);
        logger().error("Error saving configuration: " + error_text(failure), failure);
        throw failure;
    }
}

}  // namespace torva::suite
