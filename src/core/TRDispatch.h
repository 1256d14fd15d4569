#pragma once
#include "platform/SerialQueue.h"

namespace tr {

// Runs `work` at once when the caller already runs as work of `queue`; otherwise submits it to
// `queue` and waits until it has run.
void TR_dispatch_sync_reentrant(SerialQueue& queue, Task work);

// Runs `work` at once (and returns after it) when the caller already runs as work of `queue`;
// otherwise submits it to `queue` and returns without waiting.
void TR_dispatch_async_reentrant(SerialQueue& queue, Task work);

} // namespace tr
