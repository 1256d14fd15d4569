#pragma once
// The account book on PostgreSQL: tables dunmere_accounts and dunmere_tokens in the database's own
// schema, beside the accounts' schemas (accountUrl), so that every Dunmere process on the database
// and the command line share one book.
#include <mutex>

#include "store/AccountBook.h"
#include "store/postgres/Connection.h"

namespace dunmere {

class PostgresAccountBook final : public AccountBook {
public:
    // Connects to `url` and makes the book's tables when needed; throws StoreError.
    explicit PostgresAccountBook(const std::string& url);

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

    // The address of `url` with the account's own schema first in its search path (made when
    // needed): a PostgresStore opened on it keeps that account's records apart from everyone else's.
    // `account` must be an account name (isAccountName), which is all the schema's name holds.
    static std::string accountUrl(const std::string& url, const std::string& account);

private:
    std::mutex m_mutex;
    postgres::Connection m_db;
};

} // namespace dunmere
