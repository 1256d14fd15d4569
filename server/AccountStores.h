#pragma once
// Shared mode keeps each account's data in a store of its own, so that every read and every write a
// route makes is scoped to the account that asked: a route is handed the caller's store and cannot
// reach another's. Each store gets its own aggregator, for engines that keep daily aggregates. The engine decides what "a store of its own"
// is (SQLite: a database in the account's folder); `open` makes one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dunmere {

class Store;
class DunmereAggregator;

class AccountStores {
public:
    using Opener = std::function<std::unique_ptr<Store>(const std::string& account)>;
    // `quiet`: how long things stay quiet before a store's aggregator builds; nothing for no aggregator.
    AccountStores(Opener open, std::optional<std::chrono::milliseconds> quiet);
    ~AccountStores();
    AccountStores(const AccountStores&) = delete;
    AccountStores& operator=(const AccountStores&) = delete;

    // The account's store, opened on first use (throws StoreError when it cannot be opened).
    Store& storeFor(const std::string& account);
    // Stops the aggregators and closes every store; the first failure is rethrown after all closed.
    void closeAll();

private:
    struct Open;
    Opener m_open;
    std::optional<std::chrono::milliseconds> m_quiet;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Open>> m_stores;
};

} // namespace dunmere
