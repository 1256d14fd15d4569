#pragma once
// The settings pane: user name, device name and server address, the minimum idle time, the
// screenshot switch and quality, start at login, the server's status light, and import, export
// and reset of the settings. Every change goes to the store at once; there is no apply step.
//
// Threads: main thread only (the reachability notifications are posted there).
#include <functional>
#include <string>

#include "platform/Types.h"
#include "settings/TRSettingsView.h"

namespace tr {

class LoginItem;
class TRNotificationCenter;
class TRUserInfo;

class TRSettingsViewController {
public:
    using TextField = TRSettingsView::TextField;
    using ServerStatus = TRSettingsView::ServerStatus;

    static constexpr const char* kImportFailedMessage = "Could not load settings";
    static constexpr const char* kImportFailedInformative =
        "Settings could not be imported - the file might be corrupt.";
    static constexpr const char* kExportFailedMessage = "Could not save settings";
    static constexpr const char* kExportFailedInformative =
        "Settings could not be exported - you might not have permissions to write to %@!";
    static constexpr const char* kStartAtLoginFailedMessage = "Could not change start at login";

    // Registers for "ServerReachable" and "ServerUnreachable" for the controller's life.
    TRSettingsViewController(TRUserInfo& userInfo, TRNotificationCenter& notifications,
                             std::function<bool()> serverReachable, LoginItem& loginItem);
    ~TRSettingsViewController();
    TRSettingsViewController(const TRSettingsViewController&) = delete;
    TRSettingsViewController& operator=(const TRSettingsViewController&) = delete;

    // The view was loaded: remembers the store's server address as the one whose state is known,
    // then fills the controls. A null view detaches the view that goes away.
    void viewDidLoad(TRSettingsView* view);

    // --- Actions of the controls.
    // An edit committed (Return, or leaving the field). A server address that is no http:// or
    // https:// address with a host is not stored; the note under the field says why.
    void textFieldDidReturn(TextField field);
    // The server address field changed as the user typed: the note follows at once.
    void serverAddressEdited();
    void minimumIdleTimeSliderChanged(long long minutes);
    void screenshotQualitySliderChanged(long long level);
    void recordScreenshotsValueChanged(bool on);
    void startAtLoginValueChanged(bool on);
    void importSettingsButtonClicked();
    void exportSettingsButtonClicked();
    // Resets the settings after the user agreed.
    void resetToDefaultsButtonClicked();

    // The desktop takes no screenshots for the program: from now on the switch shows them off and
    // cannot be turned on. The stored choice stays as it is, for a start where they work.
    void screenshotsRefusedByDesktop();

    void updateUI();
    void updateServerStatusImage();
    void updateServerAddressNote();

    const std::string& knownServerReachabilityURL() const { return m_knownServerReachabilityURL; }

private:
    TRUserInfo& m_userInfo;
    TRNotificationCenter& m_notifications;
    std::function<bool()> m_serverReachable;
    LoginItem& m_loginItem;
    TRSettingsView* m_view = nullptr;
    std::string m_knownServerReachabilityURL;
    ObserverId m_reachableObserver = 0;
    ObserverId m_unreachableObserver = 0;
    bool m_screenshotsRefused = false;
};

} // namespace tr
