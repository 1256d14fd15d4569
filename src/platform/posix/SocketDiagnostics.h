#pragma once
// TCP sockets as the kernel's socket diagnostics describe them (the netlink interface `ss` reads):
// each socket's two ends and the account that created it. Only the sockets of this process's
// network namespace are seen.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tr::linux_platform {

struct DiagSocket {
    int family = 0; // AF_INET or AF_INET6
    // The socket's own end and the end it is connected to; addresses in network order, IPv4 in the
    // first four bytes.
    std::array<std::uint8_t, 16> source{};
    int sourcePort = 0;
    std::array<std::uint8_t, 16> destination{};
    int destinationPort = 0;
    uid_t uid = 0;
    // 0 when no process holds the socket any more (closed, or waiting out a time-wait state).
    std::uint64_t inode = 0;
};

struct DiagQuery {
    int family = 0;             // AF_INET or AF_INET6
    std::uint32_t states = ~0u; // a mask of TCP states (1 << TCP_LISTEN, ...)
    // Every socket of the family in those states, or only the one with the ends of `exact`.
    bool all = true;
    DiagSocket exact;
};

// Asks the kernel once and calls `found` for every socket in the answer, until it returns false.
// False, with `problem` for a log line, when the kernel cannot be asked or refuses; a look-up of
// one socket that does not exist is refused ("No such file or directory").
bool tcpSockets(const DiagQuery& query, const std::function<bool(const DiagSocket&)>& found,
                std::string& problem);

} // namespace tr::linux_platform
