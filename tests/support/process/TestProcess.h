#pragma once
// Child processes for the integration tests: spawned without a shell, ended on destruction.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Wait.h"

namespace tr::test {

class TestProcess {
public:
    // Starts argv[0] (looked up in PATH) with the environment plus `environment`. When
    // `outputFd` is not null, the child's descriptor `childFd` is a pipe whose read end is put
    // there. Throws std::runtime_error when the program cannot be started.
    TestProcess(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& environment = {}, int* outputFd = nullptr,
                int childFd = 1);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // SIGTERM, then SIGKILL when it has not ended within two seconds.
    void stop();

private:
    pid_t m_pid = -1;
};

struct CommandResult {
    int status = -1; // exit code, -1 when it did not exit normally
    std::string output;
};

// Runs a command to its end and returns its exit code and standard output.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

// Children still running when the process exits through exit() (a benchmark that gives up, a
// test binary that ends early) are killed then, with their process groups, so that none outlives
// what started it and holds its output open. TestProcess registers its children itself.
void endAtExit(pid_t pid);
void forgetAtExit(pid_t pid);

// The strings as the null-terminated array of pointers exec and posix_spawn take; valid while
// `strings` lives unchanged.
std::vector<char*> cStrings(std::vector<std::string>& strings);

// Reads one line (without "\n") from `fd` within scaled(`timeout`); nothing on timeout or end of
// file.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout);

} // namespace tr::test
