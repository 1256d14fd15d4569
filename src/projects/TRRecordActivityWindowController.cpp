#include "projects/TRRecordActivityWindowController.h"

#include <unicode/unistr.h>

#include "core/TRLog.h"
#include "core/TRQueueChecker.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"

namespace tr {

namespace {

constexpr const char* kDomain = "User Interface";

// Whether `name` starts with `prefix`, compared with Unicode case folding.
bool startsWithIgnoringCase(const std::string& name, const std::string& prefix) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(name).foldCase();
    return folded.startsWith(icu::UnicodeString::fromUTF8(prefix).foldCase());
}

} // namespace

TRRecordActivityWindowController::TRRecordActivityWindowController(TRProjectController& projectController,
                                                                   UserDefaults& defaults,
                                                                   MainQueue& mainQueue, Clock& clock)
    : m_projectController(projectController), m_defaults(defaults), m_mainQueue(mainQueue), m_clock(clock) {}

std::shared_ptr<TRRecordActivityWindowController> TRRecordActivityWindowController::create(
    TRProjectController& projectController, UserDefaults& defaults, MainQueue& mainQueue, Clock& clock,
    std::shared_ptr<TRProject> project, std::shared_ptr<TRActivity> activity) {
    auto controller =
        std::make_shared<TRRecordActivityWindowController>(projectController, defaults, mainQueue, clock);
    controller->setActivity(std::move(activity));
    controller->setProject(std::move(project));
    projectController.addObserverForProjectRelatedEvents(controller);
    controller->m_projects = projectController.currentProjectList();
    return controller;
}

void TRRecordActivityWindowController::windowDidLoad(TRRecordActivityWindowView* view) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    m_view = view;
    if (!m_view) {
        return;
    }
    if (m_project) {
        m_view->setFieldText(Field::Project, m_project->name().value_or(""));
    }
    if (m_activity) {
        m_view->setFieldText(Field::Activity, m_activity->name().value_or(""));
    }
    updateColorWell();
    updateRecordButtonState();
    for (InfoRow row : {InfoRow::NewProject, InfoRow::NewActivity, InfoRow::ColorAlreadyInUse,
                        InfoRow::AlreadyRecordingThisActivity}) {
        m_view->setInfoRowVisible(row, false, false);
    }
}

void TRRecordActivityWindowController::windowWillClose() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_closed) {
        return;
    }
    m_closed = true;
    // A closed window no longer listens: the project controller lets go of it.
    m_projectController.removeObserverForProjectRelatedEvents(shared_from_this());
}

void TRRecordActivityWindowController::close() {
    windowWillClose();
    if (m_view) {
        m_view->close();
    }
}

// --- Lists ---------------------------------------------------------------------------------------

const std::vector<std::shared_ptr<TRActivity>>*
TRRecordActivityWindowController::chosenProjectActivities() const {
    return m_project && m_project->activities() ? &*m_project->activities() : nullptr;
}

std::size_t TRRecordActivityWindowController::numberOfItems(Field field) const {
    if (field == Field::Project) {
        return m_projects.size();
    }
    const auto* activities = chosenProjectActivities();
    return activities ? activities->size() : 0;
}

std::optional<std::string> TRRecordActivityWindowController::itemText(Field field, std::size_t index) const {
    if (field == Field::Project) {
        return index < m_projects.size() ? m_projects[index]->name() : std::nullopt;
    }
    const auto* activities = chosenProjectActivities();
    return activities && index < activities->size() ? (*activities)[index]->name() : std::nullopt;
}

