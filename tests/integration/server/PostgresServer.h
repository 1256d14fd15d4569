#pragma once
// A real PostgreSQL server for tests, from Debian's postgresql package: a cluster made with initdb
// in a temporary folder, started with pg_ctl on a free loopback port, stopped and removed again when
// the object goes away. As root, the server runs under a test account (PostgreSQL refuses root).
// Clients log in with a password the test made, read from a password file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/postgres/Connection.h"

namespace dunmere::test {

class TempDir;

class PostgresServer {
public:
    // Starts a server; nothing and why not when PostgreSQL is not installed or does not start.
    static std::unique_ptr<PostgresServer> start(std::string& whyNot);
    // One server for the whole test program, started on first use (nothing and why not as above).
    static PostgresServer* shared(std::string& whyNot);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const { return m_port; }
    // Makes a new empty database; its address, which names a password file (the test process's)
    // instead of holding the password.
    std::string freshDatabase();
    // Makes a new database that holds nothing at all (no test functions), as a restore wants it.
    std::string emptyDatabase();
    // The address of `database` on this server, with the test's password file.
    std::string url(const std::string& database) const;
    // The name of the database at an address freshDatabase or emptyDatabase gave.
    static std::string databaseName(const std::string& databaseUrl);
    // Runs one SQL statement on the database at `databaseUrl`; what the first row's first column
    // holds ("" when no row or NULL).
    static std::string query(const std::string& databaseUrl, const std::string& sql);
    // Runs one statement with parameters on the database at `databaseUrl`.
    static void execute(const std::string& databaseUrl, const std::string& sql,
                        const std::vector<postgres::Param>& params);

private:
    PostgresServer() = default;
    bool run(const std::vector<std::string>& argv, std::string& whyNot);
    std::vector<std::string> asServerAccount(const std::vector<std::string>& argv) const;

    std::unique_ptr<TempDir> m_folder;     // the cluster, its socket and log (the server account's)
    std::unique_ptr<TempDir> m_ownFolder;  // the password file (the test process's)
    std::filesystem::path m_bin;
    std::filesystem::path m_data;
    std::filesystem::path m_log;
    std::filesystem::path m_passFile;
    std::string m_password;
    std::string m_account; // empty: the test's own account runs the server
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    int m_port = 0;
    bool m_running = false;
    int m_databases = 0;
};

} // namespace dunmere::test
