#pragma once
// The command line of shared mode: `dunmere account add NAME`, `dunmere account list`,
// `dunmere account password NAME` (the password on standard input), `dunmere token add ACCOUNT
// DEVICE` (prints the token, which is shown only this once), `dunmere token list ACCOUNT` and
// `dunmere token revoke ACCOUNT DEVICE`. They change the account book while Dunmere may be serving.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dunmere {

class AccountBook;

// Where shared mode keeps its files: "<data folder>/shared" (accounts.sqlite, and accounts/NAME/
// for each account's data). Nothing when no data folder is known.
std::optional<std::string> sharedFolder();
// DUNMERE_ADDRESS when set, else 127.0.0.1: the address shared mode listens on.
std::string sharedAddress();

// The account book: in the PostgreSQL database `database` names, or (when it is empty) in `folder`.
// Throws StoreError when it cannot be opened.
std::unique_ptr<AccountBook> openAccountBook(const std::string& database, const std::string& folder);

// Runs the account or token command in `args` (from "account" or "token" on) on the book of the
// store `database` names (empty: SQLite); its exit status. Nothing when `args` is not one.
std::optional<int> runAccountCommand(const std::vector<std::string>& args, const std::string& database = {});

} // namespace dunmere
