#pragma once
// Where the report scheduler keeps its SMTP password instead of its settings file: the
// desktop's secret service (the keyring, through libsecret), or any other store a caller
// plugs in. The password never reaches a file or a log line through this layer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/error_trace.h"

namespace torva::suite {

// The store cannot be reached (no session bus, no keyring running, a locked keyring, no
// answer in time) or refused the request.
class CredentialStoreError : public TracedError {
public:
    using TracedError::TracedError;
};

// A call the store did not answer in time: it was cancelled, yet the store may still do what
// was asked when it answers at last.
class CredentialStoreTimeout : public CredentialStoreError {
public:
    using CredentialStoreError::CredentialStoreError;
};

// The report scheduler's settings file was written, but the password did not reach the store.
class PasswordNotStoredError : public CredentialStoreError {
public:
    PasswordNotStoredError(const std::string& message, const CredentialStoreError& cause)
        : CredentialStoreError(message),
          cause_(cause.what()),
          may_still_arrive_(dynamic_cast<const CredentialStoreTimeout*>(&cause) != nullptr) {}
    // The store's own failure.
    const std::string& cause() const noexcept { return cause_; }
    // The store did not answer in time: it may still take the password when it answers.
    bool may_still_arrive() const noexcept { return may_still_arrive_; }

private:
    std::string cause_;
    bool may_still_arrive_;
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
    // Abandons the calls in progress (called from another thread while they wait for the
    // store, for instance on the keyring's own unlock prompt). They fail soon after.
    virtual void cancel() {}
};

// The keyring's item for one secret of the program, told apart by `key` and, when it is not
// empty, by `installation` (so two installations on one desktop keep two items). Items are
// written into the default collection ("login"). Each call waits for the secret service as
// long as it takes: wrap it in a BoundedCredentialStore wherever a caller must not hang.
std::unique_ptr<CredentialStore> make_keyring_store(const std::string& key, const std::string& label,
                                                    const std::string& installation = "");

// Runs every call of `inner` on a thread of its own and waits for it at most `limit`. A call
// that does not answer by then is cancelled and counts as an unreachable store
// (CredentialStoreTimeout); the caller's thread never waits longer.
class BoundedCredentialStore : public CredentialStore {
public:
    BoundedCredentialStore(std::shared_ptr<CredentialStore> inner, std::chrono::milliseconds limit);
    std::optional<std::string> load() override;
    void store(const std::string& password) override;
    void clear() override;
    void cancel() override { inner_->cancel(); }

private:
    std::shared_ptr<CredentialStore> inner_;
    std::chrono::milliseconds limit_;
};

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
