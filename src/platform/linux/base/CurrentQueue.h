#pragma once
// Which queue the calling thread is running work for (nullptr when none).
namespace tr::linux_platform {
const void*& currentQueueSlot();
} // namespace tr::linux_platform
