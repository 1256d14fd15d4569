#include "platform/fake/FakePlatform.h"

namespace tr::fake {

// Every reference of TRPlatform is filled below: a new one must be added here too (and a fake for
// it made), or tests of the code that starts using it would meet a null reference.
static_assert(sizeof(TRPlatform) == 16 * sizeof(void*), "FakePlatform fills every reference of TRPlatform");

FakePlatform::FakePlatform(TimePoint start) : m_scheduler(start) {
    m_platform.clock = &m_scheduler;
    m_platform.mainQueue = &m_scheduler.mainQueue();
    m_platform.queues = &m_scheduler;
    m_platform.timers = &m_scheduler;
    m_platform.http = &m_http;
    m_platform.defaults = &m_defaults;
    m_platform.workspace = &m_workspace;
    m_platform.idleMonitor = &m_idleMonitor;
    m_platform.windowCapture = &m_windowCapture;
    m_platform.scripts = &m_scripts;
    m_platform.processes = &m_processes;
    m_platform.accessibility = &m_accessibility;
    m_platform.bundle = &m_bundle;
    m_platform.propertyLists = &m_propertyLists;
    m_platform.notifications = &m_notifications;
    m_platform.secrets = &m_secrets;
}

} // namespace tr::fake
