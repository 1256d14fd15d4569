#pragma once
// Who owns the other end of a loopback TCP connection. Every local account can connect to a
// loopback port; the kernel knows which account created the connecting socket and tells it through
// the socket-diagnostics netlink interface (the same source `ss -e` reads).
#include <optional>
#include <string>

#include <sys/types.h>

namespace dunmere {

struct PeerOwner {
    std::optional<uid_t> uid; // absent when the kernel could not tell
    std::string problem;      // why not, for a log line
};

// The owner of the TCP socket whose own address is peerAddress:peerPort and that is connected to
// localAddress:localPort (addresses as numeric text, IPv4 or IPv6). One netlink round trip.
PeerOwner tcpPeerOwner(const std::string& peerAddress, int peerPort, const std::string& localAddress,
                       int localPort);

} // namespace dunmere
