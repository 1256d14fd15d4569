#pragma once
// The platform as the program builds it in a desktop session: the workspace, idle monitor and
// window capture that chooseDesktopBackend picks, the shipped Lua scripts reading windows through
// the chosen window directory, and a bundle at the top of the source tree (its resources/ hold the
// shipped scripts and the KWin script). Timeline.h records what its sensors report.
//
// Set the session's environment (WAYLAND_DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS) before
// making one: the backend is chosen by probing it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LoopThread.h"
#include "TestProcess.h"
#include "Timeline.h"
#include "app/DesktopBackend.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRPlatform.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "platform/linux/scripts/AtspiClient.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/system/LinuxAppBundle.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRFocusSensor.h"
#include "sensing/TRIdleEvent.h"
#include "sensing/TRIdleSensor.h"

namespace tr::test {

struct ChosenPlatform {
    // `dataFolder` holds applications/ with the desktop entries that name the applications;
    // `x11` is the connection to the session's X11 display (XWayland), null where it has none.
    explicit ChosenPlatform(const std::filesystem::path& dataFolder,
                            std::shared_ptr<linux_platform::X11Connection> x11Connection = nullptr)
        : entries(std::make_shared<linux_platform::DesktopEntryIndex>(
              std::vector<std::string>{dataFolder.string()})),
          x11(std::make_shared<linux_platform::X11Windows>(std::move(x11Connection), entries)) {
        loop.loop().sync(
            [&] { backend = linux_platform::chooseDesktopBackend(loop.loop(), bundle, entries, x11); });
        scripts = std::make_unique<linux_platform::LuaScriptRunner>(
            backend.windows, std::make_shared<linux_platform::AtspiClient>());
    }
    ~ChosenPlatform() {
        // The window source goes on the loop's thread; the scripts share it.
        loop.loop().sync([&] {
            scripts.reset();
            backend = {};
        });
    }

    TRPlatform platform() {
        TRPlatform p;
        p.clock = &clock;
        p.mainQueue = &loop.loop();
        p.queues = &queues;
        p.timers = &loop.loop();
        p.workspace = backend.workspace.get();
        p.idleMonitor = backend.idleMonitor.get();
        p.windowCapture = backend.windowCapture.get();
        p.scripts = scripts.get();
        p.bundle = &bundle;
        p.notifications = &notifications;
        return p;
    }
    void onLoop(const std::function<void()>& work) { loop.loop().sync(work); }
    // Whether the chosen window directory has the window of `pid` in front.
    bool inFront(pid_t pid) {
        auto active = backend.windows->activeWindow();
        return active && active->processIdentifier == pid;
    }
    // Stops a sensor on the loop and waits until it has finished.
    bool stop(TRSensor& sensor) {
        std::atomic<int> completed{-1};
        onLoop([&] { sensor.stopRecordingEvents([&](bool ok) { completed = ok ? 1 : 0; }); });
        return waitUntil([&] { return completed >= 0; }, std::chrono::seconds(15)) && completed == 1;
    }

    LoopThread loop;
    linux_platform::SystemClock clock;
    linux_platform::ThreadSerialQueueFactory queues;
    std::shared_ptr<linux_platform::DesktopEntryIndex> entries;
    std::shared_ptr<linux_platform::X11Windows> x11;
    linux_platform::DesktopBackend backend;
    std::unique_ptr<linux_platform::LuaScriptRunner> scripts;
    linux_platform::LinuxAppBundle bundle{std::string(TR_SOURCE_DIR) + "/tavrin-x", "0.0.0"};
    TRNotificationCenter notifications;
};

} // namespace tr::test
