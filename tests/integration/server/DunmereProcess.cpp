#include "DunmereProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PostgresServer.h"
#include "store/postgres/Connection.h"
#include "Wait.h"
#include "core/TRUtils.h"

extern char** environ;

namespace dunmere::test {

namespace fs = std::filesystem;

TestStore storeUnderTest() {
    const char* store = std::getenv("DUNMERE_TEST_STORE");
    return store && std::string_view(store) == "postgresql" ? TestStore::Postgres : TestStore::Sqlite;
}

namespace {

// The database of a data folder on the shared PostgreSQL server: a new one for a new folder, the
// same one when a test starts a server again on a folder.
std::string databaseFor(const fs::path& dataHome) {
    static std::mutex mutex;
    static std::map<fs::path, std::string> databases;
    std::lock_guard lock(mutex);
    auto found = databases.find(dataHome);
    if (found != databases.end()) {
        return found->second;
    }
    std::string whyNot;
    PostgresServer* server = PostgresServer::shared(whyNot);
    if (!server) {
        throw std::runtime_error("no PostgreSQL for the tests: " + whyNot);
    }
    return databases.emplace(dataHome, server->freshDatabase()).first->second;
}

} // namespace

int freePort() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(sock);
        throw std::runtime_error("no free port");
    }
    ::close(sock);
    return ntohs(address.sin_port);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dunmere-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

DunmereProcess::DunmereProcess(Options options) {
    if (options.dataHome) {
        m_dataHome = *options.dataHome;
    } else {
        m_ownDataHome = std::make_unique<TempDir>();
        m_dataHome = m_ownDataHome->path();
    }
    if (options.database) {
        m_database = *options.database;
    } else if (storeUnderTest() == TestStore::Postgres) {
        m_database = databaseFor(m_dataHome);
    }
    m_port = options.port ? *options.port : freePort();
    static int serial = 0;
    m_stderrFile = fs::temp_directory_path() /
                   ("dunmere-test-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const bool replaced =
            std::any_of(options.environment.begin(), options.environment.end(), [&](const std::string& e) {
                return entry.starts_with(e.substr(0, e.find('=') + 1));
            });
        if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("DUNMERE_PORT=") &&
            !entry.starts_with("DUNMERE_SHARE_DATABASE=") && !replaced) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    env.push_back("XDG_DATA_HOME=" + m_dataHome.string());
    env.push_back("DUNMERE_PORT=" + std::to_string(m_port));
    env.push_back(std::string("DUNMERE_SHARE_DATABASE=") + (options.shareDatabase ? "1" : "0"));
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.standardInput) {
        posix_spawn_file_actions_addopen(&actions, 0, options.standardInput->c_str(), O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, m_stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = options.executable ? options.executable->string() : DUNMERE_EXECUTABLE;
    std::vector<std::string> command = options.launcher;
    command.push_back(program);
    if (!m_database.empty()) {
        command.insert(command.end(), {"--database", m_database});
    }
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&m_pid, command.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    m_stdin = pipeFds[1];
    if (rc != 0) {
        ::close(m_stdin);
        throw std::runtime_error("cannot start " + program);
    }
    if (!options.waitUntilServing) {
        return;
    }
    httplib::Client probe("127.0.0.1", m_port);
    probe.set_connection_timeout(std::chrono::milliseconds(200));
    bool exited = false;
    const bool serving = tr::test::waitUntil(
        [&] {
            if (auto res = probe.Get("/Resources/Images/btn_first_highlighted.png"); res && (res->status == 200 || (res->status == 401 && !options.arguments.empty()))) {
                return true;
            }
            exited = waitForExit(std::chrono::milliseconds(0)).has_value();
            return exited;
        },
        std::chrono::seconds(options.launcher.empty() ? 20 : 120));
    if (exited) {
        throw std::runtime_error("dunmere exited at start: " + standardError());
    }
    if (!serving) {
        throw std::runtime_error("dunmere did not start serving: " + standardError());
    }
}

DunmereProcess::~DunmereProcess() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
    }
    if (!m_exited && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(m_stderrFile, ignored);
}

void DunmereProcess::writeStdin(const std::string& text) {
    if (::write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to dunmere's standard input");
    }
}

void DunmereProcess::closeStdin() {
    ::close(m_stdin);
    m_stdin = -1;
}

void DunmereProcess::signal(int number) {
    ::kill(m_pid, number);
}

std::optional<int> DunmereProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string DunmereProcess::standardError() const {
    std::ifstream in(m_stderrFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long> DunmereProcess::peakMemoryKiB() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

RestClient::RestClient(int port) : m_client("127.0.0.1", port) {
    m_client.set_keep_alive(true);
    m_client.set_tcp_nodelay(true);
    m_client.set_read_timeout(std::chrono::seconds(20));
}

namespace {
const httplib::Headers kRestHeaders = {{"charset", "UTF-8"}};
}

httplib::Result RestClient::get(const std::string& path) {
    return m_client.Get(path, httplib::Headers{{"Content-Type", "application/json"}, {"charset", "UTF-8"}});
}

httplib::Result RestClient::post(const std::string& path, const std::string& body) {
    return m_client.Post(path, kRestHeaders, body, "application/json");
}

httplib::Result RestClient::put(const std::string& path, const std::string& body) {
    return m_client.Put(path, kRestHeaders, body, "application/json");
}

nlohmann::json envelope(const std::string& type, const nlohmann::json& payload, const std::string& timestamp,
                        const std::string& application, const std::string& sensor) {
    return {{"data", tr::TRUtils::base64Encode(payload.dump(2))},
            {"deviceid", "test-device"},
            {"userid", "test-user"},
            {"sensorid", sensor},
            {"timestamp", timestamp},
            {"type", type},
            {"application", application}};
}

nlohmann::json focusPayload(const std::string& timestamp, const std::string& app, const std::string& path,
                            const std::string& title) {
    return {{"timestamp", timestamp}, {"path", path},          {"processid", "4242"}, {"processname", app},
            {"windowtitle", title},   {"screenshot", nullptr}, {"runtimeid", ""},     {"windowhandle", ""}};
}

std::string DunmereProcess::query(const std::string& sql) const {
    return m_database.empty() ? queryDatabase(databaseFile(), sql) : PostgresServer::query(m_database, sql);
}

void DunmereProcess::execute(const std::string& sql, const std::vector<std::string>& values) const {
    if (!m_database.empty()) {
        std::vector<postgres::Param> params(values.begin(), values.end());
        PostgresServer::execute(m_database, sql, params);
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    const bool ready = sqlite3_open(databaseFile().c_str(), &db) == SQLITE_OK &&
                       sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    for (std::size_t i = 0; ready && i < values.size(); ++i) {
        sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    const bool done = ready && sqlite3_step(statement) == SQLITE_DONE;
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!done) {
        throw std::runtime_error("cannot write into " + databaseFile().string() + ": " + message);
    }
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
        m_old = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_old) {
        ::setenv("TZ", m_old->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string isoSeconds(std::int64_t seconds) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&at, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return text;
}

nlohmann::json getJson(RestClient& rest, const std::string& path) {
    auto res = rest.get(path);
    if (!res || res->status != 200) {
        ADD_FAILURE() << path << ": " << (res ? res->body : httplib::to_string(res.error()));
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(res->body);
}

std::string queryDatabase(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // A locked file (a server that keeps it to itself) must not read as an empty answer.
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot read " + file.string() + ": " + message);
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        if (auto* text = sqlite3_column_text(stmt, 0)) {
            result = reinterpret_cast<const char*>(text);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

} // namespace dunmere::test
