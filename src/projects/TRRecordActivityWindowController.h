#pragma once
// Drives the record-activity window: the user names a project and an activity (picked or typed),
// sees before anything is sent whether a project or an activity will be created, whether the new
// project's colour is already used and whether this activity is being recorded already, and
// starts (or, for the running activity, stops) the recording through the project controller.
//
// Threads: everything runs on the main queue. The project controller holds the controller as an
// observer from creation until the window closes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "projects/TRProjectController.h"
#include "projects/TRRecordActivityWindowView.h"

namespace tr {

class TRRecordActivityWindowController
    : public TRProjectControllerEventObserver,
      public std::enable_shared_from_this<TRRecordActivityWindowController> {
public:
    using Field = TRRecordActivityWindowView::Field;
    using InfoRow = TRRecordActivityWindowView::InfoRow;

    static constexpr const char* kAlreadyRecordingActivityWarningKey = "alreadyRecordingActivityWarning";
    static constexpr int kRecordTag = 1;
    static constexpr int kStopTag = 2;

    // Chooses the given project and activity and registers with the project controller.
    static std::shared_ptr<TRRecordActivityWindowController>
    create(TRProjectController& projectController, UserDefaults& defaults, MainQueue& mainQueue, Clock& clock,
           std::shared_ptr<TRProject> project, std::shared_ptr<TRActivity> activity);

    // Attaches the window (not owned; it must outlive the controller's use of it or be detached
    // with nullptr), then fills it (fields, colour well, button, hidden rows).
    void windowDidLoad(TRRecordActivityWindowView* view);
    // The window was closed by the user: unregisters from the project controller.
    void windowWillClose();

    // --- The fields' lists.
    std::size_t numberOfItems(Field field) const;
    std::optional<std::string> itemText(Field field, std::size_t index) const;
    // The name of the first item whose name starts with `text`, letter case aside; nothing for an
    // empty text.
    std::optional<std::string> completedString(Field field, const std::string& text) const;
    // Project field: the first project named exactly `text`; activity field: the first activity
    // whose name starts with `text`. Nothing when none is found or `text` is empty.
    std::optional<std::size_t> indexOfItemWithStringValue(Field field, const std::string& text) const;

    // --- What the window reports.
    void controlTextDidChange(Field field);
    // An item was picked from the list; an index outside the list (or none) changes nothing.
    void comboBoxSelectionDidChange(Field field, std::optional<std::size_t> index);
    void colorWellDidPickColor();
    void recordButtonClicked();

    // --- Actions.
    void startRecordingActivity();
    void showAlreadyRecordingWarning();

    // TRProjectControllerEventObserver
    void projectControllerProjectListChanged(TRProjectController& controller,
                                             const std::optional<ProjectList>& added,
                                             const std::optional<ProjectList>& deleted) override;

    const std::shared_ptr<TRProject>& project() const { return m_project; }
    const std::shared_ptr<TRActivity>& activity() const { return m_activity; }
    const ProjectList& projects() const { return m_projects; }
    int recordButtonTag() const { return m_recordButtonTag; }
    bool isClosed() const { return m_closed; }

    TRRecordActivityWindowController(TRProjectController& projectController, UserDefaults& defaults,
                                     MainQueue& mainQueue, Clock& clock);

private:
    void setProject(std::shared_ptr<TRProject> project);
    void setActivity(std::shared_ptr<TRActivity> activity);
    void updateColorWell();
    void updateRecordButtonState();
    void showInfoRow(InfoRow row, bool visible);
    std::shared_ptr<TRActivity> activityForProject(const std::shared_ptr<TRProject>& project) const;
    std::string text(Field field) const;
    // A new project will be created: none is chosen and the project field is not empty.
    bool willCreateProject() const;
    const std::vector<std::shared_ptr<TRActivity>>* chosenProjectActivities() const;
    void close();

    TRProjectController& m_projectController;
    UserDefaults& m_defaults;
    MainQueue& m_mainQueue;
    Clock& m_clock;
    TRRecordActivityWindowView* m_view = nullptr;
    std::shared_ptr<TRProject> m_project;
    std::shared_ptr<TRActivity> m_activity;
    ProjectList m_projects;
    int m_recordButtonTag = kRecordTag;
    bool m_closed = false;
};

} // namespace tr
