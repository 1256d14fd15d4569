// The store's write transactions over a real SQLite file: a scope left without commit() (a throw,
// an early return) leaves nothing written and no transaction open, so the next one can begin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "store/Store.h"
#include "store/sqlite/Database.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dunmere-transaction-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_db.open(m_folder / "test.sqlite", nullptr);
        m_db.exec("CREATE TABLE t(x INTEGER NOT NULL)");
    }
    void TearDown() override {
        m_db.close();
        fs::remove_all(m_folder);
    }
    void insert(std::int64_t x) {
        Statement s(m_db, "INSERT INTO t(x) VALUES(?)");
        s.bind(x);
        s.step();
    }
    std::int64_t rows() {
        Statement s(m_db, "SELECT count(*) FROM t");
        s.step();
        return s.integer(0);
    }

    fs::path m_folder;
    Database m_db;
};

TEST_F(SqliteTransactionTest, OnlyACommittedScopeKeepsItsWritesAndNoneLeavesATransactionOpen) {
    const struct {
        const char* what;
        std::function<void(Transaction&)> leave;
        std::int64_t rows;
    } cases[] = {
        {"committed", [](Transaction& t) { t.commit(); }, 2},
        {"left by a throw", [](Transaction&) { throw std::runtime_error("planted"); }, 0},
        {"left without commit", [](Transaction&) {}, 0},
        {"a failing statement", [this](Transaction&) { m_db.exec("INSERT INTO t(x) VALUES(NULL)"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.exec("DELETE FROM t");
        try {
            Transaction transaction(m_db);
            insert(1);
            insert(2);
            c.leave(transaction);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(rows(), c.rows);
        // BEGIN inside an open transaction fails: the next write transaction must begin and commit.
        ASSERT_NO_THROW({
            Transaction next(m_db);
            insert(3);
            next.commit();
        });
        EXPECT_EQ(rows(), c.rows + 1);
    }
}

TEST_F(SqliteTransactionTest, AClosedDatabaseRefusesATransactionWithAStoreError) {
    m_db.close();
    EXPECT_THROW(Transaction transaction(m_db), StoreError);
}

} // namespace
} // namespace dunmere::sqlite
