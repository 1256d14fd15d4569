// dunmere: the local tracking server. Serves http://127.0.0.1:8182 (DUNMERE_PORT overrides the port)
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

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DunmereAggregator.h"
#include "DunmerePaths.h"
#include "ServerLog.h"
#include "http/DunmereServer.h"
#include "routes/Routes.h"
#include "store/postgres/Backup.h"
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

// What the command line asks for: the store, and whether to back it up instead of serving.
struct Arguments {
    std::string database; // a PostgreSQL address; empty: the data folder's SQLite file
    std::optional<std::string> backup;
};

// The arguments, or why they cannot be used (in one line).
std::variant<Arguments, std::string> readArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--database" && option != "--backup") ||
            (option == "--database" ? !arguments.database.empty() : arguments.backup.has_value())) {
            return std::string("usage: dunmere [--database postgresql://…] (serves until \"close\" or SIGTERM) | "
                               "dunmere [--database postgresql://…] --backup FILE");
        }
        if (option == "--backup") {
            arguments.backup = argv[i + 1];
            continue;
        }
        arguments.database = argv[i + 1];
        if (!dunmere::PostgresStore::isUrl(arguments.database)) {
            return std::string("--database takes a PostgreSQL address (postgresql://…); without it the "
                               "data folder's SQLite file is used");
        }
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077); // the database, its journal and the screenshots are the user's alone
    const auto read = readArguments(argc, argv);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        return failWith(*problem);
    }
    const std::string database = std::get<Arguments>(read).database;
    if (const auto& backup = std::get<Arguments>(read).backup) {
        return backUpTo(database, *backup);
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

    std::unique_ptr<dunmere::Store> store;
    std::string where = *folder;
    try {
        if (!database.empty()) {
            auto postgres = std::make_unique<dunmere::PostgresStore>(database, *folder);
            where = postgres->describe() + ", screenshots in " + *folder;
            store = std::move(postgres);
        } else {
            store = std::make_unique<dunmere::SqliteStore>(*folder, *share ? dunmere::SqliteStore::Access::Shared
                                                                            : dunmere::SqliteStore::Access::Exclusive);
        }
    } catch (const std::exception& error) {
        return failWith(error.what());
    }
    store->setOpenWindowGrace(static_cast<dunmere::Millis>(*grace) * 60'000);
    dunmere::routes::applyStoredSettings(*store);

    dunmere::DunmereServer server(*store, dunmere::executableFolder() + "/web");
    if (!server.bind(*port)) {
        int error = errno;
        return failWith("cannot listen on 127.0.0.1:" + std::to_string(*port) + ": " +
                        (error ? std::strerror(error) : "address not available"));
    }

    // Daily aggregates are built in the background whenever things have been quiet for 2 s. The
    // PostgreSQL store keeps none (other processes may write): it computes the days when asked.
    std::unique_ptr<dunmere::DunmereAggregator> aggregator;
    if (database.empty()) {
        aggregator = std::make_unique<dunmere::DunmereAggregator>(*store, std::chrono::seconds(2));
        store->setChangeObserver([&aggregator](std::optional<dunmere::Millis> from) { aggregator->poke(from); });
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
    std::thread listener([&server] { server.listen(); });
    listener.detach();

    dunmere::logLine("serving http://127.0.0.1:%d, data in %s", *port, where.c_str());
    const std::string reason = stop.wait();

    // Stop accepting, let the requests in flight finish, then fold the log into the database.
    server.stop(std::chrono::milliseconds(600));
    store->setChangeObserver({});
    aggregator.reset(); // waits for the day being built
    int status = 0;
    try {
        store->close();
    } catch (const std::exception& error) {
        dunmere::logLine("closing the database failed: %s", error.what());
        status = 1;
    }
    dunmere::logLine("stopped (%s)", reason.c_str());
    std::fflush(stderr);
    // Idle keep-alive connections may still hold pool threads; they own nothing that needs saving.
    std::_Exit(status);
}
