#pragma once
// The accounts of shared mode and their device tokens, in the store's own terms, and the interface
// an engine implements to keep them. A token is kept only as its hash (accounts/Credentials.h), a
// password only as its Argon2id hash. Every member is safe to call from any thread, also while
// another process (`dunmere account …`, `dunmere token …`) changes the same book.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DunmereFocus.h"

namespace dunmere {

// Who a request comes from: the account, and the device its token was made for.
struct Caller {
    std::string account;
    std::string device;
};

struct DeviceToken {
    std::int64_t id = 0;
    std::string device;
    Millis created = 0;
    bool revoked = false;
};

// 1 to 32 of a-z, 0-9, '.', '_' and '-', starting with a letter or digit. Account names become
// folder names, so nothing else is allowed.
bool isAccountName(std::string_view name);
// 1 to 128 printable characters, none of them a control character.
bool isDeviceName(std::string_view name);

class AccountBook {
public:
    virtual ~AccountBook() = default;

    // False when the account exists already.
    virtual bool addAccount(const std::string& name, Millis created) = 0;
    virtual std::vector<std::string> accounts() = 0;
    virtual bool accountExists(const std::string& name) = 0;
    // False when there is no such account.
    virtual bool setPasswordHash(const std::string& account, const std::string& hash) = 0;
    // Empty when the account has no password (or does not exist).
    virtual std::string passwordHash(const std::string& account) = 0;

    // Keeps a token's hash for a device of an account; the id of the token.
    virtual std::int64_t addToken(const std::string& account, const std::string& device, const std::string& hash,
                                  Millis created) = 0;
    // The account and device of a token that is not revoked.
    virtual std::optional<Caller> callerForToken(const std::string& hash) = 0;
    // Revokes every token of the device; how many were still valid.
    virtual int revokeTokens(const std::string& account, const std::string& device) = 0;
    virtual std::vector<DeviceToken> tokens(const std::string& account) = 0;
};

} // namespace dunmere
