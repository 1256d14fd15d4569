// The lifetime guard of callbacks that may outlive their object.
#include "core/TRWeakPtr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeScheduler.h"

namespace tr {
namespace {

// An object with one owner whose callbacks run later on the main queue.
class Counter {
public:
    explicit Counter(std::vector<std::string>& seen) : m_seen(seen) {}
    void tick() { m_seen.push_back("tick"); }
    void add(const std::string& what) { m_seen.push_back(what); }
    TRWeakPtrFactory<Counter>& weakFactory() { return m_weakFactory; }

private:
    std::vector<std::string>& m_seen;
    TRWeakPtrFactory<Counter> m_weakFactory{this};
};

TEST(TRWeakPtrTest, GuardedCallbacksRunWhileTheOwnerLivesAndAreDroppedOnceItIsGone) {
    fake::FakeScheduler scheduler;
    std::vector<std::string> seen;
    auto counter = std::make_unique<Counter>(seen);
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

} // namespace
} // namespace tr
