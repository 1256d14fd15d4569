#pragma once
// A real dunmere process for tests: its own free loopback port, its own temporary data folder, a
// pipe as standard input and its standard error captured in a file.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace dunmere::test {

enum class TestStore { Sqlite, Postgres };
// The store the server suites run on: PostgreSQL when DUNMERE_TEST_STORE is "postgresql" (a ctest
// per store sets it), else SQLite.
TestStore storeUnderTest();

// A loopback port nothing listens on right now.
int freePort();

// A temporary folder removed again when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class DunmereProcess {
public:
    struct Options {
        std::optional<std::filesystem::path> dataHome; // XDG_DATA_HOME; a fresh temporary one if empty
        std::optional<int> port;                       // a free port if empty
        bool waitUntilServing = true;
        std::optional<std::filesystem::path> standardInput; // a file as standard input instead of a pipe
        std::vector<std::string> environment; // "NAME=value" entries set besides the inherited ones
        // A command the server runs under (e.g. valgrind and its options), looked up in PATH.
        std::vector<std::string> launcher;
        std::optional<std::filesystem::path> executable; // another dunmere than the build's
        std::vector<std::string> arguments;              // e.g. "--shared"; its probe then answers 401
        // Lets the test open the database file while the server runs (DUNMERE_SHARE_DATABASE=1);
        // without it the server keeps the file to itself, as it does for users.
        bool shareDatabase = false;
        // The store: a PostgreSQL address for `dunmere --database`. Without one, the store the test
        // program runs on (storeUnderTest()): SQLite in the data folder, or on PostgreSQL a database
        // of the shared test server, made for each data folder and used again with the folder.
        std::optional<std::string> database;
    };
    DunmereProcess() : DunmereProcess(Options{}) {}
    explicit DunmereProcess(Options options);
    ~DunmereProcess(); // kills the process if it still runs

    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::filesystem::path& dataHome() const { return m_dataHome; }
    std::filesystem::path dataFolder() const { return m_dataHome / "orvella" / "dunmere"; }
    std::filesystem::path databaseFile() const { return dataFolder() / "dunmere.sqlite"; }
    pid_t pid() const { return m_pid; }
    // The PostgreSQL address the process stores in; empty on SQLite.
    const std::string& database() const { return m_database; }
    // Reads one value with a SQL query from the process's store, whichever it is (SQL that both
    // engines read alike).
    std::string query(const std::string& sql) const;
    // Runs one statement with text values for its parameters ($1, $2, … in both engines) on the
    // process's store, as another program writing into it would (with shareDatabase on SQLite).
    void execute(const std::string& sql, const std::vector<std::string>& values) const;

    void writeStdin(const std::string& text);
    void closeStdin();
    void signal(int number);
    // The exit status once the process ended within `limit`; nothing when it still runs (or died by
    // a signal, then -signal).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    std::string standardError() const;
    // The most memory the process has held so far (VmHWM), in KiB; nothing once it is gone.
    std::optional<long> peakMemoryKiB() const;

private:
    std::unique_ptr<TempDir> m_ownDataHome;
    std::filesystem::path m_dataHome;
    std::filesystem::path m_stderrFile;
    std::string m_database;
    int m_port = 0;
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_exited = false;
};

// Requests the way the client makes them: JSON content type and the separate charset header.
class RestClient {
public:
    explicit RestClient(int port);
    httplib::Result get(const std::string& path);
    httplib::Result post(const std::string& path, const std::string& body);
    httplib::Result put(const std::string& path, const std::string& body);
    httplib::Client& raw() { return m_client; }

private:
    httplib::Client m_client;
};

// An event envelope as the client builds it, for a payload dictionary.
nlohmann::json envelope(const std::string& type, const nlohmann::json& payload, const std::string& timestamp,
                        const std::string& application, const std::string& sensor = "FocusSensor");
nlohmann::json focusPayload(const std::string& timestamp, const std::string& app, const std::string& path,
                            const std::string& title);

// The test process's own local time zone, set for the object's lifetime (the ledgers' days are local
// days, as Dunmere's are).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

// Seconds since 1970 of a local time (mktime: a day past the month's end is the next month's).
std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second = 0);
// A timestamp as the client writes it, in UTC with milliseconds ("2024-03-05T08:00:00.000Z").
std::string isoSeconds(std::int64_t seconds);

// The JSON answer to a GET; a failure of the test (and an empty object) for any other than 200.
nlohmann::json getJson(RestClient& rest, const std::string& path);

// Reads one value with a SQL query from a database file (read-only).
std::string queryDatabase(const std::filesystem::path& file, const std::string& sql);

} // namespace dunmere::test