std::optional<std::string> TRRecordActivityWindowController::completedString(Field field,
                                                                             const std::string& text) const {
    if (text.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < numberOfItems(field); ++i) {
        std::optional<std::string> name = itemText(field, i);
        if (name && startsWithIgnoringCase(*name, text)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t>
TRRecordActivityWindowController::indexOfItemWithStringValue(Field field, const std::string& text) const {
    if (text.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < numberOfItems(field); ++i) {
        std::optional<std::string> name = itemText(field, i);
        if (name && (field == Field::Project ? *name == text : name->starts_with(text))) {
            return i;
        }
    }
    return std::nullopt;
}

// --- Edits and picks -----------------------------------------------------------------------------

void TRRecordActivityWindowController::controlTextDidChange(Field field) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    std::optional<std::string> completed = completedString(field, text(field));
    std::optional<std::size_t> index;
    if (completed) {
        index = indexOfItemWithStringValue(field, *completed);
    }
    const std::size_t at = index.value_or(0);
    if (field == Field::Project) {
        setProject(index ? m_projects.at(at) : nullptr);
    } else {
        const auto* activities = chosenProjectActivities();
        setActivity(index && activities ? activities->at(at) : nullptr);
    }
    updateRecordButtonState();
}

void TRRecordActivityWindowController::comboBoxSelectionDidChange(Field field,
                                                                  std::optional<std::size_t> index) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (!index || *index >= numberOfItems(field)) {
        return;
    }
    if (field == Field::Project) {
        setProject(m_projects[*index]);
        if (m_view) {
            m_view->reloadFieldList(Field::Activity);
        }
    } else {
        setActivity((*chosenProjectActivities())[*index]);
    }
    updateRecordButtonState();
}

std::string TRRecordActivityWindowController::text(Field field) const {
    return m_view ? m_view->fieldText(field) : std::string();
}

bool TRRecordActivityWindowController::willCreateProject() const {
    return !m_project && !text(Field::Project).empty();
}

void TRRecordActivityWindowController::setProject(std::shared_ptr<TRProject> project) {
    m_project = std::move(project);
    updateColorWell();
    showInfoRow(InfoRow::NewProject, willCreateProject());
    colorWellDidPickColor();
}

void TRRecordActivityWindowController::setActivity(std::shared_ptr<TRActivity> activity) {
    m_activity = std::move(activity);
    showInfoRow(InfoRow::NewActivity, !m_activity && !text(Field::Activity).empty());
}

void TRRecordActivityWindowController::showInfoRow(InfoRow row, bool visible) {
    if (m_view) {
        m_view->setInfoRowVisible(row, visible, true);
    }
}

// --- Colour and button ---------------------------------------------------------------------------

void TRRecordActivityWindowController::updateColorWell() {
    if (!m_view) {
        return;
    }
    if (m_project && m_project->color()) {
        m_view->setColorWellColor(TRUtils::colorFromHexString(m_project->color()));
    }
    bool enabled = willCreateProject();
    m_view->setColorWellEnabled(enabled);
    if (!enabled) {
        m_view->closeColorPanel();
    }
}

void TRRecordActivityWindowController::colorWellDidPickColor() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (!m_view) {
        return;
    }
    bool inUse = false;
    if (willCreateProject()) {
        const TRUtils::RGBColor well = m_view->colorWellColor();
        for (const auto& project : m_projects) {
            if (project->color() && TRUtils::colorFromHexString(project->color()) == well) {
                inUse = true;
                break;
            }
        }
    }
    showInfoRow(InfoRow::ColorAlreadyInUse, inUse);
}

void TRRecordActivityWindowController::updateRecordButtonState() {
    std::shared_ptr<TRActivity> current = m_projectController.currentlyRecordingActivity();
    const std::string activityText = text(Field::Activity);
    const bool alreadyRecording = m_project && current && current->project() == m_project &&
                                  current->name() && *current->name() == activityText;
    showInfoRow(InfoRow::AlreadyRecordingThisActivity, alreadyRecording);
    const bool possible = !alreadyRecording && ((!text(Field::Project).empty() && !activityText.empty()) ||
                                                (m_project && m_activity));
    if (possible) {
        m_recordButtonTag = kRecordTag;
    } else if (alreadyRecording) {
        m_recordButtonTag = kStopTag;
    } else {
        m_recordButtonTag = kRecordTag;
    }
    if (m_view) {
        m_view->setRecordButton(m_recordButtonTag == kStopTag ? "Stop" : "Record", m_recordButtonTag,
                                possible || alreadyRecording);
    }
}

