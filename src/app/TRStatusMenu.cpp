#include "app/TRStatusMenu.h"

#include <QMenu>

#include "menu/TRMenuController.h"
#include "menu/ui/TRMenuQtView.h"
#include "platform/qt/QtStatusItem.h"
#include "projects/TRRecordActivityWindowController.h"
#include "projects/ui/TRRecordActivityWindow.h"

namespace tr {

TRStatusMenu::TRStatusMenu(const TRPlatform& platform, Parts parts, Hooks hooks, bool withTray)
    : m_platform(platform), m_projects(parts.projects) {
    // The view reports choices to the controller, which is made after it: a weak link, so that a
    // choice arriving while the menu is torn down goes nowhere.
    auto controllerSlot = std::make_shared<std::weak_ptr<TRMenuController>>();
    m_view = std::make_unique<TRMenuQtView>([controllerSlot](const std::string& identifier) {
        if (auto controller = controllerSlot->lock()) {
            controller->itemChosen(identifier);
        }
    });

    TRMenuController::Hooks menuHooks;
    menuHooks.showRecordActivityWindow = [this](std::shared_ptr<TRProject> project,
                                                std::shared_ptr<TRActivity> activity) {
        showRecordActivityWindow(std::move(project), std::move(activity));
    };
    menuHooks.showPreferences = hooks.showPreferences ? hooks.showPreferences : [this] {
        showRecordActivityWindow(nullptr, nullptr);
    };
    menuHooks.quit = std::move(hooks.quit);
    m_controller =
        TRMenuController::create(parts.projects, parts.sensors, parts.userInfo, *platform.workspace,
                                 *platform.notifications, std::move(menuHooks));
    *controllerSlot = m_controller;
    m_controller->setView(m_view.get());

    if (withTray) {
        m_statusItem = std::make_unique<qt_platform::QtStatusItem>(m_view->menu());
    }
}

TRStatusMenu::~TRStatusMenu() {
    m_statusItem.reset();
    if (m_controller) {
        m_controller->setView(nullptr);
    }
}

void TRStatusMenu::showRecordActivityWindow(std::shared_ptr<TRProject> project,
                                            std::shared_ptr<TRActivity> activity) {
    auto controller =
        TRRecordActivityWindowController::create(m_projects, *m_platform.defaults, *m_platform.mainQueue,
                                                 *m_platform.clock, std::move(project), std::move(activity));
    // The window deletes itself once closed.
    (new TRRecordActivityWindow(std::move(controller)))->present();
}

} // namespace tr
