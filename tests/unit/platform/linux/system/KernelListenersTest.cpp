// Whose listener takes a connection to a loopback address: a small fixture of the kernel's socket
// tables as a little-endian kernel prints them, and one real listener found both ways.
#include "platform/linux/system/KernelListeners.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tr::linux_platform {
namespace {

using Kind = LocalListeners::Owner::Kind;

constexpr uid_t kMe = 1000;

// Port 8182 is 1FF6. Account 1000 listens on 127.0.0.1:8182 and on [::1]:9000 (2328); account
// 1001 on 0.0.0.0:7000 (1B58), on the IPv6 wildcard at 7100 (1BBC) and on ::ffff:127.0.0.1:7200
// (1C20); 1002 on 127.0.0.2:8182 and on 127.0.0.1:7300 (1C84) with a connection, not a listener.
const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1FF6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
    "   1: 00000000:1B58 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
    "   2: 0200007F:1FF6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 13 1\n"
    "   3: 0100007F:1C84 0100007F:B0B0 01 00000000:00000000 00:00000000 00000000  1002        0 14 1\n"
    "   4: not a line\n";
const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:2328 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 21 1\n"
    "   1: 00000000000000000000000000000000:1BBC 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1001        0 22 1\n"
    "   2: 0000000000000000FFFF00000100007F:1C20 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1001        0 23 1\n";

TEST(KernelListenersTest, TheListenersThatTakeAConnectionDecideWhoseServerItIs) {
    auto listeners = KernelListeners::parseTable(kTcp, false);
    const auto six = KernelListeners::parseTable(kTcp6, true);
    EXPECT_EQ(listeners.size(), 3u) << "only listening sockets of lines that read";
    listeners.insert(listeners.end(), six.begin(), six.end());
    struct Case {
        const char* host;
        int port;
        Kind kind;
        uid_t uid;
    };
    const Case cases[] = {
        {"127.0.0.1", 8182, Kind::ThisAccount, kMe},
        {"127.0.0.2", 8182, Kind::OtherAccount, 1002}, // another loopback address, another listener
        {"127.0.0.1", 7000, Kind::OtherAccount, 1001}, // the IPv4 wildcard
        {"127.0.0.1", 7100, Kind::OtherAccount, 1001}, // the IPv6 wildcard (dual stack)
        {"127.0.0.1", 7200, Kind::OtherAccount, 1001}, // the IPv4-mapped address
        {"127.0.0.1", 7300, Kind::Nobody, 0},          // a connection is no listener
        {"127.0.0.1", 9000, Kind::Nobody, 0},          // only on ::1
        {"::1", 9000, Kind::ThisAccount, kMe},
        {"::1", 7000, Kind::Nobody, 0}, // an IPv4 wildcard takes no IPv6 connection
        {"::1", 7100, Kind::OtherAccount, 1001},
        {"localhost", 9000, Kind::ThisAccount, kMe},
        {"localhost", 7000, Kind::OtherAccount, 1001},
        {"127.0.0.1", 1, Kind::Nobody, 0},
    };
    for (const auto& c : cases) {
        const auto owner = KernelListeners::ownerAmong(listeners, c.host, c.port, kMe);
        EXPECT_EQ(owner.kind, c.kind) << c.host << ":" << c.port;
        EXPECT_EQ(owner.uid, c.uid) << c.host << ":" << c.port;
    }
}

TEST(KernelListenersTest, TablesThatCannotBeReadLeaveTheOwnerUnknown) {
    KernelListeners listeners("/nonexistent/proc/net", ::geteuid(), KernelListeners::Source::Tables);
    const auto owner = listeners.ownerOf("127.0.0.1", 8182);
    EXPECT_EQ(owner.kind, Kind::Unknown);
    EXPECT_NE(owner.problem.find("/nonexistent/proc/net/tcp"), std::string::npos) << owner.problem;
}

TEST(KernelListenersTest, AListenerOfThisProcessIsFoundInTheKernelsTables) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    for (const auto source : {KernelListeners::Source::Diagnostics, KernelListeners::Source::Tables}) {
        SCOPED_TRACE(source == KernelListeners::Source::Tables ? "tables" : "diagnostics");
        KernelListeners listeners("/proc/net", ::geteuid(), source);
        if (source == KernelListeners::Source::Diagnostics) {
            EXPECT_EQ(listeners.ownerOf("127.0.0.1", port).kind, Kind::Nobody) << "bound, not yet listening";
            ASSERT_EQ(::listen(sock, 4), 0);
        }
        const auto owner = listeners.ownerOf("127.0.0.1", port);
        EXPECT_EQ(owner.kind, Kind::ThisAccount) << owner.problem;
        EXPECT_EQ(owner.uid, ::geteuid());
        EXPECT_EQ(KernelListeners("/proc/net", ::geteuid() + 1, source).ownerOf("127.0.0.1", port).kind,
                  Kind::OtherAccount);
    }
    ::close(sock);
}

} // namespace
} // namespace tr::linux_platform
