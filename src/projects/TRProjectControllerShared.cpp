// The shared instance lives in its own file, so that tests which build their own controller over
// fakes do not pull in the shared API client and settings store.
#include "core/TRPlatform.h"
#include "delivery/TRAPIClient.h"
#include "projects/TRProjectController.h"

namespace tr {

TRProjectController& TRProjectController::sharedProjectController() {
    // Created once, also under concurrent first calls, and kept until the process ends.
    static TRProjectController* controller = [] {
        const TRPlatform& platform = TRPlatform::current();
        return new TRProjectController(TRAPIClient::sharedClient(), *platform.mainQueue, *platform.queues);
    }();
    return *controller;
}

} // namespace tr
