#include "AccountCommands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "Clock.h"
#include "DunmerePaths.h"
#include "ServerLog.h"
#include "accounts/Credentials.h"
#include "store/Store.h"
#include "store/postgres/PostgresAccountBook.h"
#include "store/sqlite/SqliteAccountBook.h"

namespace dunmere {

namespace {

int fail(const std::string& message) {
    logLine("%s", message.c_str());
    return 1;
}

int addAccount(AccountBook& book, const std::string& name) {
    if (!isAccountName(name)) {
        return fail("an account name is 1 to 32 of a-z, 0-9, '.', '_' and '-', starting with a letter or digit: " + name);
    }
    if (!book.addAccount(name, nowMillis())) {
        return fail("there is an account " + name + " already");
    }
    std::printf("added account %s\n", name.c_str());
    return 0;
}

int setPassword(AccountBook& book, const std::string& name) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.size() < 8) {
        return fail("the password (one line on standard input) must have at least 8 characters");
    }
    if (!book.setPasswordHash(name, accounts::passwordHash(password))) {
        return fail("there is no account " + name);
    }
    std::printf("set the password of %s\n", name.c_str());
    return 0;
}

int addToken(AccountBook& book, const std::string& account, const std::string& device) {
    if (!book.accountExists(account)) {
        return fail("there is no account " + account);
    }
    if (!isDeviceName(device) || device == "web") {
        return fail("a device name is 1 to 128 characters without control characters, and not \"web\" "
                    "(the web app's own)");
    }
    const std::string token = accounts::newToken();
    book.addToken(account, device, accounts::tokenHash(token), nowMillis());
    // The only time the token is seen: only its hash is kept.
    std::printf("%s\n", token.c_str());
    return 0;
}

int listTokens(AccountBook& book, const std::string& account) {
    if (!book.accountExists(account)) {
        return fail("there is no account " + account);
    }
    for (const DeviceToken& token : book.tokens(account)) {
        std::printf("%lld\t%s\t%s\n", static_cast<long long>(token.id), token.device.c_str(),
                    token.revoked ? "revoked" : "valid");
    }
    return 0;
}

int revokeTokens(AccountBook& book, const std::string& account, const std::string& device) {
    const int revoked = book.revokeTokens(account, device);
    if (revoked == 0) {
        return fail("account " + account + " has no valid token for device " + device);
    }
    std::printf("revoked %d token(s) of %s on %s\n", revoked, account.c_str(), device.c_str());
    return 0;
}

int run(AccountBook& book, const std::vector<std::string>& a) {
    if (a[0] == "account" && a.size() == 3 && a[1] == "add") {
        return addAccount(book, a[2]);
    }
    if (a[0] == "account" && a.size() == 2 && a[1] == "list") {
        for (const std::string& name : book.accounts()) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    if (a[0] == "account" && a.size() == 3 && a[1] == "password") {
        return setPassword(book, a[2]);
    }
    if (a[0] == "token" && a.size() == 4 && a[1] == "add") {
        return addToken(book, a[2], a[3]);
    }
    if (a[0] == "token" && a.size() == 3 && a[1] == "list") {
        return listTokens(book, a[2]);
    }
    if (a[0] == "token" && a.size() == 4 && a[1] == "revoke") {
        return revokeTokens(book, a[2], a[3]);
    }
    return fail("usage: dunmere account add NAME | account list | account password NAME | "
                "token add ACCOUNT DEVICE | token list ACCOUNT | token revoke ACCOUNT DEVICE");
}

} // namespace

std::optional<std::string> sharedFolder() {
    auto folder = dataFolder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder + "/shared";
}

std::string sharedAddress() {
    const char* address = std::getenv("DUNMERE_ADDRESS");
    return address && *address ? address : "127.0.0.1";
}

std::unique_ptr<AccountBook> openAccountBook(const std::string& database, const std::string& folder) {
    if (!database.empty()) {
        return std::make_unique<PostgresAccountBook>(database);
    }
    return std::make_unique<SqliteAccountBook>(folder);
}

std::optional<int> runAccountCommand(const std::vector<std::string>& args, const std::string& database) {
    if (args.empty() || (args[0] != "account" && args[0] != "token")) {
        return std::nullopt;
    }
    auto folder = sharedFolder();
    if (!folder) {
        return fail("cannot find the data folder: set HOME or XDG_DATA_HOME to an absolute path");
    }
    try {
        accounts::initialiseCrypto();
        return run(*openAccountBook(database, *folder), args);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

} // namespace dunmere
