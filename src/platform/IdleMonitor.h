#pragma once
#include <cstdint>
#include <optional>

#include "platform/Types.h"

namespace tr {

// User input: how long the user has been away, and a monitor for the moment they come back.
class IdleMonitor {
public:
    virtual ~IdleMonitor() = default;
    // Whole seconds since the last keyboard or mouse input, or -1 when it cannot be read.
    virtual std::int64_t systemIdleTime() = 0;
    // Installs a global monitor for key presses and mouse motion in any application; `handler`
    // runs on the main queue for each such input. Nothing when it cannot be installed.
    virtual std::optional<ObserverId> addGlobalInputMonitor(Task handler) = 0;
    virtual void removeMonitor(ObserverId id) = 0;
};

} // namespace tr
