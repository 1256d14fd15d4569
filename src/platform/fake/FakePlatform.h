#pragma once
// The whole platform of a unit test in one object: the virtual-time scheduler and one fake per
// concern, joined into a TRPlatform with every reference filled, so code that starts using another
// part of the platform finds it in every test.
//
//   fake::FakePlatform fakes;                       // virtual now = 2013-04-05T14:00:00Z
//   TRSensorController controller(fakes.platform(), ...);
//   fakes.workspace().setFrontmostApplication(app); // each fake's control surface
//   fakes.scheduler().advance(std::chrono::seconds(10));
//
// The fakes live as long as the FakePlatform; code under test must be gone before it. A test that
// runs part of the platform for real (a worker queue, say) copies platform() and replaces that one
// reference.
#include "core/TRNotificationCenter.h"
#include "core/TRPlatform.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAppBundle.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeIdleMonitor.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/fake/FakePropertyListFile.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeScriptRunner.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWindowCapture.h"
#include "platform/fake/FakeWorkspace.h"

namespace tr::fake {

class FakePlatform {
public:
    explicit FakePlatform(TimePoint start = FakeScheduler::defaultStart());
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Every reference filled, each to one of the fakes below.
    const TRPlatform& platform() const { return m_platform; }

    // Clock, main queue, serial queues and timers.
    FakeScheduler& scheduler() { return m_scheduler; }
    FakeHttpClient& http() { return m_http; }
    FakeUserDefaults& defaults() { return m_defaults; }
    FakeWorkspace& workspace() { return m_workspace; }
    FakeIdleMonitor& idleMonitor() { return m_idleMonitor; }
    FakeWindowCapture& windowCapture() { return m_windowCapture; }
    FakeScriptRunner& scripts() { return m_scripts; }
    FakeProcessLauncher& processes() { return m_processes; }
    FakeAccessibility& accessibility() { return m_accessibility; }
    FakeAppBundle& bundle() { return m_bundle; }
    FakePropertyListFile& propertyLists() { return m_propertyLists; }
    FakeSecretStore& secrets() { return m_secrets; }
    // A centre of its own, not the process-wide default one.
    TRNotificationCenter& notifications() { return m_notifications; }

private:
    FakeScheduler m_scheduler;
    TRNotificationCenter m_notifications;
    FakeHttpClient m_http{m_scheduler};
    FakeUserDefaults m_defaults;
    FakeWorkspace m_workspace;
    FakeIdleMonitor m_idleMonitor{m_scheduler};
    FakeWindowCapture m_windowCapture;
    FakeScriptRunner m_scripts;
    FakeProcessLauncher m_processes;
    FakeAccessibility m_accessibility;
    FakeAppBundle m_bundle;
    FakePropertyListFile m_propertyLists;
    FakeSecretStore m_secrets;
    TRPlatform m_platform;
};

} // namespace tr::fake
