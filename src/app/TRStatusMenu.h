#pragma once
// The status menu as the program shows it: the menu controller over the shared project and sensor
// controllers, its "TRMenu" QMenu, and the tray icon that carries it. Choosing a project, or
// recording a new activity, opens a record-activity window.
//
// Threads: main thread only (the main queue runs there, on Qt's event loop).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TRNotificationCenter.h"
#include "core/TRPlatform.h"
#include "platform/Types.h"

class QTimer;
class QWidget;

namespace tr {

namespace qt_platform {
class QtStatusItem;
}
class TRActivity;
class TRMenuController;
class TRMenuQtView;
class TRProject;
class TRProjectController;
class TRSensorController;
class TRUserInfo;

class TRStatusMenu {
public:
    struct Hooks {
        // Asks the application to terminate (its quit sequence runs).
        std::function<void()> quit;
        // Shows the preferences window; empty: the record window stands in for it.
        std::function<void()> showPreferences;
        // Whether the server answers (the API client's flag); empty: taken as answering.
        std::function<bool()> serverReachable;
        // Anything else about the server for the tooltip ("another account's server"); may be empty.
        std::function<std::string()> serverNotice;
    };

    // The parts the menu drives; the program passes the shared instances.
    struct Parts {
        TRProjectController& projects;
        TRSensorController& sensors;
        TRUserInfo& userInfo;
    };

    // `withTray` false (no display): the menu exists and follows the server, but no tray icon is
    // made.
    TRStatusMenu(const TRPlatform& platform, Parts parts, Hooks hooks, bool withTray);
    ~TRStatusMenu();
    TRStatusMenu(const TRStatusMenu&) = delete;
    TRStatusMenu& operator=(const TRStatusMenu&) = delete;

    TRMenuController& controller() const { return *m_controller; }
    TRMenuQtView& view() const { return *m_view; }
    // Null without a tray.
    qt_platform::QtStatusItem* statusItem() const { return m_statusItem.get(); }

    // Opens a new record window for the project and activity (either may be null), in front.
    void showRecordActivityWindow(std::shared_ptr<TRProject> project, std::shared_ptr<TRActivity> activity);

    // Brings the tray's icon and tooltip and the menu's elapsed time up to date; runs on every
    // change of the menu, of the server's reachability, and every half minute.
    void updateStatus();

private:
    // Puts a new window beside the tray icon (when the tray tells where that is).
    void placeNearTray(QWidget& window) const;

    const TRPlatform& m_platform;
    TRProjectController& m_projects;
    std::unique_ptr<TRMenuQtView> m_view;
    std::shared_ptr<TRMenuController> m_controller;
    std::unique_ptr<qt_platform::QtStatusItem> m_statusItem;
    std::function<bool()> m_serverReachable;
    std::function<std::string()> m_serverNotice;
    // A server that never answered counts as not answering once it was asked for a while.
    TimePoint m_startedAt;
    bool m_reachabilityReported = false;
    std::vector<ObserverId> m_observers;
    std::unique_ptr<QTimer> m_tick;
};

} // namespace tr
