#include "projects/TRProjectController.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/TRDispatch.h"
#include "core/TRLog.h"
#include "core/TRQueueChecker.h"
#include "delivery/TRAPIClient.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"

namespace tr {

namespace {

constexpr const char* kDomain = "Project Controller";

template <typename T> using Versioned = TRAPIClient::Versioned<T>;

// The code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int length = byte < 0x80           ? 1
                     : (byte >> 5) == 0x6  ? 2
                     : (byte >> 4) == 0xE  ? 3
                     : (byte >> 3) == 0x1E ? 4
                                           : 0;
        char32_t cp = length == 1   ? byte
                      : length == 2 ? byte & 0x1F
                      : length == 3 ? byte & 0x0F
                                    : byte & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(byte);
            ++i;
        } else {
            out.push_back(cp);
            i += length;
        }
    }
    return out;
}

// Whole-text match of `text` against `pattern`, where "*" matches any run of characters and "?"
// any single character; everything else matches itself, case-sensitively.
bool matchesWildcard(const std::string& pattern, const std::string& text) {
    const std::u32string p = codePoints(pattern);
    const std::u32string t = codePoints(text);
    std::size_t pi = 0, ti = 0;
    std::optional<std::size_t> star;
    std::size_t starText = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi, ++ti;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            starText = ti;
        } else if (star) {
            pi = *star + 1;
            ti = ++starText;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size();
}

template <typename Record>
bool equalLists(const std::vector<std::shared_ptr<Record>>& a,
                const std::vector<std::shared_ptr<Record>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x && y && x->isEqual(*y); });
}

// The elements of `from` that `other` does not hold (by the records' equality), in `from`'s order.
TRProjectController::ProjectList missingFrom(const TRProjectController::ProjectList& from,
                                             const TRProjectController::ProjectList& other) {
    TRProjectController::ProjectList out;
    for (const auto& project : from) {
        bool held = std::any_of(other.begin(), other.end(),
                                [&](const auto& o) { return project && o && project->isEqual(*o); });
        if (!held) {
            out.push_back(project);
        }
    }
    return out;
}

// Walks the history in order and keeps an activity only when none kept so far has the same name
// and project name.
TRProjectController::ActivityList uniqueActivities(const TRProjectController::ActivityList& activities) {
    TRProjectController::ActivityList unique;
    for (const auto& activity : activities) {
        if (!activity) {
            continue;
        }
        bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto& kept) {
            return kept->name() == activity->name() && kept->projectName() == activity->projectName();
        });
        if (!seen) {
            unique.push_back(activity);
        }
    }
    return unique;
}

// The server's identifier as text: a text as it is, an integer in decimal.
std::optional<std::string> identifierText(const TRAPIClient::Identifier& identifier) {
    if (!identifier) {
        return std::nullopt;
    }
    if (identifier->is_string()) {
        return identifier->get<std::string>();
    }
    if (identifier->is_number_integer()) {
        return identifier->is_number_unsigned() ? std::to_string(identifier->get<std::uint64_t>())
                                                : std::to_string(identifier->get<std::int64_t>());
    }
    return std::nullopt;
}

} // namespace

// All of the controller's state. Work queued on the controller's queue or the main queue holds it
// weakly, so that work arriving after the controller is gone is dropped.
struct TRProjectController::State : std::enable_shared_from_this<State> {
    State(TRProjectController& owner, TRAPIClient& client, MainQueue& mainQueue, SerialQueueFactory& queues)
        : owner(owner), client(client), mainQueue(mainQueue), queue(queues.createSerialQueue(kQueueLabel)) {}

    TRProjectController& owner;
    TRAPIClient& client;
    MainQueue& mainQueue;
    std::shared_ptr<SerialQueue> queue;

    std::atomic<bool> continuePolling{false};

    // --- The controller's queue.
    bool isStartingNewRecording = false;
    double timeIntervalBetweenPolls = 0;
    // True from the start of a chain of polls until a poll ends without scheduling a successor.
    bool pollChainRunning = false;
    ProjectList projectList;
    ActivityList activityList;
    // The versions of the answers the two lists were last taken from, named in the next poll's
    // reads so that the server can answer "the same as before"; the last answer about the active
    // activity (as read, before the poll linked it to a project) and its version.
    std::optional<std::string> projectsVersion;
    std::optional<std::string> activitiesVersion;
    std::optional<std::string> activeVersion;
    std::shared_ptr<const TRActivity> activeAnswer;

    // --- Written on the main queue, read anywhere.
    mutable std::mutex currentMutex;
    std::shared_ptr<TRActivity> currentlyRecordingActivity;

    // --- Changed on the controller's queue, walked on the main queue.
    std::mutex observersMutex;
    std::vector<Observer> observers;

