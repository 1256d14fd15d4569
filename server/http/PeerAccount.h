#pragma once
// Every local account can reach a loopback port; only the account this server runs as may use it.
// The peer's account is looked up once per connection: each accepted connection runs, from its first
// request to its close, as one task of the server's pool, and the pool numbers them.
#include <cstddef>
#include <memory>

#include <sys/types.h>

namespace httplib {
class TaskQueue;
struct Request;
} // namespace httplib

namespace dunmere::http {

// The pool that serves connections, numbering each as it starts.
std::unique_ptr<httplib::TaskQueue> connectionTaskQueue(std::size_t threads);

class PeerAccount {
public:
    explicit PeerAccount(uid_t account) : m_account(account) {}
    // Whether the connection of this request comes from a socket of the account; each refused
    // connection is logged once.
    bool admits(const httplib::Request& request) const;

private:
    uid_t m_account;
};

} // namespace dunmere::http
