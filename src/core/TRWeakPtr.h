#pragma once
// Weak pointers for callbacks that may outlive the object they call back into: timer firings,
// notices, HTTP answers, delivery completions, delayed polls.
//
//   class TRThing {
//       ...
//       // Last member: destroyed first, so no callback reaches a half-destroyed object.
//       TRWeakPtrFactory<TRThing> m_weakFactory{this, m_mainQueue};
//   };
//
//   m_mainQueue.asyncAfter(d, m_weakFactory.guard(&TRThing::poll));           // a member
//   m_notifications.addObserver("X", m_weakFactory.guard([this](const TRNotification& n) {...}));
//   [weak = m_weakFactory.weakPtr()](Task done) { if (!weak) { done(); return; } weak->...; }
//
// The rule, as in Chromium's base/memory/weak_ptr.h: a weak pointer may be copied, passed and
// tested on any thread, but it is dereferenced (and a guarded callback runs) only on the queue
// that owns the object, the one given to its factory, where the owner is also destroyed; answers
// that arrive on another queue hop to the owner's queue first and are dereferenced there. The
// test itself is an atomic load, so one made on another thread is no data race, but it cannot keep
// the owner alive while the callback runs. Under the queue checks (TRQueueChecker.h) get(), `->`
// and `*` check the calling queue while the owner lives and report a dereference on any other.
//
// Objects owned by shared_ptr keep using weak_from_this(): there lock() holds the object for the
// callback's whole run, which the queue-state structs (the sensor controller's Pipeline, the
// project controller's State) rely on when their work runs on their own queue while the owner is
// destroyed on the main queue, and which the main-queue controllers that observers hold strongly
// rely on when a callback drops the last reference to its own object.
#include <atomic>
#include <functional>
#include <memory>
#include <source_location>
#include <type_traits>
#include <utility>

#include "core/TRQueueChecker.h"

namespace tr {

namespace detail {
// Shared by a factory and the weak pointers it handed out: false once they are invalidated, and
// the queue that owns the object (a MainQueue also owns the main thread outside every queue).
struct TRWeakFlag {
    TRWeakFlag(const SerialQueue& queue, bool main) : queue(queue), main(main) {}
    std::atomic<bool> valid{true};
    const SerialQueue& queue;
    const bool main;

    bool isValid() const { return valid.load(std::memory_order_acquire); }
    // Reports a dereference off the owner's queue. Only called while the owner lives, so the
    // queue (which outlives what it owns) is still there.
    void checkQueue([[maybe_unused]] const std::source_location& where) const {
#if TR_QUEUE_CHECKS
        const bool onQueue = main ? TRQueueChecker::isOnQueue(static_cast<const MainQueue&>(queue))
                                  : TRQueueChecker::isOnQueue(queue);
        if (!onQueue) {
            TRQueueChecker::fail(TRQueueCheckFailure{queue.label(), where.file_name(),
                                                     static_cast<int>(where.line()), where.function_name()});
        }
#endif
    }
};
} // namespace detail

template <typename T> class TRWeakPtrFactory;

template <typename T> class TRWeakPtr {
public:
    TRWeakPtr() = default;

    // The object, or nullptr once its factory is gone or was invalidated. On the owner's queue.
    T* get(const std::source_location& where = std::source_location::current()) const {
        if (!m_flag || !m_flag->isValid()) {
            return nullptr;
        }
        m_flag->checkQueue(where);
        return m_object;
    }
    // Whether the object still lives; on any thread (what it says may change at once elsewhere).
    explicit operator bool() const { return m_flag && m_flag->isValid(); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

private:
    friend class TRWeakPtrFactory<T>;
    TRWeakPtr(std::shared_ptr<const detail::TRWeakFlag> flag, T* object)
        : m_flag(std::move(flag)), m_object(object) {}

    std::shared_ptr<const detail::TRWeakFlag> m_flag;
    T* m_object = nullptr;
};

template <typename T> class TRWeakPtrFactory {
public:
    // `queue` owns the object: weak pointers are dereferenced on it. It outlives the factory.
    TRWeakPtrFactory(T* owner, const SerialQueue& queue)
        : m_owner(owner), m_flag(std::make_shared<detail::TRWeakFlag>(queue, false)) {}
    TRWeakPtrFactory(T* owner, const MainQueue& queue)
        : m_owner(owner), m_flag(std::make_shared<detail::TRWeakFlag>(queue, true)) {}
    // Every weak pointer handed out turns null. Runs on the owner's queue.
    ~TRWeakPtrFactory() { m_flag->valid.store(false, std::memory_order_release); }
    TRWeakPtrFactory(const TRWeakPtrFactory&) = delete;
    TRWeakPtrFactory& operator=(const TRWeakPtrFactory&) = delete;

    // Safe from any thread, except against invalidateWeakPtrs().
    TRWeakPtr<T> weakPtr() const { return TRWeakPtr<T>(m_flag, m_owner); }

    // Every weak pointer handed out so far turns null; those handed out from now on work. For an
    // owner that starts over (a bus served anew drops what the last one queued). On the owner's
    // queue, or where the owner makes sure no weakPtr() runs at the same time.
    void invalidateWeakPtrs() {
        auto fresh = std::make_shared<detail::TRWeakFlag>(m_flag->queue, m_flag->main);
        m_flag->valid.store(false, std::memory_order_release);
        m_flag = std::move(fresh);
    }

    // `callback` (a callable, or a member function of T) wrapped so that it does nothing once the
    // owner is gone. Calls return nothing. A call on another queue than the owner's is reported at
    // the place that made the guard.
    template <typename F>
    auto guard(F callback, std::source_location where = std::source_location::current()) const {
        return [weak = weakPtr(), callback = std::move(callback), where](auto&&... args) {
            if (T* owner = weak.get(where)) {
                if constexpr (std::is_member_function_pointer_v<F>) {
                    std::invoke(callback, owner, std::forward<decltype(args)>(args)...);
                } else {
                    std::invoke(callback, std::forward<decltype(args)>(args)...);
                }
            }
        };
    }

private:
    T* const m_owner;
    std::shared_ptr<detail::TRWeakFlag> m_flag;
};

} // namespace tr
