#include "http/PeerAccount.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <httplib.h>

#include "ServerLog.h"
#include "http/DunmerePeerOwner.h"

namespace dunmere::http {

namespace {

// The task queue numbers the connections, so that a pool thread knows when the connection it
// serves is a new one and checks its peer once per connection, not once per request.
std::atomic<std::uint64_t> g_lastConnection{0};
thread_local std::uint64_t t_connection = 0; // the connection this thread serves now; 0: unknown
thread_local std::uint64_t t_checkedConnection = 0;
thread_local bool t_connectionAdmitted = false;

class ConnectionTaskQueue : public httplib::TaskQueue {
public:
    explicit ConnectionTaskQueue(std::size_t threads) : m_pool(threads) {}
    void enqueue(std::function<void()> task) override {
        m_pool.enqueue([task = std::move(task)] {
            t_connection = ++g_lastConnection;
            task();
            t_connection = 0;
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
};

} // namespace

std::unique_ptr<httplib::TaskQueue> connectionTaskQueue(std::size_t threads) {
    return std::make_unique<ConnectionTaskQueue>(threads);
}

bool PeerAccount::admits(const httplib::Request& request) const {
    if (t_connection != 0 && t_checkedConnection == t_connection) {
        return t_connectionAdmitted;
    }
    PeerOwner owner = tcpPeerOwner(request.remote_addr, request.remote_port, request.local_addr, request.local_port);
    const bool admitted = owner.uid && *owner.uid == m_account;
    if (!admitted) {
        const std::string who = owner.uid ? "user " + std::to_string(*owner.uid) : owner.problem;
        logLine("refused a connection from %s:%d: it belongs to %s, not to user %u", request.remote_addr.c_str(),
                request.remote_port, who.c_str(), static_cast<unsigned>(m_account));
    }
    t_checkedConnection = t_connection;
    t_connectionAdmitted = admitted;
    return admitted;
}

} // namespace dunmere::http
