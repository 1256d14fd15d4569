#pragma once
// Every local account can reach a loopback port; only the account this server runs as may use it.
// The peer's account is looked up once per connection, when it is accepted.
#include <string>

#include <sys/types.h>

namespace dunmere::http {

class PeerAccount {
public:
    explicit PeerAccount(uid_t account) : m_account(account) {}
    // Whether the TCP connection between these ends comes from a socket of the account; each
    // refused connection is logged.
    bool admits(const std::string& remoteAddress, int remotePort, const std::string& localAddress,
                int localPort) const;

private:
    uid_t m_account;
};

} // namespace dunmere::http
