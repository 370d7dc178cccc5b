#include "suite/services/credential_store.h"

#include <libsecret/secret.h>

namespace torva::suite {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.torvanel.ProductionPlanning.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes the GError (if any) and throws it as a CredentialStoreError.
void check(GError* error, const char* what) {
    if (!error) return;
    std::string message = std::string(what) + ": " + (error->message ? error->message : "unknown error");
    g_error_free(error);
    throw CredentialStoreError(message);
}

class KeyringStore : public CredentialStore {
public:
    KeyringStore(std::string key, std::string label) : key_(std::move(key)), label_(std::move(label)) {}

    std::optional<std::string> load() override {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "key", key_.c_str(), nullptr);
        check(error, "Cannot read the password from the keyring");
        if (!found) return std::nullopt;
        std::string value(found);
        secret_password_free(found);
        return value;
    }

    void store(const std::string& password) override {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), password.c_str(),
                                                 nullptr, &error, "key", key_.c_str(), nullptr);
        check(error, "Cannot store the password in the keyring");
        if (!ok) throw CredentialStoreError("The keyring did not store the password");
    }

    void clear() override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "key", key_.c_str(), nullptr);
        check(error, "Cannot remove the password from the keyring");
    }

private:
    std::string key_;
    std::string label_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_keyring_store(const std::string& key, const std::string& label) {
    return std::make_unique<KeyringStore>(key, label);
}

}  // namespace torva::suite
