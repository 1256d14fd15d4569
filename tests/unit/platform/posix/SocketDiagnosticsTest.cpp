#include "platform/posix/SocketDiagnostics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/Fd.h"

namespace tr::linux_platform {
namespace {

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::array<std::uint8_t, 16> loopback() {
    std::array<std::uint8_t, 16> address{};
    ::inet_pton(AF_INET, "127.0.0.1", address.data());
    return address;
}

// A connected loopback pair of this process: the listener, the client's end and the accepted end.
struct Connection {
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Fd client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Fd accepted{connectAndAccept()};

    int connectAndAccept() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        address.sin_port = htons(static_cast<std::uint16_t>(portOf(listener.get())));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return ::accept(listener.get(), nullptr, nullptr);
    }
};

TEST(SocketDiagnosticsTest, OneConnectedSocketIsFoundByItsEndsAndAMissingOneIsRefused) {
    Connection connection;
    const int serverPort = portOf(connection.listener.get());
    const int clientPort = portOf(connection.client.get());

    DiagQuery query;
    query.family = AF_INET;
    query.all = false;
    query.exact.source = loopback();
    query.exact.sourcePort = clientPort;
    query.exact.destination = loopback();
    query.exact.destinationPort = serverPort;
    std::vector<DiagSocket> found;
    std::string problem;
    ASSERT_TRUE(tcpSockets(
        query, [&](const DiagSocket& s) { return found.push_back(s), true; }, problem))
        << problem;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uid, ::geteuid());
    EXPECT_NE(found[0].inode, 0u);
    EXPECT_EQ(found[0].sourcePort, clientPort);
    EXPECT_EQ(found[0].destinationPort, serverPort);
    EXPECT_EQ(found[0].source, loopback());

    // The client's end connected to a listener it never reached names no socket.
    Connection other;
    query.exact.destinationPort = portOf(other.listener.get());
    found.clear();
    problem.clear();
    EXPECT_FALSE(tcpSockets(
        query, [&](const DiagSocket& s) { return found.push_back(s), true; }, problem));
    EXPECT_TRUE(found.empty());
    EXPECT_NE(problem.find("refused"), std::string::npos) << problem;
}

TEST(SocketDiagnosticsTest, ADumpOfListenersHoldsOursAndStopsWhenAsked) {
    Connection connection;
    const int serverPort = portOf(connection.listener.get());
    DiagQuery query;
    query.family = AF_INET;
    query.states = 1u << TCP_LISTEN;
    int ours = 0;
    int seen = 0;
    std::string problem;
    ASSERT_TRUE(tcpSockets(
        query,
        [&](const DiagSocket& s) {
            ++seen;
            ours += s.sourcePort == serverPort && s.uid == ::geteuid();
            return true;
        },
        problem))
        << problem;
    EXPECT_EQ(ours, 1);
    EXPECT_GE(seen, 1);

    // A callback that wants no more ends the answer after the first socket.
    int calls = 0;
    EXPECT_TRUE(tcpSockets(
        query, [&](const DiagSocket&) { return ++calls, false; }, problem));
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace tr::linux_platform
