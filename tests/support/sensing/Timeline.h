#pragma once
// The sensors' delegate in the end-to-end tests: one line per event or notice, in the order they
// came, each event delivered at once (its completion runs on the main loop, as after a server's
// answer). Focus events read "get <application> pid <pid> '<title>'" (or "lose ..."), with
// " file '<path>'" after it when asked for; idle events "idle start" and "idle end"; notices
// "notice <name>".
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Wait.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "platform/SerialQueue.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRFocusSensor.h"
#include "sensing/TRIdleEvent.h"
#include "sensing/TRSensor.h"

namespace tr::test {

class Timeline : public TRSensorDelegateProtocol {
public:
    struct Entry {
        std::string line;
        std::shared_ptr<const TREvent> event; // none for a notice
        std::chrono::steady_clock::time_point at;
    };

    // `mainQueue` runs the events' completions; `withFiles` adds the focus events' file paths.
    Timeline(TRNotificationCenter& notifications, SerialQueue& mainQueue, bool withFiles = false)
        : m_notifications(notifications), m_mainQueue(mainQueue), m_withFiles(withFiles) {
        for (const char* name : {kUserIdleStartNotification, kUserIdleEndNotification}) {
            m_observers.push_back(m_notifications.addObserver(
                name, [this, name](const TRNotification&) { add("notice " + std::string(name), nullptr); }));
        }
    }
    ~Timeline() override {
        for (auto id : m_observers) {
            m_notifications.removeObserver(id);
        }
    }

    void sensorDidRecordEvent(TRSensor&, std::shared_ptr<const TREvent> event,
                              std::function<void(bool)> finished) override {
        add(describe(*event), event);
        if (finished) {
            m_mainQueue.async([finished = std::move(finished)] { finished(true); });
        }
    }

    std::vector<Entry> entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& entry : entries()) {
            out.push_back(entry.line);
        }
        return out;
    }
    std::vector<std::shared_ptr<const TREvent>> events() {
        std::vector<std::shared_ptr<const TREvent>> out;
        for (const auto& entry : entries()) {
            if (entry.event) {
                out.push_back(entry.event);
            }
        }
        return out;
    }
    // Waits until there are at least `count` lines; returns whether there are.
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return waitUntil([&] { return entries().size() >= count; }, timeout);
    }

    std::string describe(const TREvent& event) const {
        if (const auto* focus = dynamic_cast<const TRFocusEvent*>(&event)) {
            std::string line = std::string(event.type() == TREventDidGetFocus ? "get " : "lose ") +
                               focus->processName() + " pid " + focus->processID() + " '" + focus->windowTitle() +
                               "'";
            return m_withFiles ? line + " file '" + focus->filePath() + "'" : line;
        }
        return event.type() == TREventIdleStart ? "idle start" : "idle end";
    }

private:
    void add(std::string line, std::shared_ptr<const TREvent> event) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({std::move(line), std::move(event), std::chrono::steady_clock::now()});
    }

    TRNotificationCenter& m_notifications;
    SerialQueue& m_mainQueue;
    const bool m_withFiles;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::vector<ObserverId> m_observers;
};

// Records everything; screenshots at quality 1 for the named applications only.
class RecordEverything : public TRFocusSensorDelegate {
public:
    std::set<std::string> screenshotsOf;
    bool focusSensorShouldRecordApplication(TRFocusSensor&, const RunningApplication&) override { return true; }
    std::string focusSensorMappedNameForURL(TRFocusSensor&, const std::string& url) override { return url; }
    std::int32_t focusSensorScreenshotQualityForApplication(TRFocusSensor&, const RunningApplication& app) override {
        return screenshotsOf.count(app.localizedName) ? 1 : 255;
    }
};

} // namespace tr::test
