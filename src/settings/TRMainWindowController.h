#pragma once
// The preferences window: a toolbar of three buttons over three panes (settings, special
// applications, URL mappings). Loading its window creates the status item with the status menu
// and starts sensing, through the hook the application gives; so both happen at launch whether
// or not the window is ever shown. Closing the window only hides it: the controller and its panes
// live until the process ends, and the same window comes back.
//
// Threads: main thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "settings/TRMainWindowView.h"

namespace tr {

class TRNotificationCenter;
class TRSettingsViewController;
class TRSpecialApplicationsViewController;
class TRURLMappingViewController;
class TRUserInfo;
class ApplicationCatalog;
class LoginItem;

// What the panes work with.
struct TRPreferencesContext {
    TRUserInfo& userInfo;
    TRNotificationCenter& notifications;
    // The API client's view of the server it was started with.
    std::function<bool()> serverReachable;
    LoginItem& loginItem;
    ApplicationCatalog& applications;
};

class TRMainWindowController {
public:
    struct TabItem {
        const char* identifier;
        const char* toolbarItem;
        double width;
        double height;
    };
    // In the order the tab view holds them.
    static constexpr std::array<TabItem, 3> kTabItems{{
        {"SpecialApplicationsTabView", "SpecialApplications", 480, 272},
        {"SettingsTabView", "Settings", 448, 367},
        {"URLMappingsTabView", "URLMappings", 480, 314},
    }};

    // `createMenubarItemAndStartSensing` runs once, when the window is loaded: it creates the
    // status item with its menu and starts the sensor controller's sensors.
    TRMainWindowController(TRPreferencesContext context,
                           std::function<void()> createMenubarItemAndStartSensing);
    ~TRMainWindowController();

    // Creates the three panes (settings, special applications, URL mappings); their views attach
    // themselves later.
    TRSettingsViewController& settingsViewController() { return *m_settings; }
    TRSpecialApplicationsViewController& specialApplicationsViewController() {
        return *m_specialApplications;
    }
    TRURLMappingViewController& URLMappingViewController() { return *m_URLMappings; }

    // What loading the window sets up besides the window: runs the hook, once. The program calls
    // it at launch and builds the window's widgets only when the window is first shown, so a
    // window that is never opened costs no memory.
    void load();
    // The window was loaded (its panes are in its tab view): runs the hook unless load() did,
    // selects the settings pane at its size. Once only.
    void windowDidLoad(TRMainWindowView* view);
    bool isWindowLoaded() const { return m_view != nullptr; }

    // Toolbar actions: resize to the pane's content size, then show it.
    void settingsButtonPressed();
    void specialApplicationsButtonPressed();
    void URLMappingsButtonPressed();

    // Brings the window to the front (first start, the menu's preferences item, a second start).
    void showWindow();

    const std::string& selectedTabIdentifier() const { return m_selected; }

private:
    void select(const TabItem& item);

    TRPreferencesContext m_context;
    std::function<void()> m_loadHook;
    std::unique_ptr<TRSettingsViewController> m_settings;
    std::unique_ptr<TRSpecialApplicationsViewController> m_specialApplications;
    std::unique_ptr<TRURLMappingViewController> m_URLMappings;
    TRMainWindowView* m_view = nullptr;
    bool m_loaded = false;
    std::string m_selected;
};

} // namespace tr
