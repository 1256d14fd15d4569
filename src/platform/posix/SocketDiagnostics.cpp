#include "platform/posix/SocketDiagnostics.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/posix/Fd.h"

namespace tr::linux_platform {

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

DiagRequest requestFor(const DiagQuery& query) {
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (query.all ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(query.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = query.states;
    if (!query.all) {
        const DiagSocket& exact = query.exact;
        message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(exact.sourcePort));
        message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(exact.destinationPort));
        std::memcpy(message.request.id.idiag_src, exact.source.data(), exact.source.size());
        std::memcpy(message.request.id.idiag_dst, exact.destination.data(), exact.destination.size());
        message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    }
    return message;
}

DiagSocket socketOf(const inet_diag_msg& message) {
    DiagSocket socket;
    socket.family = message.idiag_family;
    const std::size_t length = socket.family == AF_INET6 ? 16 : 4;
    std::memcpy(socket.source.data(), message.id.idiag_src, length);
    std::memcpy(socket.destination.data(), message.id.idiag_dst, length);
    socket.sourcePort = ntohs(message.id.idiag_sport);
    socket.destinationPort = ntohs(message.id.idiag_dport);
    socket.uid = static_cast<uid_t>(message.idiag_uid);
    socket.inode = message.idiag_inode;
    return socket;
}

enum class Step { More, Done, Failed };

// One datagram of the answer: its sockets to `found`; Done at the end of a dump or when `found`
// wants no more.
Step readDatagram(const char* buffer, int length, const std::function<bool(const DiagSocket&)>& found,
                  std::string& problem) {
    // NLMSG_OK compares the header's unsigned length with the signed count; clang warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_DONE) {
            return Step::Done;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            problem = std::string("socket diagnostics refused: ") + std::strerror(-error->error);
            return Step::Failed;
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
            !found(socketOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header))))) {
            return Step::Done;
        }
    }
#pragma GCC diagnostic pop
    return Step::More;
}

} // namespace

bool tcpSockets(const DiagQuery& query, const std::function<bool(const DiagSocket&)>& found,
                std::string& problem) {
    Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0) {
        problem = std::string("socket diagnostics unavailable: ") + std::strerror(errno);
        return false;
    }
    const DiagRequest message = requestFor(query);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        problem = std::string("socket diagnostics request failed: ") + std::strerror(errno);
        return false;
    }
    // A dump ends with NLMSG_DONE; the answer about one socket is a single datagram.
    for (;;) {
        alignas(nlmsghdr) char buffer[16384];
        ssize_t length;
        do {
            length = ::recv(sock.get(), buffer, sizeof buffer, 0);
        } while (length < 0 && errno == EINTR);
        if (length <= 0) {
            problem = std::string("socket diagnostics answer failed: ") +
                      (length < 0 ? std::strerror(errno) : "the kernel closed the socket");
            return false;
        }
        const Step step = readDatagram(buffer, static_cast<int>(length), found, problem);
        if (step == Step::Failed) {
            return false;
        }
        if (step == Step::Done || !query.all) {
            return true;
        }
    }
}

} // namespace tr::linux_platform
