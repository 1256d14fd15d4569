#include "menu/TRMenuController.h"

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "delivery/TRSensorController.h"
#include "platform/Workspace.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"
#include "settings/TRUserInfo.h"

namespace tr {

namespace {
constexpr const char* kProjectPrefix = "project:";
}

TRMenuController::TRMenuController(TRProjectController& projectController,
                                   TRSensorController& sensorController, TRUserInfo& userInfo,
                                   Workspace& workspace, TRNotificationCenter& notifications, Hooks hooks)
    : m_projectController(projectController), m_sensorController(sensorController), m_userInfo(userInfo),
      m_workspace(workspace), m_notifications(notifications), m_hooks(std::move(hooks)) {}

std::shared_ptr<TRMenuController> TRMenuController::create(TRProjectController& projectController,
                                                           TRSensorController& sensorController,
                                                           TRUserInfo& userInfo, Workspace& workspace,
                                                           TRNotificationCenter& notifications, Hooks hooks) {
    auto controller = std::make_shared<TRMenuController>(projectController, sensorController, userInfo,
                                                         workspace, notifications, std::move(hooks));
    controller->setCurrentActivity(nullptr);
    controller->m_reachableObserver = notifications.addObserver(
        kServerReachableNotification,
        [weak = std::weak_ptr<TRMenuController>(controller)](const TRNotification&) {
            if (auto self = weak.lock()) {
                self->serverUp();
            }
        });
    return controller;
}

TRMenuController::~TRMenuController() {
    if (m_reachableObserver) {
        m_notifications.removeObserver(*m_reachableObserver);
    }
}

void TRMenuController::setView(TRMenuView* view) {
    m_view = view;
    refresh();
}

// --- Server and project controller ---------------------------------------------------------------

void TRMenuController::serverUp() {
    m_projectController.addObserverForProjectRelatedEvents(shared_from_this());
    m_projectController.startUpdatingProjectList(kPollInterval);
}

void TRMenuController::projectControllerProjectListChanged(TRProjectController& controller,
                                                           const std::optional<ProjectList>&,
                                                           const std::optional<ProjectList>&) {
    setProjectList(controller.currentProjectList());
}

void TRMenuController::projectControllerActiveActivityChanged(TRProjectController&,
                                                              const std::shared_ptr<TRActivity>& activity) {
    setCurrentActivity(activity);
}

void TRMenuController::setCurrentActivity(std::shared_ptr<TRActivity> activity) {
    m_currentActivity = std::move(activity);
    refresh();
}

void TRMenuController::setProjectList(std::optional<ProjectList> projects) {
    if (projects) {
        m_projects = std::move(*projects);
    }
    refresh();
}

std::string TRMenuController::currentActivityTitle() const {
    if (!m_currentActivity) {
        return kNoActivityTitle;
    }
    return m_currentActivity->projectName().value_or("") + "/" + m_currentActivity->name().value_or("");
}

void TRMenuController::refresh() {
    using Item = TRMenuView::Item;
    auto action = [](std::string identifier, std::string title, bool enabled = true) {
        Item item;
        item.identifier = std::move(identifier);
        item.title = std::move(title);
        item.enabled = enabled;
        return item;
    };
    Item separator;
    separator.separator = true;

    std::vector<Item> items;
    items.push_back(action("currentActivity", currentActivityTitle(), false));
    items.push_back(action("stopRecording", "Stop Recording", m_currentActivity != nullptr));
    items.push_back(separator);
    Item projects = action("projects", "Projects");
    const std::shared_ptr<TRProject> currentProject =
        m_currentActivity ? m_currentActivity->project() : nullptr;
    for (std::size_t i = 0; i < m_projects.size(); ++i) {
        Item project = action(kProjectPrefix + std::to_string(i), m_projects[i]->name().value_or(""));
        project.checkable = true;
        // The very record the current activity refers to, not an equal one.
        project.checked = currentProject && m_projects[i] == currentProject;
        projects.submenu.push_back(std::move(project));
    }
    projects.enabled = !projects.submenu.empty();
    items.push_back(std::move(projects));
    items.push_back(action("recordNewActivity", "Record New Activity…"));
    items.push_back(separator);
    items.push_back(action("webApp", "Open Web App"));
    items.push_back(action("diary", "Write to Diary…"));
    Item privateMode = action("privateMode", "Private Mode");
    privateMode.checkable = true;
    privateMode.checked = m_privateMode == CheckState::On;
    items.push_back(std::move(privateMode));
    items.push_back(separator);
    items.push_back(action("preferences", "Preferences…"));
    items.push_back(action("quit", "Quit Tavrin X"));
    m_items = std::move(items);
    if (m_view) {
        m_view->setItems(m_items);
    }
}

// --- Actions -------------------------------------------------------------------------------------

void TRMenuController::itemChosen(const std::string& identifier) {
    if (identifier.starts_with(kProjectPrefix)) {
        const std::string number = identifier.substr(std::string(kProjectPrefix).size());
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
            number.size() < 10) {
            projectClicked(std::stoul(number));
        }
        return;
    }
    const std::pair<const char*, void (TRMenuController::*)()> actions[] = {
        {"stopRecording", &TRMenuController::stopRecordingActiveActivity},
        {"recordNewActivity", &TRMenuController::recordNewActivity},
        {"preferences", &TRMenuController::showPreferencePane},
        {"webApp", &TRMenuController::showWebApp},
        {"diary", &TRMenuController::writeToDiary},
        {"privateMode", &TRMenuController::togglePrivateMode},
        {"quit", &TRMenuController::quit},
    };
    for (const auto& [name, member] : actions) {
        if (identifier == name) {
            (this->*member)();
            return;
        }
    }
}

void TRMenuController::stopRecordingActiveActivity() {
    // Offered only while an activity is shown (the item is disabled otherwise).
    if (!m_currentActivity) {
        return;
    }
    m_projectController.stopRecordingCurrentActivity([] {}, [](TRError) {});
}

void TRMenuController::recordNewActivity() {
    if (m_hooks.showRecordActivityWindow) {
        m_hooks.showRecordActivityWindow(nullptr, nullptr);
    }
}

void TRMenuController::projectClicked(std::size_t index) {
    if (index >= m_projects.size()) {
        return;
    }
    if (m_hooks.showRecordActivityWindow) {
        m_hooks.showRecordActivityWindow(m_projects[index], nullptr);
    }
}

void TRMenuController::showPreferencePane() {
    if (m_hooks.showPreferences) {
        m_hooks.showPreferences();
    }
}

void TRMenuController::showWebApp() {
    if (std::optional<std::string> address = m_userInfo.serverAddress()) {
        m_workspace.openURL(*address);
    }
}

void TRMenuController::writeToDiary() {
    if (std::optional<std::string> address = m_userInfo.serverAddress()) {
        m_workspace.openURL(*address + "/?showobservations=1");
    }
}

void TRMenuController::setPrivateModeState(CheckState state) {
    m_privateMode = state;
    refresh();
}

void TRMenuController::togglePrivateMode() {
    switch (m_privateMode) {
    case CheckState::Off:
        m_privateMode = CheckState::On;
        m_sensorController.stopRecordingEvents(nullptr);
        break;
    case CheckState::On:
        m_privateMode = CheckState::Off;
        m_sensorController.startRecordingEvents();
        break;
    case CheckState::Mixed:
        TRLog("Other", kTRLogError, "The privateMode button is in mixed state?!");
        return;
    }
    refresh();
}

void TRMenuController::quit() {
    if (m_hooks.quit) {
        m_hooks.quit();
    }
}

} // namespace tr
