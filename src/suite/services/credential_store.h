#pragma once
// Where the report scheduler keeps its SMTP password instead of its settings file: the
// desktop's secret service (the keyring, through libsecret), or any other store a caller
// plugs in. The password never reaches a file or a log line through this layer.
#include <memory>
#include <optional>
#include <string>

#include "common/error_trace.h"

namespace torva::suite {

// The store cannot be reached (no session bus, no keyring running, a locked keyring) or
// refused the request.
class CredentialStoreError : public TracedError {
public:
    using TracedError::TracedError;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored password, or none when nothing is stored. Throws CredentialStoreError.
    virtual std::optional<std::string> load() = 0;
    // Stores (replaces) the password. Throws CredentialStoreError.
    virtual void store(const std::string& password) = 0;
    // Removes a stored password (nothing stored is no error). Throws CredentialStoreError.
    virtual void clear() = 0;
};

// The keyring's item for one secret of the program, told apart by `key` (the scheduler's is
// "smtp_password"). Items are written into the default collection ("login").
std::unique_ptr<CredentialStore> make_keyring_store(const std::string& key, const std::string& label);

// A store in memory only (tests, or a caller that keeps the password for the session).
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> load() override { return value_; }
    void store(const std::string& password) override { value_ = password; }
    void clear() override { value_.reset(); }

private:
    std::optional<std::string> value_;
};

}  // namespace torva::suite
