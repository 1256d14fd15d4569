// The single-instance rule over real processes: probes (SingleInstanceProbe.cpp) claim the
// instance in a private runtime folder and report on stdout; the tests start, kill and talk to
// them over real local sockets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: under the sanitizers a probe needs a while to start Qt.
constexpr auto kWait = std::chrono::milliseconds(30s);

// Variables to set (a value) or to remove (no value) in a probe's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

struct ProbeOptions {
    bool waitToClaim = false; // claims after Probe::go()
    bool withLog = false;     // its log lines (stderr) come with its output
};

// One started probe; its standard input and output are pipes. Killed on destruction.
class Probe {
public:
    explicit Probe(const Environment& environment, ProbeOptions options = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!environment.count(entry.substr(0, entry.find('=')))) {
                env.push_back(entry);
            }
        }
        for (const auto& [key, value] : environment) {
            if (value) {
                env.push_back(key + "=" + *value);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = TR_SINGLE_INSTANCE_PROBE;
        std::string wait = "--wait-to-claim";
        char* argv[] = {program.data(), options.waitToClaim ? wait.data() : nullptr, nullptr};

        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        if (options.withLog) {
            posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        }
        int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (rc != 0) {
            throw std::runtime_error(std::string("cannot start the probe: ") + std::strerror(rc));
        }
    }

    ~Probe() {
        closeInput();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_output);
    }

    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line of its output, or nothing when it ended or `timeout` passed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd p{m_output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[256];
            ssize_t n = ::read(m_output, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Every line it writes until its output ends.
    std::vector<std::string> readRemainingLines() {
        std::vector<std::string> lines;
        while (auto line = readLine()) {
            lines.push_back(*line);
        }
        return lines;
    }

    // Lets a probe started to wait claim now.
    void go() { EXPECT_EQ(::write(m_input, "\n", 1), 1); }

    // Ends its standard input: a first instance then quits.
    void closeInput() {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
    }

    // Its exit code once it exited, -1 when a signal ended it, nothing when it still runs after
    // `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    void signal(int number) { ::kill(m_pid, number); }

    void killHard() {
        ::kill(m_pid, SIGKILL);
        waitExit();
    }

    bool running() { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

// A client end of a local socket, as any program of the user could open one.
class Peer {
public:
    explicit Peer(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }

    // Sends what the socket takes without blocking (a server that reads only a few bytes leaves
    // the rest in the socket).
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // True once the other end closed the connection within `timeout`.
    bool closedByServer(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            char buffer[256];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Leaves a socket file at `path` that nothing listens on, as a run killed with SIGKILL does.
void makeStaleSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

bool isSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class QtSingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tr-single-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_runtime = m_root + "/run";
        ASSERT_EQ(::mkdir(m_runtime.c_str(), 0700), 0);
    }
    void TearDown() override { fs::remove_all(m_root); }

    Environment environment() const { return {{"XDG_RUNTIME_DIR", m_runtime}}; }
    std::string socketPath() const { return m_runtime + "/probe.socket"; }

    // Starts a probe and returns it with the claim it reported.
    std::unique_ptr<Probe> start(const std::string& expectedClaim) {
        auto probe = std::make_unique<Probe>(environment());
        EXPECT_EQ(probe->readLine(), expectedClaim);
        return probe;
    }

    void expectSecondStartActivates(Probe& first, int activation) {
        auto second = start("AnotherIsRunning");
        EXPECT_EQ(second->waitExit(), 0);
        EXPECT_EQ(first.readLine(), "activated " + std::to_string(activation));
    }

    std::string m_root;
    std::string m_runtime;
};

TEST_F(QtSingleInstanceTest, SecondStartActivatesTheRunningOneAndExitsZero) {
    auto first = start("First");
    // The socket is the user's only.
    struct stat st {};
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    expectSecondStartActivates(*first, 1);
    expectSecondStartActivates(*first, 2);

    // A first instance that quits removes its socket; the next start is the first again.
    first->closeInput();
    EXPECT_EQ(first->waitExit(), 0);
    EXPECT_FALSE(fs::exists(socketPath()));
    auto next = start("First");
    expectSecondStartActivates(*next, 1);
}

TEST_F(QtSingleInstanceTest, StartAfterTheRunningOneWasKilledIsFirst) {
    auto first = start("First");
    first->killHard();
    ASSERT_TRUE(isSocket(socketPath())) << "a killed instance leaves its socket behind";

    auto next = start("First");
    expectSecondStartActivates(*next, 1);
}

TEST_F(QtSingleInstanceTest, RunningOneThatIsBusyStillGetsTheRequest) {
    // Stopped, it accepts nothing for now: the second start must not take its place.
    auto first = start("First");
    first->signal(SIGSTOP);
    auto second = start("AnotherIsRunning");
    EXPECT_EQ(second->waitExit(), 0);
    first->signal(SIGCONT);
    EXPECT_EQ(first->readLine(), "activated 1");
}

TEST_F(QtSingleInstanceTest, StartsAtTheSameMomentGiveExactlyOneFirst) {
    constexpr int kRounds = 8;
    constexpr int kProbes = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_runtime = m_root + "/run" + std::to_string(round);
        ASSERT_EQ(::mkdir(m_runtime.c_str(), 0700), 0);
        // Every other round, the starts also race to replace a socket a killed run left.
        if (round % 2 == 1) {
            makeStaleSocket(socketPath());
        }
        // All probes are up before any claims: their claims overlap as closely as can be.
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < kProbes; ++i) {
            probes.push_back(std::make_unique<Probe>(environment(), ProbeOptions{.waitToClaim = true}));
            ASSERT_EQ(probes.back()->readLine(), "ready");
        }
        for (auto& probe : probes) {
            probe->go();
        }
        Probe* first = nullptr;
        int others = 0;
        for (auto& probe : probes) {
            auto claim = probe->readLine();
            if (claim == "First") {
                EXPECT_EQ(first, nullptr) << "two probes became the first instance";
                first = probe.get();
            } else {
                EXPECT_EQ(claim, "AnotherIsRunning");
                EXPECT_EQ(probe->waitExit(), 0);
                ++others;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(others, kProbes - 1);
        // Every other start reached it. A start exits once its request is written, which may be
        // before the first instance has read it: wait for all of them before it quits.
        for (int i = 1; i < kProbes; ++i) {
            EXPECT_EQ(first->readLine(), "activated " + std::to_string(i));
        }
        first->closeInput();
        EXPECT_EQ(first->readRemainingLines(), std::vector<std::string>{});
        EXPECT_EQ(first->waitExit(), 0);
    }
}

TEST_F(QtSingleInstanceTest, PeersSendingAnythingButTheMessageAreDroppedAndChangeNothing) {
    auto first = start("First");
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"another line", "hello\n"},
        {"the message with more on its line", "activate now\n"},
        {"the message in capitals", "ACTIVATE\n"},
        {"binary bytes", std::string("\0\xff\x01\x7f\n", 5)},
        {"a long line without an end", std::string(1 << 20, 'x')},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(socketPath());
        ASSERT_TRUE(peer.connected());
        peer.send(c.bytes);
        EXPECT_TRUE(peer.closedByServer());
    }
    {
        // A peer that hangs up half-way through the message.
        Peer peer(socketPath());
        ASSERT_TRUE(peer.connected());
        peer.send("activ");
    }
    {
        // Silent peers kept open do not stand in the way of a real start.
        std::vector<std::unique_ptr<Peer>> silent;
        for (int i = 0; i < 4; ++i) {
            silent.push_back(std::make_unique<Peer>(socketPath()));
        }
        expectSecondStartActivates(*first, 1);
    }
    EXPECT_TRUE(first->running());
    // None of the peers above ran the handler: the real start was the only activation.
    first->closeInput();
    EXPECT_EQ(first->readRemainingLines(), std::vector<std::string>{});
    EXPECT_EQ(first->waitExit(), 0);
}

TEST_F(QtSingleInstanceTest, UnusableRuntimeFolderFailsAndSaysSo) {
    const std::string file = m_root + "/not-a-folder";
    std::ofstream(file) << "a file\n";
    const std::string missing = m_root + "/missing";
    for (const auto& folder : {file, missing}) {
        SCOPED_TRACE(folder);
        Probe probe({{"XDG_RUNTIME_DIR", folder}}, {.withLog = true});
        auto lines = probe.readRemainingLines();
        EXPECT_EQ(probe.waitExit(), 2);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Failed");
        const std::string logLine =
            "[error] Cannot check for another running instance of probe: cannot open " + folder +
            "/probe.lock";
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(logLine) != std::string::npos; }))
            << "no log line with: " << logLine;
    }
}

