#pragma once
// A project controller over a FakeDunmere on the fake platform, and an observer that writes down
// what it hears.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDunmere.h"
#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "platform/fake/FakePlatform.h"
#include "projects/TRProjectController.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"

namespace tr::test {

// Writes down each callback as text: "list +added -deleted" (counts, "none" for an absent list)
// and "active <name>" or "active none".
class RecordingObserver : public TRProjectControllerEventObserver {
public:
    explicit RecordingObserver(SerialQueue& mainQueue) : m_mainQueue(mainQueue) {}

    void projectControllerProjectListChanged(TRProjectController&, const std::optional<ProjectList>& added,
                                             const std::optional<ProjectList>& deleted) override {
        EXPECT_TRUE(m_mainQueue.isCurrent());
        auto count = [](const std::optional<ProjectList>& l) {
            return l ? std::to_string(l->size()) : "none";
        };
        heard.push_back("list +" + count(added) + " -" + count(deleted));
    }
    void projectControllerActiveActivityChanged(TRProjectController&,
                                                const std::shared_ptr<TRActivity>& activity) override {
        EXPECT_TRUE(m_mainQueue.isCurrent());
        heard.push_back("active " +
                        (activity ? activity->name().value_or("(no name)") : std::string("none")));
    }

    std::vector<std::string> take() { return std::exchange(heard, {}); }
    std::vector<std::string> heard;

private:
    SerialQueue& m_mainQueue;
};

class ProjectsFixture : public ::testing::Test {
protected:
    ProjectsFixture() {
        server.install(http);
        controller = std::make_unique<TRProjectController>(client, scheduler.mainQueue(), scheduler);
        controller->addObserverForProjectRelatedEvents(observer);
    }

    // Starts polling every 3 seconds and runs the first poll.
    void startPolling() {
        controller->startUpdatingProjectList(3.0);
        scheduler.runUntilIdle();
    }

    std::size_t requestsTo(const std::string& method, const std::string& pathPart) const {
        std::size_t n = 0;
        for (const auto& request : http.requests()) {
            n += FakeDunmere::isCall(request, method, pathPart);
        }
        return n;
    }

    std::vector<std::string> projectNames() {
        std::vector<std::string> names;
        for (const auto& p : controller->currentProjectList()) {
            names.push_back(p->name().value_or("(none)"));
        }
        return names;
    }

    fake::FakePlatform fakes;
    fake::FakeScheduler& scheduler = fakes.scheduler();
    fake::FakeHttpClient& http = fakes.http();
    TRNotificationCenter& center = fakes.notifications();
    TRLogCapture log;
    FakeDunmere server;
    TRAPIClient client{http,
                       scheduler.mainQueue(),
                       scheduler,
                       center,
                       std::string("http://127.0.0.1:8182"),
                       [] { return std::optional<std::string>("device"); },
                       [] { return std::optional<std::string>("user"); },
                       TRHTTPRequestBuilder::DefaultHeaders{"en", "Tavrin X"}};
    std::unique_ptr<TRProjectController> controller;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(scheduler.mainQueue());
};

inline std::shared_ptr<TRProject> makeProject(const std::string& name, std::optional<std::string> id,
                                              std::string color = "#1a2b3c") {
    auto p = std::make_shared<TRProject>();
    p->setName(name);
    p->setColor(std::move(color));
    p->setProjectID(std::move(id));
    return p;
}

} // namespace tr::test
