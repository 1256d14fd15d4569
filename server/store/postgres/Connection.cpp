#include "store/postgres/Connection.h"

#include <cstdlib>

#include <libpq-fe.h>

#include "store/Store.h"

namespace dunmere::postgres {

namespace {

// libpq's messages end in a line feed and may span lines; the log wants one line.
std::string oneLine(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

Rows::~Rows() { PQclear(m_result); }

int Rows::count() const { return PQntuples(m_result); }

bool Rows::isNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }

std::string Rows::text(int row, int column) const {
    return std::string(PQgetvalue(m_result, row, column),
                       static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::int64_t Rows::integer(int row, int column) const {
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

std::optional<std::int64_t> Rows::optionalInteger(int row, int column) const {
    if (isNull(row, column)) {
        return std::nullopt;
    }
    return integer(row, column);
}

double Rows::real(int row, int column) const { return std::strtod(PQgetvalue(m_result, row, column), nullptr); }

int Rows::changed() const { return std::atoi(PQcmdTuples(m_result)); }

Connection::~Connection() { close(); }

void Connection::open(const std::string& url) {
    close();
    m_conn = PQconnectdb(url.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string reason = oneLine(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw StoreError("cannot connect to PostgreSQL: " + reason);
    }
    // Quiet notices ("relation already exists, skipping") stay out of the server's log.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    exec("SET client_min_messages = warning");
}

void Connection::close() {
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_prepared.clear();
}

void Connection::requireOpen() const {
    if (!m_conn) {
        throw StoreError("the database is closed");
    }
}

std::string Connection::describe() const {
    if (!m_conn) {
        return "no database";
    }
    const char* host = PQhost(m_conn);
    return std::string("PostgreSQL database ") + PQdb(m_conn) + " on " + (host ? host : "") + ":" + PQport(m_conn);
}

void Connection::resetWhenLost() {
    if (PQstatus(m_conn) == CONNECTION_OK) {
        return;
    }
    if (m_inTransaction) {
        fail("lost the connection to PostgreSQL");
    }
    m_prepared.clear();
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        throw StoreError("lost the connection to PostgreSQL: " + oneLine(PQerrorMessage(m_conn)));
    }
}

void Connection::fail(const std::string& what, pg_result* result) {
    std::string message = what + ": " + oneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const bool full = state && std::string(state) == "53100"; // disk full
    PQclear(result);
    if (full) {
        throw StoreFullError(message);
    }
    throw StoreError(message);
}

void Connection::exec(const char* sql) {
    requireOpen();
    resetWhenLost();
    PGresult* result = PQexec(m_conn, sql);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        fail("PostgreSQL refused a statement", result);
    }
    PQclear(result);
}

Rows Connection::run(const std::string& sql, const std::vector<Param>& params) {
    requireOpen();
    resetWhenLost();
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        const std::string name = "s" + std::to_string(m_prepared.size() + 1);
        PGresult* prepared = PQprepare(m_conn, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            fail("PostgreSQL could not prepare a statement", prepared);
        }
        PQclear(prepared);
        found = m_prepared.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& p : params) {
        values.push_back(p.value ? p.value->data() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    PGresult* result = PQexecPrepared(m_conn, found->second.c_str(), static_cast<int>(params.size()), values.data(),
                                      lengths.data(), formats.data(), 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        fail("PostgreSQL refused a statement", result);
    }
    return Rows(result);
}

Transaction::Transaction(Connection& connection, Isolation isolation) : m_connection(connection) {
    m_connection.exec(isolation == Isolation::Serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE" : "BEGIN");
    m_connection.m_inTransaction = true;
}

Transaction::~Transaction() {
    if (m_open) {
        m_connection.m_inTransaction = false;
        try {
            m_connection.exec("ROLLBACK");
        } catch (...) {
            // A connection that is gone has rolled the transaction back by itself.
        }
    }
}

void Transaction::commit() {
    m_open = false;
    m_connection.m_inTransaction = false;
    m_connection.exec("COMMIT");
}

} // namespace dunmere::postgres
