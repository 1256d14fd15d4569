#include "http/PeerAccount.h"

#include "ServerLog.h"
#include "http/DunmerePeerOwner.h"

namespace dunmere::http {

bool PeerAccount::admits(const std::string& remoteAddress, int remotePort, const std::string& localAddress,
                         int localPort) const {
    const PeerOwner owner = tcpPeerOwner(remoteAddress, remotePort, localAddress, localPort);
    const bool admitted = owner.uid && *owner.uid == m_account;
    if (!admitted) {
        const std::string who = owner.uid ? "user " + std::to_string(*owner.uid) : owner.problem;
        logLine("refused a connection from %s:%d: it belongs to %s, not to user %u", remoteAddress.c_str(),
                remotePort, who.c_str(), static_cast<unsigned>(m_account));
    }
    return admitted;
}

} // namespace dunmere::http