    // Runs `work` on the controller's queue (at once when already there) while the state lives.
    void onQueue(std::function<void(State&)> work) {
        TR_dispatch_async_reentrant(*queue, [weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    }
    void onMain(std::function<void(State&)> work) {
        mainQueue.async([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    }

    std::shared_ptr<TRActivity> current() const {
        std::lock_guard lock(currentMutex);
        return currentlyRecordingActivity;
    }

    std::vector<Observer> observerSnapshot() {
        std::lock_guard lock(observersMutex);
        return observers;
    }

    // --- Polling.

    void scheduleQueuePoll(double delay) {
        queue->asyncAfter(seconds(delay), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->poll();
            }
        });
    }

    // On the controller's queue: both branches ask the server at once.
    void poll() {
        TR_DCHECK_ON_QUEUE(*queue);
        auto weak = weak_from_this();
        client.loadProjects(
            projectsVersion,
            [weak, activitiesAsked = activitiesVersion](Versioned<ProjectList> projects) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->client.loadAllActivities(
                    activitiesAsked,
                    [weak, projects = std::move(projects)](Versioned<ActivityList> activities) mutable {
                        if (auto self = weak.lock()) {
                            std::optional<ActivityList> unique;
                            if (activities.value) {
                                unique = uniqueActivities(*activities.value);
                            }
                            self->onQueue([projects = std::move(projects), unique = std::move(unique),
                                           version = std::move(activities.version)](State& s) mutable {
                                s.merge(std::move(projects), std::move(unique), std::move(version));
                            });
                        }
                    },
                    [weak](std::optional<TRError>) {
                        if (auto self = weak.lock()) {
                            self->onQueue([](State& s) { s.owner.finishPollSuccesful(false); });
                        }
                    });
            },
            [weak](std::optional<TRError>) {
                if (auto self = weak.lock()) {
                    self->onQueue([](State& s) { s.owner.finishPollSuccesful(false); });
                }
            });
        client.loadActiveActivity(
            activeVersion,
            [weak](Versioned<std::shared_ptr<TRActivity>> answer) {
                if (auto self = weak.lock()) {
                    self->onQueue([answer = std::move(answer)](State& s) { s.takeActiveAnswer(answer); });
                }
            },
            [weak](TRError) {
                if (auto self = weak.lock()) {
                    self->onQueue([](State& s) {
                        TRLog(kDomain, kTRLogError,
                              "Could not load currently active activity! Will try again in %f seconds.",
                              s.timeIntervalBetweenPolls);
                    });
                }
            });
    }

    // On the controller's queue. A list without value is the same as the one of the version the
    // poll named: the lists taken from that answer stand for it.
    void merge(Versioned<ProjectList> received, std::optional<ActivityList> receivedUnique,
               std::optional<std::string> receivedActivitiesVersion) {
        TR_DCHECK_ON_QUEUE(*queue);
        projectsVersion = std::move(received.version);
        activitiesVersion = std::move(receivedActivitiesVersion);
        if (!received.value && !receivedUnique) {
            owner.finishPollSuccesful(true);
            return;
        }
        ProjectList projects;
        if (received.value) {
            projects = std::move(*received.value);
        } else {
            // New records, as an answer brings: the listed ones may be read on the main queue
            // while these get their activities.
            for (const auto& project : projectList) {
                projects.push_back(std::make_shared<TRProject>(*project));
            }
        }
        const ActivityList unique = receivedUnique ? std::move(*receivedUnique) : activityList;
        if (equalLists(projects, projectList) && equalLists(unique, activityList)) {
            owner.finishPollSuccesful(true);
            return;
        }
        for (const auto& project : projects) {
            TRProject::ActivityList attached;
            for (const auto& activity : unique) {
                if (project->name() && activity->projectName() &&
                    matchesWildcard(*project->name(), *activity->projectName())) {
                    attached.push_back(activity);
                }
            }
            project->setActivities(std::move(attached));
        }
        setProjectList(std::move(projects));
        activityList = unique;
        owner.finishPollSuccesful(true);
    }

    // On the controller's queue: the answer about the active activity, or, without value, the same
    // as the last one; each poll that reports an activity brings a record of its own.
    void takeActiveAnswer(const Versioned<std::shared_ptr<TRActivity>>& answer) {
        TR_DCHECK_ON_QUEUE(*queue);
        activeVersion = answer.version;
        if (answer.value) {
            activeAnswer = *answer.value ? std::make_shared<const TRActivity>(**answer.value) : nullptr;
            takeActiveActivity(*answer.value);
            return;
        }
        takeActiveActivity(activeAnswer ? std::make_shared<TRActivity>(*activeAnswer) : nullptr);
    }

    // On the controller's queue.
    void takeActiveActivity(const std::shared_ptr<TRActivity>& activity) {
        TR_DCHECK_ON_QUEUE(*queue);
        if (isStartingNewRecording) {
            return;
        }
        if (activity) {
            for (const auto& project : projectList) {
                if (project->name() && project->name() == activity->projectName()) {
                    activity->setProject(project);
                    break;
                }
            }
        }
        setCurrentlyRecordingActivity(activity);
    }

    void finishPoll(bool success) {
        TR_DCHECK_ON_QUEUE(*queue);
        if (!success) {
            TRLog(kDomain, kTRLogError, "Could not load project list! Will try again in %f seconds.",
                  timeIntervalBetweenPolls);
        }
        if (continuePolling.load()) {
            scheduleQueuePoll(timeIntervalBetweenPolls);
        } else {
            pollChainRunning = false;
        }
    }

    // --- Changes, made on the controller's queue and announced on the main queue.

    void setCurrentlyRecordingActivity(std::shared_ptr<TRActivity> activity) {
        onQueue([activity = std::move(activity)](State& s) {
            if (activity == s.current()) {
                return;
            }
            s.onMain([activity](State& s) {
                {
                    std::lock_guard lock(s.currentMutex);
                    s.currentlyRecordingActivity = activity;
                }
                s.notifyObserversAboutNewActiveActivity();
            });
        });
    }

    void setProjectList(ProjectList list) {
        onQueue([list = std::move(list)](State& s) mutable {
            ProjectList deleted = missingFrom(s.projectList, list);
            ProjectList added = missingFrom(list, s.projectList);
            s.projectList = std::move(list);
            s.onMain([added = std::move(added), deleted = std::move(deleted)](State& s) {
                s.notifyObserversAboutProjectListChange(added, deleted);
            });
        });
    }

    void addProjectListObject(std::shared_ptr<TRProject> project) {
        onQueue([project = std::move(project)](State& s) {
            s.projectList.push_back(project);
            s.onMain([project](State& s) {
                s.notifyObserversAboutProjectListChange(ProjectList{project}, std::nullopt);
            });
        });
    }

    // --- Notifying, on the main queue.

    void notifyObserversAboutProjectListChange(const std::optional<ProjectList>& added,
                                               const std::optional<ProjectList>& deleted) {
        TR_DCHECK_ON_QUEUE(mainQueue);
        for (const auto& observer : observerSnapshot()) {
            observer->projectControllerProjectListChanged(owner, added, deleted);
        }
    }

    void notifyObserversAboutNewActiveActivity() {
        TR_DCHECK_ON_QUEUE(mainQueue);
        for (const auto& observer : observerSnapshot()) {
            observer->projectControllerActiveActivityChanged(owner, current());
        }
    }
};

// --- Creation ---------------------------------------------------------------------------------

TRProjectController::TRProjectController(TRAPIClient& client, MainQueue& mainQueue,
                                         SerialQueueFactory& queues)
    : m_state(std::make_shared<State>(*this, client, mainQueue, queues)) {}

TRProjectController::~TRProjectController() = default;

// --- Polling -----------------------------------------------------------------------------------

void TRProjectController::startUpdatingProjectList(double seconds) {
    m_state->continuePolling.store(true);
    setTimeIntervalBetweenPolls(seconds);
    m_state->onQueue([](State& s) {
        if (!s.pollChainRunning) {
            s.pollChainRunning = true;
            s.owner.updateProjectListWithDelay(0);
        }
    });
}

void TRProjectController::stopUpdatingProjectList() {
    m_state->continuePolling.store(false);
}

void TRProjectController::updateProjectListWithDelay(double seconds) {
    m_state->scheduleQueuePoll(seconds);
}

void TRProjectController::setTimeIntervalBetweenPolls(double seconds) {
    m_state->onQueue([seconds](State& s) { s.timeIntervalBetweenPolls = seconds; });
}

double TRProjectController::timeIntervalBetweenPolls() {
    double interval = 0;
    State& s = *m_state;
    TR_dispatch_sync_reentrant(*s.queue, [&] { interval = s.timeIntervalBetweenPolls; });
    return interval;
}

void TRProjectController::finishPollSuccesful(bool success) {
    m_state->onQueue([success](State& s) { s.finishPoll(success); });
}

// --- Observers and reads -----------------------------------------------------------------------

void TRProjectController::addObserverForProjectRelatedEvents(Observer observer) {
    if (!observer) {
        return;
    }
    m_state->onQueue([observer = std::move(observer)](State& s) {
        std::lock_guard lock(s.observersMutex);
        if (std::find(s.observers.begin(), s.observers.end(), observer) == s.observers.end()) {
            s.observers.push_back(observer);
        }
    });
}

void TRProjectController::removeObserverForProjectRelatedEvents(const Observer& observer) {
    m_state->onQueue([observer](State& s) {
        std::lock_guard lock(s.observersMutex);
        std::erase(s.observers, observer);
    });
}

TRProjectController::ProjectList TRProjectController::currentProjectList() {
    ProjectList copy;
    State& s = *m_state;
    TR_dispatch_sync_reentrant(*s.queue, [&] { copy = s.projectList; });
    return copy;
}

std::shared_ptr<TRActivity> TRProjectController::currentlyRecordingActivity() const {
    return m_state->current();
}

bool TRProjectController::isStartingNewRecording() {
    bool starting = false;
    State& s = *m_state;
    TR_dispatch_sync_reentrant(*s.queue, [&] { starting = s.isStartingNewRecording; });
    return starting;
}

// --- Time tracking -----------------------------------------------------------------------------

void TRProjectController::createProject(std::shared_ptr<TRProject> project, std::function<void()> success,
                                        std::function<void(TRError)> failure) {
    std::weak_ptr<State> weak = m_state;
    m_state->client.createProject(
        project,
        [weak, project, success](TRAPIClient::Identifier identifier) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (std::optional<std::string> id = identifierText(identifier)) {
                project->setProjectID(*id);
            }
            self->addProjectListObject(project);
            if (success) {
                success();
            }
        },
        [failure](TRError error) {
            TRLog(kDomain, kTRLogError, "ERROR when trying to create a new project: %@", error);
            if (failure) {
                failure(error);
            }
        });
}

