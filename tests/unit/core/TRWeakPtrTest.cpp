// The lifetime guard of callbacks that may outlive their object.
#include "core/TRWeakPtr.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeScheduler.h"

namespace tr {
namespace {

// An object with one owner whose callbacks run later on its queue (the main queue by default).
class Counter {
public:
    Counter(std::vector<std::string>& seen, const MainQueue& queue)
        : m_seen(seen), m_weakFactory(this, queue) {}
    Counter(std::vector<std::string>& seen, const SerialQueue& queue)
        : m_seen(seen), m_weakFactory(this, queue) {}
    void tick() { m_seen.push_back("tick"); }
    void add(const std::string& what) { m_seen.push_back(what); }
    TRWeakPtrFactory<Counter>& weakFactory() { return m_weakFactory; }

private:
    std::vector<std::string>& m_seen;
    TRWeakPtrFactory<Counter> m_weakFactory;
};

TEST(TRWeakPtrTest, GuardedCallbacksRunWhileTheOwnerLivesAndAreDroppedOnceItIsGone) {
    fake::FakeScheduler scheduler;
    std::vector<std::string> seen;
    auto counter = std::make_unique<Counter>(seen, scheduler.mainQueue());
    Counter* raw = counter.get();

    // A member, a lambda with an argument, and a plain weak pointer.
    Task tick = counter->weakFactory().guard(&Counter::tick);
    std::function<void(const std::string&)> add =
        counter->weakFactory().guard([raw](const std::string& what) { raw->add(what); });
    TRWeakPtr<Counter> weak = counter->weakFactory().weakPtr();
    auto fireAll = [&](const std::string& label) {
        scheduler.mainQueue().async(tick);
        scheduler.mainQueue().async([add, label] { add(label); });
        scheduler.mainQueue().async([weak, &seen] { seen.push_back(weak ? "weak" : "null"); });
        scheduler.runUntilIdle();
    };

    fireAll("alive");
    EXPECT_EQ(seen, (std::vector<std::string>{"tick", "alive", "weak"}));
    EXPECT_EQ(weak.get(), raw);

    seen.clear();
    counter.reset();
    fireAll("gone");
    EXPECT_EQ(seen, (std::vector<std::string>{"null"}));
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_FALSE(TRWeakPtr<Counter>()) << "a default weak pointer is null";
}

// A dereference (get, ->, a guarded callback) off the owner's queue is caught while the owner lives;
// testing the pointer is allowed anywhere, and once the owner is gone there is nothing to touch.
TEST(TRWeakPtrTest, ADereferenceOffTheOwnersQueueIsCaught) {
    fake::FakeScheduler scheduler;
    std::shared_ptr<SerialQueue> sensorQueue = scheduler.createSerialQueue("Sensor Queue");
    std::shared_ptr<SerialQueue> other = scheduler.createSerialQueue("Other Queue");
    MainQueue& main = scheduler.mainQueue();
    std::vector<std::string> seen;

    enum class Use { Get, Arrow, Guard, Test };
    struct Case {
        const char* name;
        bool mainOwns;     // else the sensor queue owns the object
        SerialQueue* from; // nullptr: the test body (the main thread outside every queue)
        Use use;
        bool ownerGone;
        std::vector<std::string> caught;
    } cases[] = {
        {"main-owned, get on the main queue", true, &main, Use::Get, false, {}},
        {"main-owned, get from the test body", true, nullptr, Use::Get, false, {}},
        {"main-owned, get on a serial queue", true, sensorQueue.get(), Use::Get, false, {"Main Queue"}},
        {"main-owned, -> on a serial queue", true, other.get(), Use::Arrow, false, {"Main Queue"}},
        {"main-owned, guarded call on a serial queue", true, other.get(), Use::Guard, false, {"Main Queue"}},
        {"main-owned, test on a serial queue", true, other.get(), Use::Test, false, {}},
        {"main-owned, get on a serial queue once gone", true, other.get(), Use::Get, true, {}},
        {"queue-owned, get on its queue", false, sensorQueue.get(), Use::Get, false, {}},
        {"queue-owned, guarded call on its queue", false, sensorQueue.get(), Use::Guard, false, {}},
        {"queue-owned, get from the test body", false, nullptr, Use::Get, false, {"Sensor Queue"}},
        {"queue-owned, get on the main queue", false, &main, Use::Get, false, {"Sensor Queue"}},
        {"queue-owned, guarded call on another queue",
         false,
         other.get(),
         Use::Guard,
         false,
         {"Sensor Queue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = c.mainOwns ? std::make_unique<Counter>(seen, main)
                                  : std::make_unique<Counter>(seen, *sensorQueue);
        TRWeakPtr<Counter> weak = counter->weakFactory().weakPtr();
        Task guarded = counter->weakFactory().guard(&Counter::tick);
        if (c.ownerGone) {
            counter.reset();
        }
        std::function<void()> use = [&, use = c.use] {
            switch (use) {
            case Use::Get:
                (void)weak.get();
                break;
            case Use::Arrow:
                if (weak) {
                    weak->add("arrow");
                }
                break;
            case Use::Guard:
                guarded();
                break;
            case Use::Test:
                (void)static_cast<bool>(weak);
                break;
            }
        };
        TRQueueCheckCapture capture;
        if (c.from) {
            c.from->async(use);
            scheduler.runUntilIdle();
        } else {
            use();
        }
        std::vector<std::string> caught;
        for (const TRQueueCheckFailure& failure : capture.failures()) {
            caught.push_back(failure.queueLabel);
        }
        EXPECT_EQ(caught, c.caught);
        // A guarded call is reported where the guard was made, in the caller's file.
        if (c.use == Use::Guard && !capture.failures().empty()) {
            EXPECT_NE(std::string(capture.failures()[0].file).find("TRWeakPtrTest.cpp"), std::string::npos);
        }
    }
}

// Without a capture the handler every unit test binary installs fails the running test.
TEST(TRWeakPtrTest, ADereferenceOffTheOwnersQueueFailsTheRunningTest) {
    fake::FakeScheduler scheduler;
    std::shared_ptr<SerialQueue> worker = scheduler.createSerialQueue("Worker");
    std::vector<std::string> seen;
    Counter counter(seen, scheduler.mainQueue());
    TRWeakPtr<Counter> weak = counter.weakFactory().weakPtr();
    worker->async([weak] { (void)weak.get(); });
    EXPECT_NONFATAL_FAILURE(scheduler.runUntilIdle(), "ran off the queue 'Main Queue'");
}

} // namespace
} // namespace tr
