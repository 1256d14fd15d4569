// The shared instance lives in its own file, so that tests which build their own client over fakes
// do not pull in the shared settings store.
#include "core/TRLog.h"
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
        auto* made = new TRAPIClient(*platform.http, *platform.mainQueue, *platform.clock, notifications,
                                     TRUserInfo::sharedUserInfo());
        if (made->serverIsShared() && platform.secrets) {
            // The token is in the desktop's secret store, never in our settings; it is not logged.
            const SecretStore::Lookup found = platform.secrets->lookup(made->baseURL());
            if (!found.problem.empty()) {
                TRLog("API Client", kTRLogError, "No device token for the shared server: %@", found.problem);
            } else if (!found.secret) {
                TRLog("API Client", kTRLogError, "No device token is stored for the shared server %@",
                      made->baseURL());
            }
            made->setDeviceToken(found.secret);
        }
        return made;
    }();
    return *client;
}

} // namespace tr