void TRProjectController::startRecordingActivity(std::shared_ptr<TRActivity> activity) {
    if (!activity) {
        return;
    }
    std::shared_ptr<TRActivity> current = currentlyRecordingActivity();
    if (current && current->activityID() && activity->activityID() &&
        *current->activityID() == *activity->activityID()) {
        return;
    }
    m_state->onQueue([activity](State& s) {
        s.isStartingNewRecording = true;
        std::weak_ptr<State> weak = s.weak_from_this();
        // A failed start or stop clears the flag too: otherwise every later poll would drop the
        // server's active activity for ever.
        auto clearStarting = [weak] {
            if (auto self = weak.lock()) {
                self->onQueue([](State& s) { s.isStartingNewRecording = false; });
            }
        };
        auto startStep = [weak, activity, clearStarting] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->client.startRecordingActivity(
                activity,
                [weak, activity](TRAPIClient::Identifier identifier) {
                    if (auto self = weak.lock()) {
                        self->onQueue([activity, id = identifierText(identifier)](State& s) {
                            if (id) {
                                activity->setActivityID(*id);
                            }
                            s.setCurrentlyRecordingActivity(activity);
                            s.isStartingNewRecording = false;
                        });
                    }
                },
                [activity, clearStarting](std::optional<TRError> error) {
                    TRLog(kDomain, kTRLogError, "ERROR when trying to record acivity (name = %@): %@",
                          activity->name() ? TRLogArg(*activity->name()) : TRLogArg("(null)"),
                          error ? TRLogArg(*error) : TRLogArg("(null)"));
                    clearStarting();
                });
        };
        if (s.current()) {
            s.owner.stopRecordingCurrentActivity(startStep, [clearStarting](TRError error) {
                TRLog(kDomain, kTRLogError, "Could not stop recording active activity! Error: (%@)", error);
                clearStarting();
            });
        } else {
            startStep();
        }
    });
}

