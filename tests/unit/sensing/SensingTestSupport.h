#pragma once
// The fake platform of the sensing tests, a delegate that keeps the events it is handed and lets
// the test deliver them, and a focus delegate with settable answers.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/TRNotificationCenter.h"
#include "core/TRPlatform.h"
#include "platform/fake/FakePlatform.h"
#include "sensing/TREvent.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRFocusSensorDelegate.h"
#include "sensing/TRIdleEvent.h"
#include "sensing/TRSensor.h"
#include "sensing/TRSensorDelegateProtocol.h"

namespace tr::test {

// The fake platform of the sensing tests; its bundle holds the shipped Lua scripts.
struct SensingPlatform {
    SensingPlatform() {
        bundle.setBundlePath("/opt/tavrin");
        for (const char* script : {"UrlFromBrowser", "ActiveFile", "WindowTitle"}) {
            bundle.addResource(script, "lua", "scripts");
        }
    }

    fake::FakePlatform fakes;
    fake::FakeScheduler& scheduler = fakes.scheduler();
    fake::FakeWorkspace& workspace = fakes.workspace();
    fake::FakeIdleMonitor& idleMonitor = fakes.idleMonitor();
    fake::FakeWindowCapture& windowCapture = fakes.windowCapture();
    fake::FakeScriptRunner& scripts = fakes.scripts();
    fake::FakeAppBundle& bundle = fakes.bundle();
    TRNotificationCenter& notifications = fakes.notifications();

    const TRPlatform& platform() const { return fakes.platform(); }
};

// Keeps every event it is handed; deliver() plays the server accepting it.
class RecordingDelegate : public TRSensorDelegateProtocol {
public:
    struct Entry {
        std::shared_ptr<const TREvent> event;
        std::function<void(bool)> finished;
        bool delivered = false;
    };
    std::vector<Entry> entries;

    void sensorDidRecordEvent(TRSensor&, std::shared_ptr<const TREvent> event,
                              std::function<void(bool)> finished) override {
        entries.push_back({std::move(event), std::move(finished)});
    }
    // Keeps every event as it takes it; notes how many it had taken at each request.
    std::vector<std::size_t> keptRequests;
    void sensorWhenEventsAreKept(TRSensor&, std::function<void()> done) override {
        keptRequests.push_back(entries.size());
        done();
    }

    std::size_t size() const { return entries.size(); }
    const TREvent& event(std::size_t i) const { return *entries.at(i).event; }
    const TRFocusEvent& focus(std::size_t i) const { return dynamic_cast<const TRFocusEvent&>(event(i)); }
    const TRIdleEvent& idle(std::size_t i) const { return dynamic_cast<const TRIdleEvent&>(event(i)); }
    bool hasFinished(std::size_t i) const { return static_cast<bool>(entries.at(i).finished); }
    std::vector<TREventType> types() const {
        std::vector<TREventType> out;
        for (const auto& e : entries) {
            out.push_back(e.event->type());
        }
        return out;
    }
    // The server accepted event i: its finished callback (if any) runs once.
    void deliver(std::size_t i) {
        Entry& e = entries.at(i);
        if (!e.delivered && e.finished) {
            e.delivered = true;
            e.finished(true);
        }
    }
    void deliverAll() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            deliver(i);
        }
    }
};

class TestFocusDelegate : public TRFocusSensorDelegate {
public:
    std::set<std::string> blocked; // display names that may not be recorded
    std::map<std::string, std::string> mappings;
    std::int32_t quality = 255;
    bool answersShouldRecord = true;
    bool answersMapping = true;
    int shouldRecordQuestions = 0;
    int qualityQuestions = 0;
    std::vector<std::string> mappedURLs;

    bool focusSensorShouldRecordApplication(TRFocusSensor&, const RunningApplication& app) override {
        ++shouldRecordQuestions;
        return !blocked.count(app.localizedName);
    }
    std::string focusSensorMappedNameForURL(TRFocusSensor&, const std::string& url) override {
        mappedURLs.push_back(url);
        auto it = mappings.find(url);
        return it == mappings.end() ? url : it->second;
    }
    std::int32_t focusSensorScreenshotQualityForApplication(TRFocusSensor&,
                                                            const RunningApplication&) override {
        ++qualityQuestions;
        return quality;
    }
    bool respondsToShouldRecordApplication() const override { return answersShouldRecord; }
    bool respondsToMappedNameForURL() const override { return answersMapping; }
};

// Counts how often a notice was posted.
class NoticeCounter {
public:
    NoticeCounter(TRNotificationCenter& center, const std::string& name) : m_center(center) {
        m_id = center.addObserver(name, [this](const TRNotification&) { ++count; });
    }
    ~NoticeCounter() { m_center.removeObserver(m_id); }
    int count = 0;

private:
    TRNotificationCenter& m_center;
    ObserverId m_id;
};

} // namespace tr::test
