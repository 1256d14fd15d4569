#include "platform/linux/system/LibsecretStore.h"

#include <libsecret/secret.h>

namespace tr::linux_platform {

namespace {

const SecretSchema* tokenSchema() {
    static const SecretSchema schema = {
        "org.orvella.TavrinX.DeviceToken",
        SECRET_SCHEMA_DONT_MATCH_NAME, // a token put in by hand (secret-tool) has no schema name
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

constexpr const char* kApplication = "tavrin-x";

// The error's text, and the error freed.
std::string takeMessage(GError* error) {
    std::string message = error->message ? error->message : "unknown error";
    g_error_free(error);
    return "the desktop's secret store: " + message;
}

} // namespace

SecretStore::Lookup LibsecretStore::lookup(const std::string& serverAddress) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "application", kApplication,
                                                "server", serverAddress.c_str(), nullptr);
    if (error) {
        return Lookup{std::nullopt, takeMessage(error)};
    }
    Lookup found;
    if (secret) {
        found.secret = std::string(secret);
        secret_password_free(secret);
    }
    return found;
}

std::string LibsecretStore::store(const std::string& serverAddress, const std::string& secret) {
    GError* error = nullptr;
    if (secret.empty()) {
        secret_password_clear_sync(tokenSchema(), nullptr, &error, "application", kApplication, "server",
                                   serverAddress.c_str(), nullptr);
    } else {
        const std::string label = "Tavrin X device token for " + serverAddress;
        secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "application", kApplication, "server",
                                   serverAddress.c_str(), nullptr);
    }
    return error ? takeMessage(error) : std::string();
}

} // namespace tr::linux_platform
