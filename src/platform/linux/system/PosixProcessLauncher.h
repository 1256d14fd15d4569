#pragma once
// Child processes through posix_spawn, with a pipe as standard input.
#include "platform/ProcessLauncher.h"

namespace tr::linux_platform {

class PosixProcessLauncher : public ProcessLauncher {
public:
    // The child inherits the environment, the working directory, standard output and standard
    // error; every other descriptor is closed in it, and its signal mask and dispositions start
    // at the defaults.
    std::unique_ptr<ChildProcess> launch(const std::string& executable,
                                         const std::vector<std::string>& arguments) override;
};

} // namespace tr::linux_platform
