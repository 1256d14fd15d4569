#include "PostgresServer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "DunmereProcess.h"
#include "TestProcess.h"
#include "store/postgres/Connection.h"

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

// Runs `argv` to its end; its exit status and what it wrote to standard output and error.
tr::test::CommandResult runProgram(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return tr::test::runCommand(argv);
}

// The test account, made once; nothing when it cannot be made.
const passwd* serverAccount(std::string& whyNot) {
    // Test programs started together on a fresh machine all make it at once: useradd refuses while
    // another one holds the account files' lock, so each tries again until the account is there.
    std::string said;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const passwd* account = ::getpwnam(kAccount)) {
            return account;
        }
        said = runProgram({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                           "/usr/sbin/nologin", kAccount})
                   .output;
        if (const passwd* account = ::getpwnam(kAccount)) {
            return account;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    whyNot = std::string("the test account ") + kAccount + " could not be created (useradd): " + said;
    return nullptr;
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
    const tr::test::CommandResult result = runProgram(asServerAccount(argv));
    if (result.status != 0) {
        whyNot = fs::path(argv.front()).filename().string() + " failed (" + std::to_string(result.status) +
                 "): " + result.output;
        return false;
    }
    return true;
}

std::string PostgresServer::url(const std::string& database) const {
    return std::string("postgresql://") + kUser + "@127.0.0.1:" + std::to_string(m_port) + "/" + database +
           "?passfile=" + m_passFile.string();
}

std::string PostgresServer::emptyDatabase() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Names made here from the process id and a count, never from outside input.
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++m_databases);
    postgres::Connection admin;
    admin.open(url("postgres"));
    admin.exec(("CREATE DATABASE " + name).c_str());
    return url(name);
}

std::string PostgresServer::databaseName(const std::string& databaseUrl) {
    const std::size_t slash = databaseUrl.rfind('/', databaseUrl.find('?'));
    return databaseUrl.substr(slash + 1, databaseUrl.find('?') - slash - 1);
}

std::string PostgresServer::freshDatabase() {
    const std::string address = emptyDatabase();
    // The tests' queries read both stores with SQLite's group_concat(value, separator).
    postgres::Connection fresh;
    fresh.open(address);
    fresh.exec("CREATE FUNCTION group_concat_step(state text, value text, separator text) RETURNS text "
               "LANGUAGE sql IMMUTABLE AS 'SELECT CASE WHEN state IS NULL THEN value "
               "WHEN value IS NULL THEN state ELSE state || separator || value END'; "
               "CREATE AGGREGATE group_concat(text, text) (SFUNC = group_concat_step, STYPE = text)");
    return address;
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
