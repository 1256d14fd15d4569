// dunmere: the tracking server. Serves http://127.0.0.1:8182 (DUNMERE_PORT overrides the port; with
// --shared, several accounts with device tokens behind a TLS proxy, on DUNMERE_ADDRESS)
// and stops cleanly on "close" + line feed or end of file on standard input (unless
// DUNMERE_READ_STDIN=0, for a service), and on SIGTERM/SIGINT.
// `dunmere --database postgresql://…` (or postgres://…) keeps the records in that PostgreSQL
// database instead of the SQLite file in the data folder; screenshots stay in the data folder.
// `dunmere [--database postgresql://…] --backup FILE` copies the store's database to FILE instead
// (SQLite's online backup, or pg_dump's custom format).
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AccountCommands.h"
#include "AccountStores.h"
#include "DunmereAggregator.h"
#include "DunmerePaths.h"
#include "ServerLog.h"
#include "http/DunmereServer.h"
#include "routes/Routes.h"
#include "accounts/Credentials.h"
#include "store/postgres/Backup.h"
#include "store/postgres/PostgresAccountBook.h"
#include "store/postgres/PostgresStore.h"
#include "store/sqlite/Backup.h"
#include "store/sqlite/SqliteStore.h"

namespace {

// The one reason to stop, set by whichever comes first: standard input or a signal.
class StopRequest {
public:
    void request(std::string reason) {
        std::lock_guard lock(m_mutex);
        if (m_reason.empty()) {
            m_reason = std::move(reason);
        }
        m_changed.notify_all();
    }
    std::string wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_reason.empty(); });
        return m_reason;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_reason;
};

// Reads commands ("close") from standard input, one per line, until one arrives or the input ends.
// Memory stays bounded whatever arrives: a line longer than any command is dropped up to its line
// feed. Input that carries no command for a long stretch (standard input fed from /dev/zero by
// mistake) is not read any further, so that it does not keep a core busy; signals still stop.
void readCommands(StopRequest& stop) {
    constexpr std::size_t kMaxLine = 256;
    constexpr std::size_t kMaxIgnoredBytes = 1u << 20;
    std::string line;
    bool overlong = false;
    std::size_t ignored = 0;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        for (ssize_t i = 0; i < count; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                if (!overlong && line == "close") {
                    stop.request("close");
                    return;
                }
                line.clear();
                overlong = false;
            } else if (overlong || line.size() >= kMaxLine) {
                overlong = true;
                line.clear();
            } else {
                line += c;
            }
        }
        ignored += static_cast<std::size_t>(count);
        if (ignored > kMaxIgnoredBytes) {
            dunmere::logLine("standard input sent more than 1 MiB without a command; no longer reading "
                             "it (stop dunmere with SIGTERM)");
            return;
        }
    }
    if (!overlong && line == "close") {
        stop.request("close");
        return;
    }
    stop.request("end of standard input");
}

int failWith(const std::string& message) {
    dunmere::logLine("%s", message.c_str());
    return 1;
}

// dunmere [--database postgresql://…] --backup FILE
int backUpTo(const std::string& database, const std::string& target) {
    if (!database.empty()) {
        const std::string problem = dunmere::postgres::backUp(database, target);
        if (!problem.empty()) {
            return failWith("backup failed: " + problem);
        }
        // Not the address, which may hold a password.
        dunmere::logLine("backed up the PostgreSQL database to %s", target.c_str());
        return 0;
    }
    auto folder = dunmere::dataFolder();
    if (!folder) {
        return failWith("cannot find the data folder: set HOME or XDG_DATA_HOME to an absolute path");
    }
    const std::string problem = dunmere::sqlite::backUp(*folder + "/dunmere.sqlite", target);
    if (!problem.empty()) {
        return failWith("backup failed: " + problem);
    }
    dunmere::logLine("backed up %s/dunmere.sqlite to %s", folder->c_str(), target.c_str());
    return 0;
}

// Signals are taken by one thread with sigwait; every other thread inherits the blocked mask.
sigset_t blockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

