// The window source against a peer that speaks sway's wire format badly: answers that are not
// JSON, answers cut short, a corrupt stream. Each is a log line and a clear state, never a crash.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/sway/SwayIpc.h"
#include "platform/linux/wayland/sway/SwayWindowSource.h"

namespace tr::linux_platform {
namespace {

namespace ipc = sway_ipc;

const std::string kTree = R"({"id":1,"type":"root","nodes":[{"id":3,"type":"output","nodes":[{"id":4,
  "type":"workspace","focus":[7],"nodes":[{"id":7,"type":"con","pid":4242,"app_id":"foot","name":"One",
  "focused":true,"visible":true,"rect":{"x":0,"y":0,"width":800,"height":600},"nodes":[]}]}]}]})";

std::string focusEvent(int id, const std::string& title) {
    return R"({"change":"focus","container":{"id":)" + std::to_string(id) + R"(,"type":"con","pid":99,)" +
           R"("app_id":"x","name":")" + title + R"(","focused":true,"visible":true,"nodes":[]}})";
}

// A peer on a Unix socket: answers the GET_TREE request with `treeAnswer`, takes the
// subscription, then writes `afterSubscribe` and keeps the connection until it ends.
class FakeSway {
public:
    FakeSway(std::string treeAnswer, std::vector<std::string> afterSubscribe, bool closeAfter)
        : m_path(std::filesystem::temp_directory_path() /
                 ("tr-fake-sway-" + std::to_string(::getpid()) + ".sock")) {
        std::filesystem::remove(m_path);
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listen, 1);
        m_thread = std::thread([=, this] {
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            if (readRequest(fd)) {
                ::send(fd, treeAnswer.data(), treeAnswer.size(), MSG_NOSIGNAL);
                if (!closeAfter && readRequest(fd)) {
                    std::string ok = ipc::encode(ipc::kSubscribe, R"({"success":true})");
                    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
                    for (const auto& chunk : afterSubscribe) {
                        ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    char byte;
                    while (::recv(fd, &byte, 1, 0) > 0) {
                    }
                }
            }
            ::close(fd);
        });
    }
    ~FakeSway() {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
        std::filesystem::remove(m_path);
    }
    std::string path() const { return m_path; }

private:
    static bool readRequest(int fd) {
        char header[14];
        size_t got = 0;
        while (got < sizeof(header)) {
            ssize_t n = ::recv(fd, header + got, sizeof(header) - got, 0);
            if (n <= 0) {
                return false;
            }
            got += size_t(n);
        }
        uint32_t length;
        std::memcpy(&length, header + 6, 4);
        std::string payload(length, '\0');
        got = 0;
        while (got < length) {
            ssize_t n = ::recv(fd, payload.data() + got, length - got, 0);
            if (n <= 0) {
                return false;
            }
            got += size_t(n);
        }
        return true;
    }

    std::string m_path;
    int m_listen = -1;
    std::thread m_thread;
};

TEST(SwayIpcStream, AnswersThatAreNotJsonAreIgnoredAndLaterOnesStillCount) {
    test::LoopThread loop;
    const std::string event = ipc::encode(ipc::kWindowEvent, focusEvent(8, "Two"));
    FakeSway peer(ipc::encode(ipc::kGetTree, "{\"id\": 1, \"nodes\": [tru"),
                  {ipc::encode(ipc::kWindowEvent, "not json at all"), ipc::encode(ipc::kWindowEvent, "[1,2]"),
                   // A good event, written in two pieces.
                   event.substr(0, 9), event.substr(9)},
                  false);
    auto source = SwayWindowSource::connect(loop.loop(), peer.path());
    ASSERT_TRUE(source);
    ASSERT_TRUE(test::waitUntil([&] { return source->activeWindow().has_value(); }));
    EXPECT_EQ(source->activeWindow()->title, "Two");
    EXPECT_EQ(source->activeWindow()->processIdentifier, 99);
    EXPECT_TRUE(source->isConnected());
}

TEST(SwayIpcStream, AnAnswerCutShortIsNoSource) {
    test::LoopThread loop;
    const std::string whole = ipc::encode(ipc::kGetTree, kTree);
    for (size_t cut : {size_t(3), size_t(12), whole.size() - 1}) {
        FakeSway peer(whole.substr(0, cut), {}, true);
        EXPECT_FALSE(SwayWindowSource::connect(loop.loop(), peer.path())) << "cut at " << cut;
    }
}

TEST(SwayIpcStream, ACorruptStreamDropsTheConnectionAndTheActiveWindow) {
    test::LoopThread loop;
    FakeSway peer(ipc::encode(ipc::kGetTree, kTree), {std::string("i3-ipX\0\0\0\0\0\0\0\0", 14)}, false);
    auto source = SwayWindowSource::connect(loop.loop(), peer.path());
    ASSERT_TRUE(source);
    ASSERT_TRUE(test::waitUntil([&] { return !source->isConnected(); }));
    EXPECT_FALSE(source->activeWindow());
}

TEST(SwayIpcReader, CutsMessagesFromPiecesAndRefusesAbsurdLengths) {
    ipc::Reader reader;
    std::string two = ipc::encode(ipc::kGetTree, "{}") + ipc::encode(ipc::kWindowEvent, "[1]");
    for (char c : two) {
        reader.append(&c, 1);
    }
    auto first = reader.next();
    auto second = reader.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type, ipc::kGetTree);
    EXPECT_EQ(first->payload, "{}");
    EXPECT_EQ(second->type, ipc::kWindowEvent);
    EXPECT_EQ(second->payload, "[1]");
    EXPECT_FALSE(reader.next());

    ipc::Reader huge;
    std::string header = "i3-ipc";
    uint32_t length = ipc::kMaxPayload + 1, type = 4;
    header.append(reinterpret_cast<const char*>(&length), 4).append(reinterpret_cast<const char*>(&type), 4);
    huge.append(header.data(), header.size());
    EXPECT_FALSE(huge.next());
    EXPECT_TRUE(huge.corrupt());
}

} // namespace
} // namespace tr::linux_platform
