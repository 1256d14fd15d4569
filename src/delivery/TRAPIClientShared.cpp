// The shared instance lives in its own file, so that tests which build their own client over fakes
// do not pull in the shared settings store.
#include "core/TRNotificationCenter.h"
#include "core/TRPlatform.h"
#include "delivery/TRAPIClient.h"
#include "settings/TRUserInfo.h"

namespace tr {

TRAPIClient& TRAPIClient::sharedClient() {
    // Created once, also under concurrent first calls, and kept until the process ends.
    static TRAPIClient* client = [] {
        const TRPlatform& platform = TRPlatform::current();
        TRNotificationCenter& notifications =
            platform.notifications ? *platform.notifications : TRNotificationCenter::defaultCenter();
        return new TRAPIClient(*platform.http, *platform.mainQueue, *platform.clock, notifications,
                               TRUserInfo::sharedUserInfo());
    }();
    return *client;
}

} // namespace tr