// What the command line asks for: the store, whether to serve shared or back up instead, or an
// account or token command (the rest of the line).
struct Arguments {
    std::string database; // a PostgreSQL address; empty: the data folder's SQLite file
    std::optional<std::string> backup;
    bool shared = false;
    std::vector<std::string> command;
};

// The arguments, or why they cannot be used (in one line).
std::variant<Arguments, std::string> readArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc;) {
        const std::string option = argv[i];
        if (option == "account" || option == "token") {
            arguments.command.assign(argv + i, argv + argc);
            return arguments;
        }
        if (option == "--shared" && !arguments.shared) {
            arguments.shared = true;
            ++i;
            continue;
        }
        if (i + 1 >= argc || (option != "--database" && option != "--backup") ||
            (option == "--database" ? !arguments.database.empty() : arguments.backup.has_value())) {
            return std::string("usage: dunmere [--database postgresql://…] [--shared] (serves until \"close\" or "
                               "SIGTERM) | dunmere [--database postgresql://…] --backup FILE | "
                               "dunmere [--database postgresql://…] account … | token …");
        }
        if (option == "--backup") {
            arguments.backup = argv[i + 1];
        } else {
            arguments.database = argv[i + 1];
            if (!dunmere::PostgresStore::isUrl(arguments.database)) {
                return std::string("--database takes a PostgreSQL address (postgresql://…); without it the "
                                   "data folder's SQLite file is used");
            }
        }
        i += 2;
    }
    return arguments;
}

// What serves: the local store with its aggregator, or in shared mode the account book and the
// accounts' stores (each with its own aggregator).
struct Serving {
    std::unique_ptr<dunmere::Store> store;
    std::unique_ptr<dunmere::DunmereAggregator> aggregator;
    std::unique_ptr<dunmere::AccountBook> book;
    std::unique_ptr<dunmere::AccountStores> stores;
    std::unique_ptr<dunmere::DunmereServer> server;
    std::string address = "127.0.0.1";
    std::string folder;

    // Stops the aggregators and closes the stores; false when closing failed (logged).
    bool close() {
        try {
            if (stores) {
                stores->closeAll();
            } else {
                store->setChangeObserver({});
                aggregator.reset(); // waits for the day being built
                store->close();
            }
        } catch (const std::exception& error) {
            dunmere::logLine("closing the database failed: %s", error.what());
            return false;
        }
        return true;
    }
};