// --- Recording -----------------------------------------------------------------------------------

void TRRecordActivityWindowController::recordButtonClicked() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_recordButtonTag == kRecordTag) {
        if (m_projectController.currentlyRecordingActivity() &&
            !m_defaults.boolForKey(kAlreadyRecordingActivityWarningKey).value_or(false)) {
            showAlreadyRecordingWarning();
        } else {
            startRecordingActivity();
        }
    } else if (m_recordButtonTag == kStopTag) {
        m_projectController.stopRecordingCurrentActivity([] {}, [](TRError) {});
        close();
    }
}

void TRRecordActivityWindowController::showAlreadyRecordingWarning() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (!m_view) {
        return;
    }
    std::shared_ptr<TRActivity> current = m_projectController.currentlyRecordingActivity();
    TRRecordActivityWindowView::Alert alert;
    alert.messageText =
        TRLogFormat("Another activity (\"%@\") is already recording!",
                    {current && current->name() ? TRLogArg(*current->name()) : TRLogArg("(null)")});
    alert.defaultButton = "Continue";
    alert.alternateButton = "Cancel";
    alert.informativeText = "Click 'Continue' to stop the current activity and start recording the new one.";
    alert.showsSuppressionButton = true;
    TRRecordActivityWindowView::AlertAnswer answer = m_view->runAlert(alert);
    if (answer.suppressionButtonChecked) {
        m_defaults.setObject(kAlreadyRecordingActivityWarningKey, true);
    }
    if (answer.defaultButtonPressed) {
        startRecordingActivity();
    }
}

std::shared_ptr<TRActivity>
TRRecordActivityWindowController::activityForProject(const std::shared_ptr<TRProject>& project) const {
    auto activity = std::make_shared<TRActivity>();
    activity->setName(text(Field::Activity));
    activity->setStartDate(m_clock.now());
    activity->setActivityID(std::string());
    activity->setProject(project);
    activity->setProjectName(project->name());
    return activity;
}

void TRRecordActivityWindowController::startRecordingActivity() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (!m_project) {
        if (m_activity) {
            TRLog(kDomain, kTRLogError, "Project == nil, but activity != nil! Abort send.");
            return;
        }
        std::optional<std::string> color =
            TRUtils::hexStringFromColor(m_view ? m_view->colorWellColor() : TRUtils::RGBColor{});
        if (!color) {
            // A colour outside the RGB range has no text form: nothing is sent, the window stays.
            TRLog(kDomain, kTRLogError, "The chosen colour has no colour text! Abort send.");
            return;
        }
        auto project = std::make_shared<TRProject>();
        project->setName(text(Field::Project));
        project->setColor(*color);
        std::shared_ptr<TRActivity> activity = activityForProject(project);
        TRProjectController& projectController = m_projectController;
        projectController.createProject(
            project, [&projectController, activity] { projectController.startRecordingActivity(activity); },
            [](TRError) {});
    } else {
        m_projectController.startRecordingActivity(activityForProject(m_project));
    }
    close();
}

// --- Observer ------------------------------------------------------------------------------------

void TRRecordActivityWindowController::projectControllerProjectListChanged(
    TRProjectController&, const std::optional<ProjectList>&, const std::optional<ProjectList>&) {
    m_mainQueue.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        TR_DCHECK_ON_QUEUE(self->m_mainQueue);
        self->m_projects = self->m_projectController.currentProjectList();
        if (self->m_view) {
            self->m_view->reloadFieldList(Field::Project);
            self->m_view->reloadFieldList(Field::Activity);
        }
    });
}

} // namespace tr
