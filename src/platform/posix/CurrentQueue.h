#pragma once
#include "platform/SerialQueue.h"

namespace tr::linux_platform {
// Which queue the calling thread is running work for (nullptr when none).
const void*& currentQueueSlot();
// The sync() of the real queues: runs `task` on `queue` and waits, or runs it in place when
// called from the queue itself.
void runAndWait(SerialQueue& queue, Task task);
} // namespace tr::linux_platform
