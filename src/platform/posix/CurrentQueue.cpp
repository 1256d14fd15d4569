#include "platform/posix/CurrentQueue.h"

#include <future>

namespace tr::linux_platform {

const void*& currentQueueSlot() {
    thread_local const void* current = nullptr;
    return current;
}

void runAndWait(SerialQueue& queue, Task task) {
    if (queue.isCurrent()) {
        // A plain serial queue would deadlock here; run it in place instead.
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    queue.async([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

} // namespace tr::linux_platform
