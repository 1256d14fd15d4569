#pragma once
// The desktop's store of secrets (the device token of a shared server): kept by the desktop, locked
// with the user's login, never in our own files. One secret per server address.
#include <optional>
#include <string>

namespace tr {

class SecretStore {
public:
    struct Lookup {
        std::optional<std::string> secret; // nothing: none is stored for the address
        std::string problem;               // why the store could not be asked; empty when it was
    };

    virtual ~SecretStore() = default;
    // The secret kept for `serverAddress`. Blocks while the store answers.
    virtual Lookup lookup(const std::string& serverAddress) = 0;
    // Keeps `secret` for `serverAddress`, replacing what was there; an empty secret removes it.
    // Empty on success, otherwise why not.
    virtual std::string store(const std::string& serverAddress, const std::string& secret) = 0;
};

} // namespace tr
