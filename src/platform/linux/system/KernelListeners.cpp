#include "platform/linux/system/KernelListeners.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/posix/SocketDiagnostics.h"

namespace tr::linux_platform {

namespace {

// The state column's value for a listening socket (TCP_LISTEN).
constexpr const char* kListenState = "0A";

// The kernel prints an address as 32-bit words in hexadecimal, each the word as it lies in memory
// read as a number of this machine's byte order: put back, the bytes are in network order again.
bool readAddress(const std::string& hex, bool ipv6, std::array<std::uint8_t, 16>& out) {
    const std::size_t words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8) {
        return false;
    }
    out.fill(0);
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word = 0;
        for (char c : hex.substr(i * 8, 8)) {
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                       : -1;
            if (digit < 0) {
                return false;
            }
            word = (word << 4) | static_cast<std::uint32_t>(digit);
        }
        std::memcpy(out.data() + i * 4, &word, 4);
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The addresses whose listeners take a connection to `host`, as (ipv6, address) pairs.
std::vector<std::pair<bool, std::array<std::uint8_t, 16>>> acceptingAddresses(const std::string& host) {
    std::vector<std::pair<bool, std::array<std::uint8_t, 16>>> addresses;
    const std::array<std::uint8_t, 16> any{};
    auto addIPv4 = [&](const in_addr& v4) {
        std::array<std::uint8_t, 16> exact{};
        std::memcpy(exact.data(), &v4, 4);
        std::array<std::uint8_t, 16> mapped{};
        mapped[10] = mapped[11] = 0xff;
        std::memcpy(mapped.data() + 12, &v4, 4);
        addresses.insert(addresses.end(), {{false, exact}, {false, any}, {true, mapped}, {true, any}});
    };
    auto addIPv6 = [&](const in6_addr& v6) {
        std::array<std::uint8_t, 16> exact{};
        std::memcpy(exact.data(), &v6, 16);
        addresses.insert(addresses.end(), {{true, exact}, {true, any}});
    };
    in_addr v4{};
    in6_addr v6{};
    if (host == "localhost") {
        ::inet_pton(AF_INET, "127.0.0.1", &v4);
        ::inet_pton(AF_INET6, "::1", &v6);
        addIPv4(v4);
        addIPv6(v6);
    } else if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        addIPv4(v4);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        addIPv6(v6);
    }
    return addresses;
}

} // namespace

KernelListeners::KernelListeners(std::string tablesFolder, uid_t self, Source source)
    : m_folder(std::move(tablesFolder)), m_self(self), m_source(source) {}

bool KernelListeners::listenersFromDiagnostics(std::vector<Listener>& listeners, std::string& problem) const {
    for (const int family : {AF_INET, AF_INET6}) {
        DiagQuery query;
        query.family = family;
        query.states = 1u << TCP_LISTEN;
        const bool asked = tcpSockets(
            query,
            [&](const DiagSocket& found) {
                listeners.push_back(
                    Listener{found.family == AF_INET6, found.source, found.sourcePort, found.uid});
                return true;
            },
            problem);
        if (!asked) {
            return false;
        }
    }
    return true;
}

bool KernelListeners::listenersFromTables(std::vector<Listener>& listeners, std::string& problem) const {
    for (const bool ipv6 : {false, true}) {
        const std::string path = m_folder + (ipv6 ? "/tcp6" : "/tcp");
        const std::optional<std::string> text = readFile(path);
        if (!text) {
            // A kernel without IPv6 has no tcp6 table, and so no IPv6 listener.
            if (ipv6) {
                continue;
            }
            problem = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        auto found = parseTable(*text, ipv6);
        listeners.insert(listeners.end(), found.begin(), found.end());
    }
    return true;
}

std::vector<KernelListeners::Listener> KernelListeners::parseTable(const std::string& text, bool ipv6) {
    std::vector<Listener> listeners;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid) ||
            state != kListenState || uid < 0) {
            continue;
        }
        const auto colon = local.find(':');
        Listener listener;
        listener.ipv6 = ipv6;
        if (colon == std::string::npos || !readAddress(local.substr(0, colon), ipv6, listener.address)) {
            continue;
        }
        try {
            listener.port = std::stoi(local.substr(colon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        listener.uid = static_cast<uid_t>(uid);
        listeners.push_back(listener);
    }
    return listeners;
}

LocalListeners::Owner KernelListeners::ownerAmong(const std::vector<Listener>& listeners,
                                                  const std::string& host, int port, uid_t self) {
    const auto accepting = acceptingAddresses(host);
    Owner owner;
    for (const auto& listener : listeners) {
        if (listener.port != port) {
            continue;
        }
        bool takes = false;
        for (const auto& [ipv6, address] : accepting) {
            takes = takes || (ipv6 == listener.ipv6 && address == listener.address);
        }
        if (!takes) {
            continue;
        }
        if (listener.uid != self) {
            return Owner{Owner::Kind::OtherAccount, listener.uid, {}};
        }
        owner.kind = Owner::Kind::ThisAccount;
        owner.uid = self;
    }
    return owner;
}

LocalListeners::Owner KernelListeners::ownerOf(const std::string& host, int port) {
    std::vector<Listener> listeners;
    std::string problem;
    bool found = m_source == Source::Diagnostics && listenersFromDiagnostics(listeners, problem);
    if (!found) {
        listeners.clear();
        std::string tablesProblem;
        found = listenersFromTables(listeners, tablesProblem);
        problem += (problem.empty() ? "" : "; ") + tablesProblem;
    }
    if (!found) {
        return Owner{Owner::Kind::Unknown, 0, problem};
    }
    return ownerAmong(listeners, host, port, m_self);
}

} // namespace tr::linux_platform
