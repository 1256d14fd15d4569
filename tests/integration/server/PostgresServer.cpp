#include "PostgresServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>

#include "DunmereProcess.h"
#include "store/postgres/Connection.h"

extern char** environ;

namespace dunmere::test {

namespace {

namespace fs = std::filesystem;
constexpr const char* kAccount = "trpgtest";
constexpr const char* kUser = "dunmere";

// The bin folder of the newest PostgreSQL installed (/usr/lib/postgresql/VERSION/bin).
fs::path postgresBin() {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        if (fs::exists(entry.path() / "bin" / "initdb") && fs::exists(entry.path() / "bin" / "pg_ctl")) {
            found.push_back(entry.path() / "bin");
        }
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.empty() ? fs::path() : found.back();
}

// Runs `argv` with its output appended to `log`; its exit status (-1 when it cannot start).
int runProgram(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test account, made once; nothing when it cannot be made.
const passwd* serverAccount(std::string& whyNot) {
    if (!::getpwnam(kAccount)) {
        runProgram({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                    "/usr/sbin/nologin", kAccount},
                   "/dev/null");
    }
    // Another test program may have made it at the same moment; either way it exists now or never.
    const passwd* account = ::getpwnam(kAccount);
    if (!account) {
        whyNot = std::string("the test account ") + kAccount + " could not be created (useradd)";
    }
    return account;
}

std::string randomPassword() {
    std::random_device device;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string password;
    for (int i = 0; i < 24; ++i) {
        password += letters[device() % (sizeof letters - 1)];
    }
    return password;
}

} // namespace

std::unique_ptr<PostgresServer> PostgresServer::start(std::string& whyNot) {
    std::unique_ptr<PostgresServer> server(new PostgresServer());
    server->m_bin = postgresBin();
    if (server->m_bin.empty()) {
        whyNot = "PostgreSQL is not installed (Debian package postgresql)";
        return nullptr;
    }
    server->m_folder = std::make_unique<TempDir>();
    server->m_ownFolder = std::make_unique<TempDir>();
    const fs::path root = server->m_folder->path();
    server->m_data = root / "data";
    server->m_log = root / "server.log";
    server->m_uid = ::geteuid();
    server->m_gid = ::getegid();
    if (::geteuid() == 0) {
        const passwd* account = serverAccount(whyNot);
        if (!account) {
            return nullptr;
        }
        server->m_account = kAccount;
        server->m_uid = account->pw_uid;
        server->m_gid = account->pw_gid;
        if (::chown(root.c_str(), server->m_uid, server->m_gid) != 0) {
            whyNot = "cannot hand " + root.string() + " to " + kAccount;
            return nullptr;
        }
    }
    // The password initdb sets, in a file only the server's account reads; the clients' copy is
    // the test process's own.
    server->m_password = randomPassword();
    const fs::path initPassword = root / "password";
    std::ofstream(initPassword) << server->m_password << "\n";
    ::chmod(initPassword.c_str(), 0600);
    if (::chown(initPassword.c_str(), server->m_uid, server->m_gid) != 0) {
        whyNot = "cannot hand the password file to the server's account";
        return nullptr;
    }
    server->m_passFile = server->m_ownFolder->path() / "pgpass";
    std::ofstream(server->m_passFile) << "*:*:*:" << kUser << ":" << server->m_password << "\n";
    ::chmod(server->m_passFile.c_str(), 0600);
    if (!server->run({(server->m_bin / "initdb").string(), "--pgdata=" + server->m_data.string(),
                      std::string("--username=") + kUser, "--pwfile=" + initPassword.string(),
                      "--auth=scram-sha-256", "--encoding=UTF8", "--locale=C", "--no-sync"},
                     whyNot)) {
        return nullptr;
    }
    // Another test program may take the port between the look and the start: try a few.
    for (int attempt = 0; attempt < 5 && !server->m_running; ++attempt) {
        server->m_port = freePort();
        const std::string options = "-p " + std::to_string(server->m_port) +
                                    " -c listen_addresses=127.0.0.1 -c unix_socket_directories=" + root.string() +
                                    " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        server->m_running = server->run({(server->m_bin / "pg_ctl").string(), "--pgdata=" + server->m_data.string(),
                                         "--log=" + server->m_log.string(), "--wait", "--timeout=120",
                                         "--options=" + options, "start"},
                                        whyNot);
    }
    if (!server->m_running) {
        std::ifstream log(server->m_log);
        whyNot += ": " + std::string(std::istreambuf_iterator<char>(log), {});
        return nullptr;
    }
    return server;
}

PostgresServer* PostgresServer::shared(std::string& whyNot) {
    static std::mutex mutex;
    static std::unique_ptr<PostgresServer> server;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (!server && failure.empty()) {
        server = start(failure);
    }
    whyNot = failure;
    return server.get();
}

PostgresServer::~PostgresServer() {
    if (m_running) {
        std::string ignored;
        run({(m_bin / "pg_ctl").string(), "--pgdata=" + m_data.string(), "--mode=fast", "--wait", "stop"}, ignored);
    }
}

std::vector<std::string> PostgresServer::asServerAccount(const std::vector<std::string>& argv) const {
    if (m_account.empty()) {
        return argv;
    }
    std::vector<std::string> wrapped{"setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid),
                                     "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool PostgresServer::run(const std::vector<std::string>& argv, std::string& whyNot) {
    const fs::path log = m_folder->path() / "commands.log";
    const int status = runProgram(asServerAccount(argv), log);
    if (::geteuid() == 0) {
        [[maybe_unused]] int ignored = ::chown(log.c_str(), m_uid, m_gid);
    }
    if (status != 0) {
        std::ifstream in(log);
        whyNot = fs::path(argv.front()).filename().string() + " failed (" + std::to_string(status) +
                 "): " + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }
    return true;
}

std::string PostgresServer::url(const std::string& database) const {
    return std::string("postgresql://") + kUser + "@127.0.0.1:" + std::to_string(m_port) + "/" + database +
           "?passfile=" + m_passFile.string();
}

std::string PostgresServer::freshDatabase() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Names made here from the process id and a count, never from outside input.
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++m_databases);
    postgres::Connection admin;
    admin.open(url("postgres"));
    admin.exec(("CREATE DATABASE " + name).c_str());
    // The tests' queries read both stores with SQLite's group_concat(value, separator).
    postgres::Connection fresh;
    fresh.open(url(name));
    fresh.exec("CREATE FUNCTION group_concat_step(state text, value text, separator text) RETURNS text "
               "LANGUAGE sql IMMUTABLE AS 'SELECT CASE WHEN state IS NULL THEN value "
               "WHEN value IS NULL THEN state ELSE state || separator || value END'; "
               "CREATE AGGREGATE group_concat(text, text) (SFUNC = group_concat_step, STYPE = text)");
    return url(name);
}

void PostgresServer::execute(const std::string& databaseUrl, const std::string& sql,
                             const std::vector<postgres::Param>& params) {
    postgres::Connection connection;
    connection.open(databaseUrl);
    connection.run(sql, params);
}

std::string PostgresServer::query(const std::string& databaseUrl, const std::string& sql) {
    postgres::Connection connection;
    connection.open(databaseUrl);
    postgres::Rows rows = connection.run(sql);
    return rows.empty() || rows.isNull(0, 0) ? std::string() : rows.text(0, 0);
}

} // namespace dunmere::test
