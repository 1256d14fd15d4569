#pragma once
// One PostgreSQL connection (libpq) with its prepared statements. Values always travel as
// parameters of a statement prepared once per connection; no value ever becomes SQL text. Not safe
// to share between threads by itself: the store that owns it holds its own lock around every use.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace dunmere::postgres {

// One parameter: text, bytes (binary) or NULL.
struct Param {
    Param(std::nullopt_t) {}
    Param(std::string text) : value(std::move(text)) {}
    Param(const char* text) : value(std::string(text)) {}
    Param(std::int64_t number) : value(std::to_string(number)) {}
    Param(std::optional<std::int64_t> number) {
        if (number) {
            value = std::to_string(*number);
        }
    }
    Param(std::optional<std::string> text) : value(std::move(text)) {}
    static Param bytes(std::string data) {
        Param p(std::move(data));
        p.binary = true;
        return p;
    }
    std::optional<std::string> value;
    bool binary = false;
};

// The rows of one statement's answer, read by row and column.
class Rows {
public:
    explicit Rows(pg_result* result) : m_result(result) {}
    ~Rows();
    Rows(Rows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    Rows& operator=(Rows&&) = delete;

    int count() const;
    bool empty() const { return count() == 0; }
    bool isNull(int row, int column) const;
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    std::optional<std::int64_t> optionalInteger(int row, int column) const;
    double real(int row, int column) const;
    bool boolean(int row, int column) const { return text(row, column) == "t"; }
    // Rows changed by an INSERT, UPDATE or DELETE.
    int changed() const;

private:
    pg_result* m_result;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to `url` (postgresql://…); throws StoreError with libpq's reason in one line.
    void open(const std::string& url);
    void close();
    bool isOpen() const { return m_conn != nullptr; }
    // Throws StoreError when the connection is closed.
    void requireOpen() const;
    // "database NAME on HOST:PORT", for the log; never the password.
    std::string describe() const;

    // Runs SQL text without parameters, possibly several statements (schema steps, BEGIN, COMMIT).
    void exec(const char* sql);
    // Runs a statement with parameters ($1, $2, …), prepared on its first use on this connection.
    Rows run(const std::string& sql, const std::vector<Param>& params = {});

private:
    [[noreturn]] void fail(const std::string& what, pg_result* result = nullptr);
    // After a lost connection (the server restarted): connects again, forgetting what was prepared.
    void resetWhenLost();
    friend class Transaction;
    pg_conn* m_conn = nullptr;
    bool m_inTransaction = false; // a lost connection is then not replaced: the transaction is gone
    std::map<std::string, std::string> m_prepared; // SQL text → statement name
};

// A transaction for the life of a scope: BEGIN (at `isolation`) when made, ROLLBACK when the scope is
// left without commit(), so no failure leaves one open.
class Transaction {
public:
    enum class Isolation { ReadCommitted, Serializable };
    explicit Transaction(Connection& connection, Isolation isolation = Isolation::ReadCommitted);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& m_connection;
    bool m_open = true;
};

} // namespace dunmere::postgres
