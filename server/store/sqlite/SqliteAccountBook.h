#pragma once
// The account book on SQLite: "accounts.sqlite" in the data folder, apart from the accounts' own
// data, so that the command line can add accounts and revoke tokens while Dunmere serves.
#include <mutex>

#include "store/AccountBook.h"
#include "store/sqlite/Database.h"

namespace dunmere {

class SqliteAccountBook final : public AccountBook {
public:
    // Creates the folder (0700) when needed and opens or creates the book; throws StoreError.
    explicit SqliteAccountBook(const std::string& folder);

    bool addAccount(const std::string& name, Millis created) override;
    std::vector<std::string> accounts() override;
    bool accountExists(const std::string& name) override;
    bool setPasswordHash(const std::string& account, const std::string& hash) override;
    std::string passwordHash(const std::string& account) override;
    std::int64_t addToken(const std::string& account, const std::string& device, const std::string& hash,
                          Millis created) override;
    std::optional<Caller> callerForToken(const std::string& hash) override;
    int revokeTokens(const std::string& account, const std::string& device) override;
    std::vector<DeviceToken> tokens(const std::string& account) override;

private:
    std::mutex m_mutex;
    sqlite::Database m_db;
};

} // namespace dunmere
