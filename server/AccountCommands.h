#pragma once
// The command line of shared mode: `dunmere account add NAME`, `dunmere account list`,
// `dunmere account password NAME` (the password on standard input), `dunmere token add ACCOUNT
// DEVICE` (prints the token, which is shown only this once), `dunmere token list ACCOUNT` and
// `dunmere token revoke ACCOUNT DEVICE`. They change the account book while Dunmere may be serving.
#include <optional>
#include <string>
#include <vector>

namespace dunmere {

// Where shared mode keeps its files: "<data folder>/shared" (accounts.sqlite, and accounts/NAME/
// for each account's data). Nothing when no data folder is known.
std::optional<std::string> sharedFolder();
// DUNMERE_ADDRESS when set, else 127.0.0.1: the address shared mode listens on.
std::string sharedAddress();

// Runs the command in `args` (argv without the program name) when it is one of these; its exit
// status. Nothing when `args` is not an account or token command.
std::optional<int> runAccountCommand(const std::vector<std::string>& args);

} // namespace dunmere