// Opens the local store (one account on this machine, over the loopback): SQLite in the data
// folder, or the PostgreSQL database `database` names.
std::string openLocal(Serving& serving, const std::string& database, const std::string& folder, bool share,
                      dunmere::Millis grace) {
    serving.folder = folder;
    try {
        if (!database.empty()) {
            auto postgres = std::make_unique<dunmere::PostgresStore>(database, folder);
            serving.folder = postgres->describe() + ", screenshots in " + folder;
            serving.store = std::move(postgres);
        } else {
            serving.store = std::make_unique<dunmere::SqliteStore>(
                folder, share ? dunmere::SqliteStore::Access::Shared : dunmere::SqliteStore::Access::Exclusive);
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    serving.store->setOpenWindowGrace(grace);
    dunmere::routes::applyStoredSettings(*serving.store);
    serving.server = std::make_unique<dunmere::DunmereServer>(*serving.store, dunmere::executableFolder() + "/web");
    // Daily aggregates are built in the background whenever things have been quiet for 2 s. The
    // PostgreSQL store keeps none (other processes may write): it computes the days when asked.
    if (database.empty()) {
        serving.aggregator = std::make_unique<dunmere::DunmereAggregator>(*serving.store, std::chrono::seconds(2));
        serving.store->setChangeObserver(
            [aggregator = serving.aggregator.get()](std::optional<dunmere::Millis> from) { aggregator->poke(from); });
    }
    return {};
}

// Opens the account book; each account's store opens on its first request. On PostgreSQL each
// account keeps its records in a schema of its own.
std::string openShared(Serving& serving, const std::string& database, bool share, dunmere::Millis grace) {
    auto folder = dunmere::sharedFolder();
    if (!folder) {
        return "cannot find the data folder: set HOME or XDG_DATA_HOME to an absolute path";
    }
    try {
        dunmere::accounts::initialiseCrypto();
        serving.book = dunmere::openAccountBook(database, *folder);
    } catch (const std::exception& error) {
        return error.what();
    }
    const auto access = share ? dunmere::SqliteStore::Access::Shared : dunmere::SqliteStore::Access::Exclusive;
    serving.stores = std::make_unique<dunmere::AccountStores>(
        [root = *folder, database, access, grace](const std::string& account) -> std::unique_ptr<dunmere::Store> {
            std::unique_ptr<dunmere::Store> store;
            if (database.empty()) {
                store = std::make_unique<dunmere::SqliteStore>(root + "/accounts/" + account, access);
            } else {
                store = std::make_unique<dunmere::PostgresStore>(
                    dunmere::PostgresAccountBook::accountUrl(database, account), root + "/accounts/" + account);
            }
            store->setOpenWindowGrace(grace);
            return store;
        },
        database.empty() ? std::optional<std::chrono::milliseconds>(std::chrono::seconds(2)) : std::nullopt);
    serving.address = dunmere::sharedAddress();
    serving.server = std::make_unique<dunmere::DunmereServer>(
        dunmere::DunmereServer::Shared{*serving.book, *serving.stores, serving.address},
        dunmere::executableFolder() + "/web");
    serving.folder = database.empty() ? *folder : "PostgreSQL, screenshots in " + *folder;
    return {};
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077); // the database, its journal and the screenshots are the user's alone
    const auto read = readArguments(argc, argv);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        return failWith(*problem);
    }
    const Arguments& arguments = std::get<Arguments>(read);
    const std::string& database = arguments.database;
    if (!arguments.command.empty()) {
        return *dunmere::runAccountCommand(arguments.command, database);
    }
    if (arguments.backup) {
        return backUpTo(database, *arguments.backup);
    }

    const sigset_t stopSignals = blockStopSignals();

    auto port = dunmere::listenPort();
    if (!port) {
        return failWith("DUNMERE_PORT must be a port number from 1 to 65535");
    }
    auto grace = dunmere::openWindowGraceMinutes();
    if (!grace) {
        return failWith("DUNMERE_OPEN_WINDOW_GRACE_MINUTES must be a number of minutes from 0 to 1440");
    }
    auto share = dunmere::shareDatabase();
    if (!share) {
        return failWith("DUNMERE_SHARE_DATABASE must be 0 or 1");
    }
    auto readStdin = dunmere::readStandardInput();
    if (!readStdin) {
        return failWith("DUNMERE_READ_STDIN must be 0 or 1");
    }
    auto folder = dunmere::dataFolder();
    if (!folder) {
        return failWith("cannot find the data folder: set HOME or XDG_DATA_HOME to an absolute path");
    }

    Serving serving;
    const dunmere::Millis graceMs = static_cast<dunmere::Millis>(*grace) * 60'000;
    const std::string problem = arguments.shared ? openShared(serving, database, *share, graceMs)
                                                 : openLocal(serving, database, *folder, *share, graceMs);
    if (!problem.empty()) {
        return failWith(problem);
    }
    if (!serving.server->bind(*port)) {
        int error = errno;
        return failWith("cannot listen on " + serving.address + ":" + std::to_string(*port) + ": " +
                        (error ? std::strerror(error) : "address not available"));
    }

    StopRequest stop;
    std::thread([&stop, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stop.request(std::string("signal ") + sigabbrev_np(signal));
    }).detach();
    if (*readStdin) {
        std::thread([&stop] { readCommands(stop); }).detach();
    }
    std::thread listener([&serving] { serving.server->listen(); });
    listener.detach();

    dunmere::logLine("serving http://%s:%d%s, data in %s", serving.address.c_str(), *port,
                     arguments.shared ? " (shared: device tokens required)" : "", serving.folder.c_str());
    const std::string reason = stop.wait();

    // Stop accepting, let the requests in flight finish, then fold the log into the database.
    serving.server->stop(std::chrono::milliseconds(600));
    const int status = serving.close() ? 0 : 1;
    dunmere::logLine("stopped (%s)", reason.c_str());
    std::fflush(stderr);
    // Idle keep-alive connections may still hold pool threads; they own nothing that needs saving.
    std::_Exit(status);
}