void TRProjectController::stopRecordingCurrentActivity(std::function<void()> success,
                                                       std::function<void(TRError)> failure) {
    std::shared_ptr<TRActivity> current = currentlyRecordingActivity();
    m_state->onQueue([current, success = std::move(success), failure = std::move(failure)](State& s) {
        // The server's running activity is linked to its project when the answer arrives; one that
        // came before the poll's project list (the first poll) has none, and without the project's
        // identifier the stop request cannot be written. A copy linked now is sent instead; the
        // current record itself is not touched here, as the main queue reads it.
        std::shared_ptr<TRActivity> sent = current;
        if (current && !current->project()) {
            for (const auto& project : s.projectList) {
                if (project->name() && project->name() == current->projectName()) {
                    sent = std::make_shared<TRActivity>(*current);
                    sent->setProject(project);
                    break;
                }
            }
        }
        std::weak_ptr<State> weak = s.weak_from_this();
        s.client.stopRecordingActivity(
            sent,
            [weak, success] {
                if (auto self = weak.lock()) {
                    self->setCurrentlyRecordingActivity(nullptr);
                }
                if (success) {
                    success();
                }
            },
            [current, failure](TRError error) {
                TRLog(kDomain, kTRLogError, "ERROR when trying to stop recording activity (name = %@): %@",
                      current && current->name() ? TRLogArg(*current->name()) : TRLogArg("(null)"), error);
                if (failure) {
                    failure(error);
                }
            });
    });
}

} // namespace tr
