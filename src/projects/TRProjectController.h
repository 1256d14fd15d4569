#pragma once
// The client's memory of the server's time tracking: polls the project list, the activity history
// and the activity being recorded; keeps the projects (each with its distinct activities) and the
// current activity; tells its observers of changes on the main queue; creates projects and starts
// and stops recordings through the API client.
//
// Threads: the project list, the activity list, the poll interval, the poll chain and
// isStartingNewRecording belong to the controller's serial queue ("Refresh Project List Queue").
// The current activity is written only on the main queue, right before the observers hear of it,
// and may be read from any thread (a mutex keeps the pointer whole). The observer set is changed
// on the controller's queue and walked on the main queue (a mutex keeps the two apart). The main
// queue waits for the controller's queue only in currentProjectList() and
// timeIntervalBetweenPolls(); the controller's queue never waits for the main queue.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/Types.h"

namespace tr {

class TRAPIClient;
class TRActivity;
class TRProject;
class TRProjectController;

// What a project controller tells its observers, always on the main queue. Both operations are
// optional: the defaults do nothing.
class TRProjectControllerEventObserver {
public:
    using ProjectList = std::vector<std::shared_ptr<TRProject>>;
    virtual ~TRProjectControllerEventObserver() = default;
    // The project list was replaced by a poll (added and deleted may both be empty), or one project
    // was added (deleted absent) or removed (added absent).
    virtual void projectControllerProjectListChanged(TRProjectController& /*controller*/,
                                                     const std::optional<ProjectList>& /*added*/,
                                                     const std::optional<ProjectList>& /*deleted*/) {}
    // The current activity was set to a different record (nullptr: none is being recorded).
    virtual void projectControllerActiveActivityChanged(TRProjectController& /*controller*/,
                                                        const std::shared_ptr<TRActivity>& /*activity*/) {}
};

class TRProjectController {
public:
    using ProjectList = std::vector<std::shared_ptr<TRProject>>;
    using ActivityList = std::vector<std::shared_ptr<TRActivity>>;
    using Observer = std::shared_ptr<TRProjectControllerEventObserver>;

    static constexpr const char* kQueueLabel = "Refresh Project List Queue";

    // The shared instance over the installed platform and the shared API client; created on the
    // first call, exactly once also under concurrent first calls.
    static TRProjectController& sharedProjectController();

    TRProjectController(TRAPIClient& client, MainQueue& mainQueue, SerialQueueFactory& queues);
    // Work still queued for a destroyed controller is dropped. Destroy it only while none of its
    // work runs on another thread (the shared instance is never destroyed).
    ~TRProjectController();
    TRProjectController(const TRProjectController&) = delete;
    TRProjectController& operator=(const TRProjectController&) = delete;

    // --- Polling.
    // Polls at once and then `seconds` after the end of each poll. Called while a chain of polls
    // runs, it only sets the interval and keeps that one chain going: there is never more than one.
    void startUpdatingProjectList(double seconds);
    // The poll in flight or already scheduled still runs to its end and schedules no successor.
    void stopUpdatingProjectList();
    // One poll on the controller's queue after `seconds`.
    void updateProjectListWithDelay(double seconds);
    void setTimeIntervalBetweenPolls(double seconds);
    double timeIntervalBetweenPolls();
    // Ends a poll: logs a failure, then schedules the next poll while polling goes on.
    // Runs on the controller's queue.
    void finishPollSuccesful(bool success);

    // --- Observers (strongly held; adding twice has no further effect).
    void addObserverForProjectRelatedEvents(Observer observer);
    void removeObserverForProjectRelatedEvents(const Observer& observer);

    // A copy of the project list: later changes of the controller's list do not touch it.
    ProjectList currentProjectList();
    std::shared_ptr<TRActivity> currentlyRecordingActivity() const;

    // --- Time tracking. Callbacks run on the main queue.
    void createProject(std::shared_ptr<TRProject> project, std::function<void()> success = nullptr,
                       std::function<void(TRError)> failure = nullptr);
    // Makes `activity` the recorded one, stopping the current one first. Nothing happens for no
    // activity or one whose identifier is the current activity's.
    void startRecordingActivity(std::shared_ptr<TRActivity> activity);
    void stopRecordingCurrentActivity(std::function<void()> success = nullptr,
                                      std::function<void(TRError)> failure = nullptr);

    // Whether a start is under way (polls then ignore the server's active activity). For tests;
    // waits for the controller's queue.
    bool isStartingNewRecording();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tr
