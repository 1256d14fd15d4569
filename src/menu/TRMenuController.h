#pragma once
// Drives the status menu: the activity being recorded, the projects (choosing one opens the
// record window for it), stop recording, record a new activity, preferences, the server's web
// app and diary, private mode (pauses and resumes both sensors) and quit. It knows nothing of the
// server until "ServerReachable"; from then on it observes the project controller, which it asks
// to poll every 3 seconds.
//
// Threads: everything runs on the main queue (menu actions, the notification, the project
// controller's callbacks).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu/TRMenuView.h"
#include "projects/TRProjectController.h"

namespace tr {

class TRNotificationCenter;
class TRSensorController;
class TRUserInfo;
class Workspace;

class TRMenuController : public TRProjectControllerEventObserver,
                         public std::enable_shared_from_this<TRMenuController> {
public:
    static constexpr const char* kNoActivityTitle = "No active project/activity.";
    static constexpr double kPollInterval = 3.0;

    enum class CheckState { Off, On, Mixed };

    // What the menu hands to the rest of the application.
    struct Hooks {
        // Makes a new record window for the project and activity (either may be null), brings the
        // application to the front and shows it.
        std::function<void(std::shared_ptr<TRProject>, std::shared_ptr<TRActivity>)> showRecordActivityWindow;
        // Brings the application to the front and shows the preferences window.
        std::function<void()> showPreferences;
        // Asks the application to terminate (its quit sequence runs).
        std::function<void()> quit;
    };

    // Starts with no current activity and observes "ServerReachable" on `notifications`.
    static std::shared_ptr<TRMenuController> create(TRProjectController& projectController,
                                                    TRSensorController& sensorController,
                                                    TRUserInfo& userInfo, Workspace& workspace,
                                                    TRNotificationCenter& notifications, Hooks hooks);
    ~TRMenuController() override;

    // Attaches the menu on screen (not owned; nullptr detaches it) and shows the current items.
    void setView(TRMenuView* view);
    // The items as they are now.
    const std::vector<TRMenuView::Item>& items() const { return m_items; }

    // Handler of "ServerReachable": registers with the project controller (once) and asks it to
    // poll every 3 seconds.
    void serverUp();

    // TRProjectControllerEventObserver
    void projectControllerProjectListChanged(TRProjectController& controller,
                                             const std::optional<ProjectList>& added,
                                             const std::optional<ProjectList>& deleted) override;
    void projectControllerActiveActivityChanged(TRProjectController& controller,
                                                const std::shared_ptr<TRActivity>& activity) override;

    void setCurrentActivity(std::shared_ptr<TRActivity> activity);
    // Nothing leaves the projects submenu as it is.
    void setProjectList(std::optional<ProjectList> projects);

    // --- Actions. itemChosen dispatches an item's identifier to them; unknown ones do nothing.
    void itemChosen(const std::string& identifier);
    void stopRecordingActiveActivity();
    void recordNewActivity();
    void projectClicked(std::size_t index);
    void showPreferencePane();
    void showWebApp();
    void writeToDiary();
    void togglePrivateMode();
    void quit();

    CheckState privateModeState() const { return m_privateMode; }
    // The private-mode item's state as the menu's layout defines it at start.
    void setPrivateModeState(CheckState state);
    const std::shared_ptr<TRActivity>& currentActivity() const { return m_currentActivity; }

    TRMenuController(TRProjectController& projectController, TRSensorController& sensorController,
                     TRUserInfo& userInfo, Workspace& workspace, TRNotificationCenter& notifications,
                     Hooks hooks);

private:
    std::string currentActivityTitle() const;
    // Rebuilds the item descriptions from the state and hands them to the view.
    void refresh();

    TRProjectController& m_projectController;
    TRSensorController& m_sensorController;
    TRUserInfo& m_userInfo;
    Workspace& m_workspace;
    TRNotificationCenter& m_notifications;
    Hooks m_hooks;
    TRMenuView* m_view = nullptr;
    std::optional<ObserverId> m_reachableObserver;

    std::shared_ptr<TRActivity> m_currentActivity;
    // The projects of the submenu; none until a list was reported.
    ProjectList m_projects;
    CheckState m_privateMode = CheckState::Off;
    std::vector<TRMenuView::Item> m_items;
};

} // namespace tr
