#include "settings/TRMainWindowController.h"

#include "settings/TRSettingsViewController.h"
#include "settings/TRSpecialApplicationsViewController.h"
#include "settings/TRURLMappingViewController.h"

namespace tr {

TRMainWindowController::TRMainWindowController(TRPreferencesContext context,
                                               std::function<void()> createMenubarItemAndStartSensing)
    : m_context(std::move(context)), m_loadHook(std::move(createMenubarItemAndStartSensing)) {
    m_settings = std::make_unique<TRSettingsViewController>(m_context.userInfo, m_context.notifications,
                                                            m_context.serverReachable, m_context.loginItem);
    m_specialApplications = std::make_unique<TRSpecialApplicationsViewController>(
        m_context.userInfo, m_context.notifications, m_context.applications);
    m_URLMappings = std::make_unique<TRURLMappingViewController>(m_context.userInfo, m_context.notifications);
}

TRMainWindowController::~TRMainWindowController() = default;

void TRMainWindowController::load() {
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    if (m_loadHook) {
        m_loadHook();
    }
}

void TRMainWindowController::windowDidLoad(TRMainWindowView* view) {
    if (m_view || !view) {
        return;
    }
    m_view = view;
    load();
    m_view->setSelectedToolbarItem("Settings");
    settingsButtonPressed();
}

void TRMainWindowController::select(const TabItem& item) {
    if (!m_view) {
        return;
    }
    m_view->resizeWindowToSize(item.width, item.height);
    m_view->selectTabViewItem(item.identifier);
    m_view->setSelectedToolbarItem(item.toolbarItem);
    m_selected = item.identifier;
}

void TRMainWindowController::specialApplicationsButtonPressed() {
    select(kTabItems[0]);
}

void TRMainWindowController::settingsButtonPressed() {
    select(kTabItems[1]);
}

void TRMainWindowController::URLMappingsButtonPressed() {
    select(kTabItems[2]);
}

void TRMainWindowController::showWindow() {
    if (m_view) {
        m_view->present();
    }
}

} // namespace tr
