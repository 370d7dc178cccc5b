/*
 * Keeps one password in the desktop secret service and bounds how long a caller waits for it. For
 * each call, KeyringStore builds an attribute table of the key and, when set, the installation
 * under one fixed schema. It also registers that call's cancellable, so cancel() on another thread
 * can abort the call. BoundedCredentialStore runs each load, store or clear of a shared inner
 * store on a detached thread and waits on a shared Outcome for at most its limit. On a timeout it
 * cancels the inner store and throws CredentialStoreTimeout; otherwise it returns the value or
 * rethrows the worker's exception.
 */
#include "suite/services/credential_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/number_format.h"

namespace torva::suite {

namespace {

// The trailing nullptr entry ends the attribute list. The function-local static keeps the returned
// pointer valid for every call.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.torvanel.ProductionPlanning.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"installation", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes the GError (if any) and throws it as a CredentialStoreError.
void check(GError* error, const char* what) {
    // A null error means success. Otherwise the message is copied before the GError is freed,
    // since the text lives inside the error.
    if (!error) return;
    std::string message = std::string(what) + ": " + (error->message ? error->message : "unknown error");
    g_error_free(error);
    throw CredentialStoreError(message);
}

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct CancellableDeleter {
    void operator()(GCancellable* c) const { g_object_unref(c); }
};

class KeyringStore : public CredentialStore {
public:
    KeyringStore(std::string key, std::string label, std::string installation)
        : key_(std::move(key)), label_(std::move(label)), installation_(std::move(installation)) {}

    std::optional<std::string> load() override {
        Call call(*this);
        GError* error = nullptr;
        // Blocks until the secret service answers or this call's cancellable fires.
        gchar* found = secret_password_lookupv_sync(schema(), call.attributes.get(), call.cancellable.get(), &error);
        check(error, "Cannot read the password from the keyring");
        // A null result with no error means no item matches, which is reported as no password.
        if (!found) return std::nullopt;
        std::string value(found);
        secret_password_free(found);
        return value;
    }

    void store(const std::string& password) override {
        Call call(*this);
        GError* error = nullptr;
        gboolean ok = secret_password_storev_sync(schema(), call.attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                  label_.c_str(), password.c_str(), call.cancellable.get(), &error);
        check(error, "Cannot store the password in the keyring");
        // A false result with no error still counts as a failure.
        if (!ok) throw CredentialStoreError("The keyring did not store the password");
    }

    void clear() override {
        Call call(*this);
        GError* error = nullptr;
        // The return value, which tells whether an item was removed, is ignored, so clearing when
        // nothing is stored succeeds.
        secret_password_clearv_sync(schema(), call.attributes.get(), call.cancellable.get(), &error);
        check(error, "Cannot remove the password from the keyring");
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        // Takes the same mutex that Call uses to register and unregister, so a cancellable cannot
        // leave the list while it is being cancelled.
        for (GCancellable* c : running_) g_cancellable_cancel(c);
    }

private:
    // One call: its attributes and a cancellable that cancel() can reach while it runs.
    struct Call {
        explicit Call(KeyringStore& store) : owner(store), cancellable(g_cancellable_new()) {
            // The table has no destroy functions, so it owns neither keys nor values. The values
            // point into the store's own strings, which outlive the call.
            attributes.reset(g_hash_table_new(g_str_hash, g_str_equal));
            g_hash_table_insert(attributes.get(), const_cast<char*>("key"), const_cast<char*>(owner.key_.c_str()));
            // An empty installation leaves the attribute out, so the item is matched on the key
            // alone.
            if (!owner.installation_.empty())
                g_hash_table_insert(attributes.get(), const_cast<char*>("installation"),
                                    const_cast<char*>(owner.installation_.c_str()));
            // Registered only after the table is built, and removed by the destructor however the
            // call ends, including when check throws.
            std::lock_guard lock(owner.mutex_);
            owner.running_.push_back(cancellable.get());
        }
        ~Call() {
            std::lock_guard lock(owner.mutex_);
            owner.running_.erase(std::remove(owner.running_.begin(), owner.running_.end(), cancellable.get()),
                                 owner.running_.end());
        }
        KeyringStore& owner;
        std::unique_ptr<GHashTable, HashTableDeleter> attributes;
        std::unique_ptr<GCancellable, CancellableDeleter> cancellable;
    };

    std::string key_;
    std::string label_;
    std::string installation_;
    std::mutex mutex_;
    std::vector<GCancellable*> running_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_keyring_store(const std::string& key, const std::string& label,
                                                    const std::string& installation) {
    return std::make_unique<KeyringStore>(key, label, installation);
}

// ---------------------------------------------------------------- bounded calls

namespace {

// What a call on the worker thread leaves for the waiting caller. Shared, so a worker that
// outlives its wait still has somewhere to write.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done_signal;
    // done is what the wait's predicate tests, so a worker that finished before the wait began is
    // still seen.
    bool done = false;
    std::optional<std::string> value;
    std::exception_ptr error;
};

std::optional<std::string> bounded_call(const std::shared_ptr<CredentialStore>& inner, std::chrono::milliseconds limit,
                                        std::function<std::optional<std::string>(CredentialStore&)> call,
                                        const char* what) {
    auto outcome = std::make_shared<Outcome>();
    // The thread holds copies of both shared pointers, so the outcome and the inner store stay
    // alive after a timed-out caller has thrown and left.
    std::thread([outcome, inner, call = std::move(call)] {
        std::optional<std::string> value;
        std::exception_ptr error;
        // Each exception is caught on the worker, because one escaping a detached thread ends the
        // program; it travels back through the outcome.
        try {
            value = call(*inner);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->error = error;
        outcome->done = true;
        outcome->done_signal.notify_all();
    }).detach();

    std::unique_lock lock(outcome->mutex);
    if (!outcome->done_signal.wait_for(lock, limit, [&] { return outcome->done; })) {
        // The lock is released first, so the worker can record its result while cancel runs
        // without the outcome's mutex held.
        lock.unlock();
        inner->cancel();
        // A whole number of seconds is written plainly, so 5000 ms reads "5 seconds". Otherwise
        // format_fixed gives one decimal, as for 2500 ms.
        throw CredentialStoreTimeout(std::string(what) + ": the keyring did not answer within " +
                                   (limit.count() % 1000 == 0 ? format_grouped(limit.count() / 1000)
                                                              : format_fixed(static_cast<double>(limit.count()) / 1000.0, 1)) +
                                   " seconds (it may be locked or waiting for its unlock prompt)");
    }
    // Rethrowing keeps the worker's original exception type, such as the CredentialStoreError that
    // check throws.
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

}  // namespace

BoundedCredentialStore::BoundedCredentialStore(std::shared_ptr<CredentialStore> inner, std::chrono::milliseconds limit)
    : inner_(std::move(inner)), limit_(limit) {}

std::optional<std::string> BoundedCredentialStore::load() {
    return bounded_call(inner_, limit_, [](CredentialStore& s) { return s.load(); },
                        "Cannot read the password from the keyring");
}

void BoundedCredentialStore::store(const std::string& password) {
    bounded_call(
        inner_, limit_,
        [password](CredentialStore& s) {
            s.store(password);
            // An empty optional is returned only to fit bounded_call's single signature.
            return std::optional<std::string>();
        },
        "Cannot store the password in the keyring");
}

void BoundedCredentialStore::clear() {
    bounded_call(
        inner_, limit_,
        [](CredentialStore& s) {
            s.clear();
            return std::optional<std::string>();
        },
        "Cannot remove the password from the keyring");
}

}  // namespace torva::suite
