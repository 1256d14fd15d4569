#include "delivery/TREventSender.h"

namespace tr {

namespace {

struct PreparedEvents : TREventSender::Prepared {
    std::vector<std::shared_ptr<const TREvent>> events;
};

// One batch sent event by event; each step runs in the answer of the one before (main queue).
struct ChainedEvents : std::enable_shared_from_this<ChainedEvents> {
    TREventSender* sender = nullptr;
    std::vector<std::shared_ptr<const TREvent>> events;
    std::shared_ptr<const std::atomic<bool>> stop;
    TREventSender::BatchFinished finished;
    std::size_t accepted = 0;

    void sendNext() {
        sender->sendEvent(events[accepted], [self = shared_from_this()](std::optional<TRError> error) {
            if (error) {
                self->finished(self->accepted, std::move(error), {});
                return;
            }
            self->events[self->accepted++] = nullptr;
            if (self->accepted == self->events.size() || (self->stop && self->stop->load())) {
                self->finished(self->accepted, std::nullopt, {});
                return;
            }
            self->sendNext();
        });
    }
};

} // namespace

std::unique_ptr<TREventSender::Prepared>
TREventSender::prepareEvents(const std::vector<std::shared_ptr<const TREvent>>& events) {
    auto prepared = std::make_unique<PreparedEvents>();
    prepared->events = events;
    prepared->count = events.size();
    return prepared;
}

void TREventSender::sendPrepared(std::unique_ptr<Prepared> batch,
                                 std::shared_ptr<const std::atomic<bool>> stop, BatchFinished finished) {
    auto chain = std::make_shared<ChainedEvents>();
    chain->sender = this;
    chain->events = std::move(static_cast<PreparedEvents&>(*batch).events);
    chain->stop = std::move(stop);
    chain->finished = std::move(finished);
    chain->sendNext();
}

} // namespace tr
