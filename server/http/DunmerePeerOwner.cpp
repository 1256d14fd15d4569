#include "http/DunmerePeerOwner.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/posix/SocketDiagnostics.h"

namespace dunmere {

namespace {

// One socket address as the diagnostics request wants it: family and four 32-bit words.
struct DiagAddress {
    int family = 0;
    std::uint32_t words[4] = {};
};

std::optional<DiagAddress> diagAddress(const std::string& text) {
    DiagAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.words) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.words) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// The same IPv4 address as an IPv4-mapped IPv6 address (::ffff:a.b.c.d), as a dual-stack socket
// holds it.
DiagAddress mapped(const DiagAddress& v4) {
    DiagAddress address;
    address.family = AF_INET6;
    address.words[2] = htonl(0xffff);
    address.words[3] = v4.words[0];
    return address;
}

// Asks for the one TCP socket with these addresses; the uid, or why there is none.
PeerOwner lookUp(const DiagAddress& peer, int peerPort, const DiagAddress& local, int localPort) {
    using tr::linux_platform::DiagSocket;
    tr::linux_platform::DiagQuery query;
    query.family = peer.family;
    query.all = false;
    // "source" is the peer socket's own end, "destination" the end it is connected to (ours).
    std::memcpy(query.exact.source.data(), peer.words, sizeof peer.words);
    query.exact.sourcePort = peerPort;
    std::memcpy(query.exact.destination.data(), local.words, sizeof local.words);
    query.exact.destinationPort = localPort;
    PeerOwner owner{std::nullopt, "socket diagnostics gave no answer"};
    std::string problem;
    const bool asked = tr::linux_platform::tcpSockets(
        query,
        [&](const DiagSocket& found) {
            // A socket no process holds any more reports uid 0 and no inode: its owner is unknown,
            // not root.
            owner = found.inode == 0
                        ? PeerOwner{std::nullopt, "the connecting socket is no longer held by any process"}
                        : PeerOwner{found.uid, {}};
            return false;
        },
        problem);
    return asked ? owner : PeerOwner{std::nullopt, problem};
}

} // namespace

PeerOwner tcpPeerOwner(const std::string& peerAddress, int peerPort, const std::string& localAddress,
                       int localPort) {
    auto peer = diagAddress(peerAddress);
    auto local = diagAddress(localAddress);
    if (!peer || !local || peer->family != local->family || peerPort <= 0 || peerPort > 65535 ||
        localPort <= 0 || localPort > 65535) {
        return {std::nullopt, "not a TCP connection between numeric addresses"};
    }
    PeerOwner owner = lookUp(*peer, peerPort, *local, localPort);
    if (!owner.uid && peer->family == AF_INET) {
        // A dual-stack IPv6 socket talking to an IPv4 address keeps the addresses in mapped form.
        PeerOwner again = lookUp(mapped(*peer), peerPort, mapped(*local), localPort);
        if (again.uid) {
            return again;
        }
    }
    return owner;
}

} // namespace dunmere
