// Claims the single instance "probe" and reports on stdout, one line each: its claim ("First",
// "AnotherIsRunning" or "Failed"), then, as the first instance, "activated <n>" each time its activation
// handler runs. The first instance runs until its standard input ends; the others exit at once, 0 after
// AnotherIsRunning and 2 after Failed. With "--wait-to-claim" it first reports "ready" and claims after a
// line on standard input, so that a test can make several probes claim at the same moment.
#include <string.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/qt/QtSingleInstance.h"

namespace {

void report(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tr::qt_platform::QtSingleInstance instance(QStringLiteral("probe"));
    if (argc > 1 && ::strcmp(argv[1], "--wait-to-claim") == 0) {
        report("ready");
        char go;
        if (::read(STDIN_FILENO, &go, 1) != 1) {
            return 3;
        }
    }
    switch (instance.claim()) {
    case tr::qt_platform::QtSingleInstance::Claim::AnotherIsRunning:
        report("AnotherIsRunning");
        return 0;
    case tr::qt_platform::QtSingleInstance::Claim::Failed:
        report("Failed");
        return 2;
    case tr::qt_platform::QtSingleInstance::Claim::First:
        report("First");
        break;
    }
    int activations = 0;
    instance.setActivationHandler([&activations] {
        std::printf("activated %d\n", ++activations);
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    return app.exec();
}
