#include "http/DunmerePeerOwner.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/Fd.h"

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

using tr::linux_platform::Fd;

// Asks for the one TCP socket with these addresses; the uid, or an errno value when there is none.
PeerOwner lookUp(const DiagAddress& peer, int peerPort, const DiagAddress& local, int localPort) {
    Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0) {
        return {std::nullopt, std::string("socket diagnostics unavailable: ") + std::strerror(errno)};
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(peer.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // "src" is the peer socket's own end, "dst" the end it is connected to (ours).
    message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(peerPort));
    message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(localPort));
    std::memcpy(message.request.id.idiag_src, peer.words, sizeof peer.words);
    std::memcpy(message.request.id.idiag_dst, local.words, sizeof local.words);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return {std::nullopt, std::string("socket diagnostics request failed: ") + std::strerror(errno)};
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t length;
    do {
        length = ::recv(sock.get(), buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return {std::nullopt, std::string("socket diagnostics answer failed: ") + std::strerror(errno)};
    }
    int remaining = static_cast<int>(length);
    // NLMSG_OK compares the header's unsigned length with the signed count; clang warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return {std::nullopt, std::string("no such socket: ") + std::strerror(-error->error)};
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A socket no process holds any more (closed, or in a time-wait state) reports uid 0 and
            // no inode: its owner is unknown, not root.
            if (found->idiag_inode == 0) {
                return {std::nullopt, "the connecting socket is no longer held by any process"};
            }
            return {static_cast<uid_t>(found->idiag_uid), {}};
        }
    }
#pragma GCC diagnostic pop
    return {std::nullopt, "socket diagnostics gave no answer"};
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
