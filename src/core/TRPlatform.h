#pragma once
// The platform a process runs on: one reference per concern. app/main.cpp builds the real one and
// installs it for the shared instances; tests build their own over fakes and pass it in.
#include "platform/Accessibility.h"
#include "platform/AppBundle.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/IdleMonitor.h"
#include "platform/ProcessLauncher.h"
#include "platform/PropertyListFile.h"
#include "platform/ScriptRunner.h"
#include "platform/SecretStore.h"
#include "platform/SerialQueue.h"
#include "platform/TimerFactory.h"
#include "platform/UserDefaults.h"
#include "platform/WindowCapture.h"
#include "platform/Workspace.h"

namespace tr {

class TRNotificationCenter;

struct TRPlatform {
    Clock* clock = nullptr;
    MainQueue* mainQueue = nullptr;
    SerialQueueFactory* queues = nullptr;
    TimerFactory* timers = nullptr;
    HttpClient* http = nullptr;
    UserDefaults* defaults = nullptr;
    Workspace* workspace = nullptr;
    IdleMonitor* idleMonitor = nullptr;
    WindowCapture* windowCapture = nullptr;
    ScriptRunner* scripts = nullptr;
    ProcessLauncher* processes = nullptr;
    Accessibility* accessibility = nullptr;
    AppBundle* bundle = nullptr;
    PropertyListFile* propertyLists = nullptr;  // settings files
    TRNotificationCenter* notifications = nullptr;
    SecretStore* secrets = nullptr;             // a shared server's device token; may be absent

    // The platform of the shared instances (sharedUserInfo, sharedClient, ...). Installed once by
    // main before any shared instance is made.
    static void install(const TRPlatform& platform);
    static const TRPlatform& current();
};

} // namespace tr
