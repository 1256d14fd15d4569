#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"

using tr::TRNotification;
using tr::TRNotificationCenter;
using tr::kIdleTimeChangedNotification;
using tr::kNewIdleTimeKey;
using tr::kServerReachableNotification;

TEST(NotificationCenterTest, PostsSynchronouslyToObserversOfThatNameInOrder) {
    TRNotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver(kIdleTimeChangedNotification, [&](const TRNotification& n) {
        calls.push_back("first " + std::to_string(n.userInfo[kNewIdleTimeKey].get<double>()));
    });
    center.addObserver(kIdleTimeChangedNotification,
                       [&](const TRNotification&) { calls.push_back("second"); });
    center.addObserver(kServerReachableNotification,
                       [&](const TRNotification&) { calls.push_back("other"); });

    center.post(kIdleTimeChangedNotification, {{kNewIdleTimeKey, 90.0}});
    EXPECT_EQ(calls, (std::vector<std::string>{"first 90.000000", "second"}));
}

TEST(NotificationCenterTest, RemovedObserversAreNotCalledAlsoWhenRemovedDuringAPost) {
    TRNotificationCenter center;
    int a = 0, b = 0;
    tr::ObserverId idB = 0;
    center.addObserver("X", [&](const TRNotification&) {
        ++a;
        center.removeObserver(idB);
    });
    idB = center.addObserver("X", [&](const TRNotification&) { ++b; });
    center.post("X");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

TEST(NotificationCenterTest, AnObserverMayAddObserversAndPostFromItsHandler) {
    TRNotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver("A", [&](const TRNotification& n) {
        calls.push_back("A");
        EXPECT_TRUE(n.userInfo.is_null());
        center.addObserver("B", [&](const TRNotification&) { calls.push_back("B"); });
        center.post("B");
    });
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
}
