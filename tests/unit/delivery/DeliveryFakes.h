#pragma once
// Fakes of the sensor controller's partners: sensors on the TRSensor base and an event sender
// whose answers the test gives one at a time.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/TREventSender.h"
#include "platform/SerialQueue.h"
#include "sensing/TREvent.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRSensor.h"

namespace tr::test {

// A sensor whose hooks the test scripts; every hook call is appended to a shared log.
class FakeSensor : public TRSensor {
public:
    FakeSensor(TRSensorDelegateProtocol* delegate, std::string name, std::vector<std::string>& calls)
        : TRSensor(delegate, name, name), m_calls(calls) {}
    ~FakeSensor() override { stopBeforeDestruction(); }

    bool registerResult = true;
    // When set, unregistering waits until the test calls reportStop().
    bool deferStop = false;
    bool stopResult = true;

    void reportStop() {
        auto finished = std::move(m_pendingStop);
        m_pendingStop = nullptr;
        if (finished) {
            finished(stopResult);
        }
    }
    bool stopPending() const { return static_cast<bool>(m_pendingStop); }

protected:
    bool registerForEvents() override {
        m_calls.push_back("register " + name());
        return registerResult;
    }
    void unregisterForEvents(std::function<void(bool)> finished) override {
        m_calls.push_back("unregister " + name());
        if (deferStop) {
            m_pendingStop = std::move(finished);
        } else if (finished) {
            finished(stopResult);
        }
    }

private:
    std::vector<std::string>& m_calls;
    std::function<void(bool)> m_pendingStop;
};

// Records each upload and answers it only when the test says so, on the main queue.
class ScriptedEventSender : public TREventSender {
public:
    explicit ScriptedEventSender(SerialQueue& mainQueue) : m_mainQueue(mainQueue) {}

    struct Upload {
        std::shared_ptr<const TREvent> event;
        std::function<void(std::optional<TRError>)> finished;
    };

    void sendEvent(std::shared_ptr<const TREvent> event,
                   std::function<void(std::optional<TRError>)> finished) override {
        attempts.push_back(event);
        m_inFlight.push_back(Upload{std::move(event), std::move(finished)});
    }

    // Answers the oldest upload in flight: accepted, or refused as a refused connection.
    void answer(bool accepted) {
        answerWith(accepted ? std::nullopt : std::optional<TRError>(refusedError()));
    }
    // Answers the oldest upload in flight with `error` (none: accepted).
    void answerWith(std::optional<TRError> error) {
        Upload upload = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        m_mainQueue.async([finished = std::move(upload.finished), error] { finished(error); });
    }
    static TRError refusedError() {
        return TRError{"NSURLErrorDomain", -1004, "Could not connect to the server."};
    }
    // An error that says the event can never be sent.
    static TRError unsendableError() { return TRError{"Unsendable", -1, "This event cannot be written."}; }
    bool failureIsFinal(const TRError& error) const override { return error.domain == "Unsendable"; }
    std::size_t inFlight() const { return m_inFlight.size(); }

    // Every event handed to sendEvent, in order.
    std::vector<std::shared_ptr<const TREvent>> attempts;

private:
    SerialQueue& m_mainQueue;
    std::deque<Upload> m_inFlight;
};

// Takes events in batches, as the real sender does, and answers each batch when the test says so
// (on the main queue): how many of its events were accepted, and the failure after them.
class BatchingEventSender : public TREventSender {
public:
    explicit BatchingEventSender(SerialQueue& mainQueue) : m_mainQueue(mainQueue) {}

    struct Batch : Prepared {
        std::vector<std::shared_ptr<const TREvent>> events;
    };
    struct Sent {
        std::vector<std::shared_ptr<const TREvent>> events;
        std::shared_ptr<const std::atomic<bool>> stop;
        BatchFinished finished;
    };

    void sendEvent(std::shared_ptr<const TREvent>,
                   std::function<void(std::optional<TRError>)> finished) override {
        ADD_FAILURE() << "events go in batches";
        m_mainQueue.async([finished] { finished(TRError{"Test", 1, "not batched"}); });
    }
    std::unique_ptr<Prepared>
    prepareEvents(const std::vector<std::shared_ptr<const TREvent>>& events) override {
        auto batch = std::make_unique<Batch>();
        batch->events = events;
        batch->count = events.size();
        prepared.push_back(events);
        return batch;
    }
    void sendPrepared(std::unique_ptr<Prepared> batch, std::shared_ptr<const std::atomic<bool>> stop,
                      BatchFinished finished) override {
        sent.push_back(Sent{static_cast<Batch&>(*batch).events, std::move(stop), std::move(finished)});
    }
    // Answers the batch in flight (the last one sent).
    void answer(std::size_t accepted, std::optional<TRError> error = std::nullopt,
                Durability durability = {}) {
        ASSERT_FALSE(sent.empty());
        ASSERT_TRUE(sent.back().finished) << "answered twice";
        m_mainQueue.async([finished = std::move(sent.back().finished), accepted, error,
                           durability = std::move(durability)] { finished(accepted, error, durability); });
        sent.back().finished = nullptr;
    }
    bool inFlight() const { return !sent.empty() && sent.back().finished; }

    // Every batch made ready and every batch sent, in order.
    std::vector<std::vector<std::shared_ptr<const TREvent>>> prepared;
    std::vector<Sent> sent;

private:
    SerialQueue& m_mainQueue;
};

// A get-focus event that tells itself apart by its window title.
inline std::shared_ptr<TRFocusEvent> makeFocusEvent(const std::string& title, TimePoint when = {}) {
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(TREventDidGetFocus);
    event->setSensorID("FocusSensor");
    event->setTimestamp(when);
    event->setProcessID("4242");
    event->setProcessName("Firefox");
    event->setFilePath("https://example.org/" + title);
    event->setWindowTitle(title);
    return event;
}

inline std::string titleOf(const std::shared_ptr<const TREvent>& event) {
    auto focus = std::dynamic_pointer_cast<const TRFocusEvent>(event);
    return focus ? focus->windowTitle() : std::string("(not a focus event)");
}

inline std::vector<std::string> titlesOf(const std::vector<std::shared_ptr<const TREvent>>& events) {
    std::vector<std::string> titles;
    for (const auto& event : events) {
        titles.push_back(titleOf(event));
    }
    return titles;
}

} // namespace tr::test
