#pragma once
// LocalListeners from the kernel: its socket diagnostics (netlink, asked for listening TCP sockets
// only, which costs little however many connections the machine holds), or where that is not
// available its socket tables /proc/net/tcp and /proc/net/tcp6. Both give each socket's local
// address and owning account (what `ss -l` shows). Only sockets in the listening state count,
// those of this process's network namespace.
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/LocalListeners.h"

namespace tr::linux_platform {

class KernelListeners : public LocalListeners {
public:
    // A listening socket as a table line gives it.
    struct Listener {
        bool ipv6 = false;
        std::array<std::uint8_t, 16> address{}; // network order; IPv4 in the first four bytes
        int port = 0;
        uid_t uid = 0;
    };

    enum class Source { Diagnostics, Tables };

    // `tablesFolder` holds the files "tcp" and "tcp6" ("/proc/net" but in tests); `self` is the
    // account that counts as this one; `source` the first place asked.
    explicit KernelListeners(std::string tablesFolder = "/proc/net", uid_t self = ::geteuid(),
                             Source source = Source::Diagnostics);

    Owner ownerOf(const std::string& host, int port) override;

    // The listening sockets of one table's text; lines that do not read are skipped.
    static std::vector<Listener> parseTable(const std::string& text, bool ipv6);
    // Whose listeners among `listeners` take a connection to `host` at `port`: the exact address
    // or the wildcard of its family, and for IPv4 the IPv6 wildcard and the IPv4-mapped address
    // (a dual-stack socket).
    static Owner ownerAmong(const std::vector<Listener>& listeners, const std::string& host, int port,
                            uid_t self);

private:
    // Every listening TCP socket; false (with `problem`) when the source cannot be asked.
    bool listenersFromDiagnostics(std::vector<Listener>& listeners, std::string& problem) const;
    bool listenersFromTables(std::vector<Listener>& listeners, std::string& problem) const;

    std::string m_folder;
    uid_t m_self;
    Source m_source;
};

} // namespace tr::linux_platform
