#pragma once
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/Types.h"

namespace tr {

// A launched child process with a pipe as its standard input.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual pid_t processIdentifier() const = 0;
    // True until the process has exited (and been reaped).
    virtual bool isRunning() = 0;
    // Writes all of `bytes` to the child's standard input; false on failure (e.g. it exited).
    virtual bool writeToStandardInput(const std::string& bytes) = 0;
    // Waits up to `timeout` for the process to exit; true when it has.
    virtual bool waitUntilExit(Duration timeout) = 0;
    // Sends a signal to the process (SIGTERM, SIGKILL).
    virtual void sendSignal(int signal) = 0;
    // How it ended, once reaped (by isRunning or waitUntilExit): the wait status waitpid(2) gave
    // (WIFEXITED, WEXITSTATUS, WIFSIGNALED, WTERMSIG read it); nothing while it runs or when it was
    // reaped elsewhere.
    virtual std::optional<int> exitStatus() { return std::nullopt; }
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts `executable` with `arguments` (not including argv[0]); standard input is a fresh
    // pipe, output and environment are inherited. The child runs in a process group of its own, so
    // signals sent to the caller's group (Ctrl-C in a terminal) do not reach it. Nothing when the
    // launch failed.
    virtual std::unique_ptr<ChildProcess> launch(const std::string& executable,
                                                 const std::vector<std::string>& arguments) = 0;
};

} // namespace tr
