#pragma once
// A secret store in memory: what was stored, by server address, and a problem to answer with.
#include <map>
#include <string>

#include "platform/SecretStore.h"

namespace tr::fake {

class FakeSecretStore : public SecretStore {
public:
    Lookup lookup(const std::string& serverAddress) override {
        if (!problem.empty()) {
            return Lookup{std::nullopt, problem};
        }
        auto found = secrets.find(serverAddress);
        return found == secrets.end() ? Lookup{} : Lookup{found->second, ""};
    }
    std::string store(const std::string& serverAddress, const std::string& secret) override {
        if (!problem.empty()) {
            return problem;
        }
        if (secret.empty()) {
            secrets.erase(serverAddress);
        } else {
            secrets[serverAddress] = secret;
        }
        return "";
    }

    std::map<std::string, std::string> secrets;
    std::string problem; // non-empty: every call fails with it
};

} // namespace tr::fake
