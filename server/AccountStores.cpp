#include "AccountStores.h"

#include <exception>

#include "DunmereAggregator.h"
#include "store/Store.h"

namespace dunmere {

struct AccountStores::Open {
    std::unique_ptr<Store> store;
    std::unique_ptr<DunmereAggregator> aggregator;
};

AccountStores::AccountStores(Opener open, std::optional<std::chrono::milliseconds> quiet) : m_open(std::move(open)), m_quiet(quiet) {}

AccountStores::~AccountStores() {
    try {
        closeAll();
    } catch (...) {
    }
}

Store& AccountStores::storeFor(const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto it = m_stores.find(account);
    if (it != m_stores.end()) {
        return *it->second->store;
    }
    auto open = std::make_unique<Open>();
    open->store = m_open(account);
    if (m_quiet) {
        open->aggregator = std::make_unique<DunmereAggregator>(*open->store, *m_quiet);
        open->store->setChangeObserver([aggregator = open->aggregator.get()](std::optional<Millis> from) {
            aggregator->poke(from);
        });
    }
    Store& store = *open->store;
    m_stores.emplace(account, std::move(open));
    return store;
}

void AccountStores::closeAll() {
    std::lock_guard lock(m_mutex);
    std::exception_ptr first;
    for (auto& [account, open] : m_stores) {
        open->store->setChangeObserver({});
        open->aggregator.reset();
        try {
            open->store->close();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    m_stores.clear();
    if (first) {
        std::rethrow_exception(first);
    }
}

} // namespace dunmere
