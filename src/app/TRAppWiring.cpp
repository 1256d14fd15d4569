#include "app/TRAppWiring.h"

#include <memory>
#include <utility>

#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "sensing/TRFocusSensor.h"
#include "sensing/TRIdleSensor.h"

namespace tr {

namespace {

// The shared API client as the sensor controller's sender, made on the first event sent rather
// than when the controller's setup is registered.
class SharedClientSender final : public TREventSender {
public:
    void sendEvent(std::shared_ptr<const TREvent> event,
                   std::function<void(std::optional<TRError>)> finished) override {
        TRAPIClient::sharedClient().sendEvent(std::move(event), std::move(finished));
    }
};

} // namespace

void TR_createStatusMenuAndStartSensing(const std::function<void()>& createStatusMenu) {
    if (createStatusMenu) {
        createStatusMenu();
    }
    TRSensorController::sharedSensorController().startRecordingEvents();
}

TRAppComponents TR_makeAppComponents(const TRPlatform& platform, std::string journalDirectory,
                                     std::function<void()> createStatusMenu) {
    static SharedClientSender sender;
    TRSensorController::registerSharedSetup({
        .makeFocusSensor =
            [&platform](TRSensorController& controller) {
                auto sensor = std::make_unique<TRFocusSensor>(&controller, platform);
                sensor->setFocusDelegate(&controller);
                return sensor;
            },
        .makeIdleSensor =
            [&platform](TRSensorController& controller, double minimumIdleTime) {
                auto sensor = std::make_unique<TRIdleSensor>(&controller, platform);
                sensor->setMinimumIdleTime(minimumIdleTime);
                return sensor;
            },
        .sender = &sender,
        .journalDirectory = std::move(journalDirectory),
    });

    TRAppComponents components;
    // Without a window (the program attaches its preferences window over this), loading the main
    // window comes down to what the window's load sets up besides itself.
    components.loadMainWindow = [createStatusMenu = std::move(createStatusMenu)] {
        TR_createStatusMenuAndStartSensing(createStatusMenu);
    };
    components.startCheckingForServerReachability = [] {
        TRAPIClient::sharedClient().startCheckingForServerReachability();
    };
    components.serverReachable = [] { return TRAPIClient::sharedClient().serverReachable(); };
    components.setWaitForReachability = [](bool wait) {
        TRSensorController::sharedSensorController().setWaitForReachability(wait);
    };
    components.stopRecordingEvents = [](std::function<void(bool)> finished) {
        TRSensorController::sharedSensorController().stopRecordingEvents(std::move(finished));
    };
    components.stopSending = [] { return TRSensorController::sharedSensorController().stopSending(); };
    return components;
}

} // namespace tr