TEST_F(QtSingleInstanceTest, WithoutRuntimeFolderTheSocketIsInAFolderOfTheUsersOwn) {
    const std::string folder = m_root + "/probe-" + std::to_string(::getuid());
    const Environment fallback = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", m_root}};
    struct Case {
        const char* what;
        void (*prepare)(const std::string& folder, const std::string& root);
        const char* claim;
    };
    const Case cases[] = {
        {"no folder yet", [](const std::string&, const std::string&) {}, "First"},
        {"a folder open to everyone",
         [](const std::string& f, const std::string&) {
             ::mkdir(f.c_str(), 0777);
             ::chmod(f.c_str(), 0777);
         },
         "First"},
        {"a link to another folder",
         [](const std::string& f, const std::string& root) {
             ::mkdir((root + "/elsewhere").c_str(), 0700);
             ::symlink((root + "/elsewhere").c_str(), f.c_str());
         },
         "Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        c.prepare(folder, m_root);
        Probe first(fallback);
        ASSERT_EQ(first.readLine(), c.claim);
        if (std::string(c.claim) == "Failed") {
            EXPECT_FALSE(fs::exists(m_root + "/elsewhere/probe.socket"));
            EXPECT_EQ(first.waitExit(), 2);
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(isSocket(folder + "/probe.socket"));
        Probe second(fallback);
        EXPECT_EQ(second.readLine(), "AnotherIsRunning");
        EXPECT_EQ(second.waitExit(), 0);
        EXPECT_EQ(first.readLine(), "activated 1");
    }
}

} // namespace
