#pragma once
// Handlers registered under ids and called on one thread while other threads may add or remove
// them: what the idle monitors keep for their input handlers.
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Types.h"

namespace tr::linux_platform {

using Handlers = std::map<ObserverId, std::shared_ptr<Task>>;

// Calls `taken` (copied from `handlers` under `mutex`) in order without holding the lock; a handler
// may remove itself or another one, and one removed by then is not called.
inline void callHandlers(std::mutex& mutex, const Handlers& handlers,
                         const std::vector<std::pair<ObserverId, std::shared_ptr<Task>>>& taken) {
    for (const auto& [id, handler] : taken) {
        {
            std::lock_guard lock(mutex);
            if (!handlers.count(id)) {
                continue;
            }
        }
        (*handler)();
    }
}

} // namespace tr::linux_platform
