#include "store/sqlite/Transaction.h"

#include <sqlite3.h>

#include "store/sqlite/Database.h"

namespace dunmere::sqlite {

Transaction::Transaction(Database& db) : m_db(db) {
    m_db.requireOpen();
    m_db.run("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (m_open) {
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    m_db.run("COMMIT");
    m_open = false;
}

} // namespace dunmere::sqlite
