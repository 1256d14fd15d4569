#pragma once
// Child processes for tests: nothing is started; each launch gives a scripted child that records
// what it is sent.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace tr::fake {

// The state of one fake child, shared between the handle the code under test holds and the test.
struct FakeChild {
    std::string executable;
    std::vector<std::string> arguments;
    pid_t pid = 0;
    bool running = true;
    bool exitsOnClose = true;         // exits once "close\n" arrives on its standard input
    bool exitsOnSigterm = true;       // SIGKILL always ends it
    std::string standardInput;        // every byte written to it
    std::vector<int> receivedSignals; // every signal sent, in order (not "signals": a Qt keyword)
    std::vector<Duration> waits;      // the time-out of every waitUntilExit, in order
    int exitStatus = 0;               // the wait status it gives once not running
    // Called for each write ("write:<bytes>"), wait ("wait:<seconds>") and signal ("signal:<n>"),
    // so a test can put them in order with other calls.
    std::function<void(const std::string&)> onEvent;
};

class FakeProcessLauncher : public ProcessLauncher {
public:
    std::unique_ptr<ChildProcess> launch(const std::string& executable,
                                         const std::vector<std::string>& arguments) override;

    // Control surface.
    void setLaunchFails(bool fails);
    // Applied to every child launched from now on.
    void setChildTemplate(const FakeChild& child);
    std::vector<std::shared_ptr<FakeChild>> children() const;

private:
    mutable std::mutex m_mutex;
    bool m_launchFails = false;
    FakeChild m_template;
    pid_t m_nextPid = 4242;
    std::vector<std::shared_ptr<FakeChild>> m_children;
};

} // namespace tr::fake
