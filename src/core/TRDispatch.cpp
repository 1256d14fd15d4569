#include "core/TRDispatch.h"

namespace tr {

void TR_dispatch_sync_reentrant(SerialQueue& queue, Task work) {
    if (queue.isCurrent()) {
        work();
    } else {
        queue.sync(std::move(work));
    }
}

void TR_dispatch_async_reentrant(SerialQueue& queue, Task work) {
    if (queue.isCurrent()) {
        work();
    } else {
        queue.async(std::move(work));
    }
}

} // namespace tr
