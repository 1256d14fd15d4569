#pragma once
// SecretStore over libsecret: the Secret Service of the session bus (GNOME Keyring, KWallet),
// the secret in the default collection under the attributes "application" (tavrin-x) and "server"
// (the server address), labelled so that the user recognises it in the desktop's key manager.
#include "platform/SecretStore.h"

namespace tr::linux_platform {

class LibsecretStore : public SecretStore {
public:
    Lookup lookup(const std::string& serverAddress) override;
    std::string store(const std::string& serverAddress, const std::string& secret) override;
};

} // namespace tr::linux_platform
