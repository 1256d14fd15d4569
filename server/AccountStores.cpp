#include "AccountStores.h"

#include <exception>

#include "DunmereAggregator.h"
#include "store/Store.h"

namespace dunmere {

struct AccountStores::Open {
    std::mutex mutex; // held while the store opens: one account's slow open holds up no other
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
    std::shared_ptr<Open> open;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_stores[account];
        if (!slot) {
            slot = std::make_shared<Open>();
        }
        open = slot;
    }
    std::lock_guard lock(open->mutex);
    if (!open->store) {
        // A store that fails to open is tried again by the account's next request.
        std::unique_ptr<Store> store = m_open(account);
        if (m_quiet) {
            open->aggregator = std::make_unique<DunmereAggregator>(*store, *m_quiet);
            store->setChangeObserver([aggregator = open->aggregator.get()](std::optional<Millis> from) {
                aggregator->poke(from);
            });
        }
        open->store = std::move(store);
    }
    return *open->store;
}

void AccountStores::closeAll() {
    std::lock_guard lock(m_mutex);
    std::exception_ptr first;
    for (auto& [account, open] : m_stores) {
        std::lock_guard openLock(open->mutex);
        if (!open->store) {
            continue;
        }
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
