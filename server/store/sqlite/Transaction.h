#pragma once
// A write transaction for the life of a scope: BEGIN IMMEDIATE when made, ROLLBACK when the scope
// is left without commit() (a throw, an early return), so no failure leaves one open.
namespace dunmere::sqlite {

class Database;

class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws StoreError when the commit fails; the transaction is then rolled back at the end of
    // the scope.
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

} // namespace dunmere::sqlite
