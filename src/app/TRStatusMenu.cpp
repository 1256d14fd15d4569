#include "app/TRStatusMenu.h"

#include <QMenu>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "core/TRNotificationNames.h"
#include "records/TRActivity.h"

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
    m_serverReachable = std::move(hooks.serverReachable);
    m_serverNotice = std::move(hooks.serverNotice);
    m_startedAt = platform.clock->now();
    for (const char* name : {kServerReachableNotification, kServerUnreachableNotification}) {
        m_observers.push_back(platform.notifications->addObserver(name, [this](const TRNotification&) {
            m_reachabilityReported = true;
            updateStatus();
        }));
    }
    m_view->setChangedHandler([this] { updateStatus(); });
    m_tick = std::make_unique<QTimer>();
    m_tick->setInterval(std::chrono::seconds(30));
    QObject::connect(m_tick.get(), &QTimer::timeout, [this] { updateStatus(); });
    m_tick->start();
    // The menu opened shows the time of this moment.
    QObject::connect(m_view->menu(), &QMenu::aboutToShow, [this] { updateStatus(); });
    updateStatus();
}

void TRStatusMenu::placeNearTray(QWidget& window) const {
    QRect icon = m_statusItem ? m_statusItem->trayIcon()->geometry() : QRect();
    if (!icon.isValid() && m_statusItem) {
        // A StatusNotifierItem host does not say where the icon is; the menu was just chosen
        // from it, under the pointer.
        icon = QRect(QCursor::pos(), QSize(1, 1));
    }
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen) {
        return; // the window manager places it
    }
    // Below the icon of a top panel, above that of a bottom one, kept on the screen.
    const QRect area = screen->availableGeometry();
    window.adjustSize();
    const QSize size = window.frameSize().expandedTo(window.size());
    constexpr int kGap = 6;
    int y = icon.bottom() + kGap;
    if (y + size.height() > area.bottom()) {
        y = icon.top() - kGap - size.height();
    }
    const int x = std::clamp(icon.center().x() - size.width() / 2, area.left(),
                             std::max(area.left(), area.right() - size.width()));
    window.move(x, std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height())));
}

void TRStatusMenu::updateStatus() {
    qt_platform::QtStatusItem::State state;
    const TimePoint now = m_platform.clock->now();
    if (const auto& activity = m_controller->currentActivity()) {
        state.activity = QString::fromStdString(activity->projectName().value_or("") + "/" +
                                                activity->name().value_or(""));
        if (activity->startDate() && *activity->startDate() <= now) {
            state.elapsedSeconds =
                std::chrono::duration_cast<std::chrono::seconds>(now - *activity->startDate()).count();
        }
    }
    state.privateMode = m_controller->privateModeState() == TRMenuController::CheckState::On;
    // Until the first answer or failure is reported, a few seconds' grace: no warning at start.
    const bool asked = m_reachabilityReported || now - m_startedAt > std::chrono::seconds(15);
    state.serverUnreachable = m_serverReachable && asked && !m_serverReachable();
    if (m_serverNotice) {
        state.serverNotice = QString::fromStdString(m_serverNotice());
    } else if (m_statusItem) {
        // A notice given to the tray itself (setNotice) stays until it is replaced.
        state.serverNotice = m_statusItem->state().serverNotice;
    }
    m_view->setCurrentActivityDetail(state.elapsedSeconds >= 0
                                         ? qt_platform::QtStatusItem::elapsedText(state.elapsedSeconds)
                                         : QString());
    if (m_statusItem) {
        m_statusItem->setState(state);
    }
}

TRStatusMenu::~TRStatusMenu() {
    m_tick.reset();
    m_view->setChangedHandler(nullptr);
    for (auto id : m_observers) {
        m_platform.notifications->removeObserver(id);
    }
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
    auto* window = new TRRecordActivityWindow(std::move(controller));
    placeNearTray(*window);
    window->present();
}

} // namespace tr
