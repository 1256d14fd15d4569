#pragma once
// Weak pointers for callbacks that may outlive the object they call back into: timer firings,
// notices, HTTP answers, delivery completions, delayed polls.
//
//   class TRThing {
//       ...
//       // Last member: destroyed first, so no callback reaches a half-destroyed object.
//       TRWeakPtrFactory<TRThing> m_weakFactory{this};
//   };
//
//   m_mainQueue.asyncAfter(d, m_weakFactory.guard(&TRThing::poll));           // a member
//   m_notifications.addObserver("X", m_weakFactory.guard([this](const TRNotification& n) {...}));
//   [weak = m_weakFactory.weakPtr()](Task done) { if (!weak) { done(); return; } weak->...; }
//
// The rule, as in Chromium's base/memory/weak_ptr.h: a weak pointer may be copied, passed and
// tested on any thread, but it is dereferenced (and a guarded callback runs) only on the queue
// where its owner is destroyed; answers that arrive on another queue hop to the owner's queue
// first and are tested there. The test itself is an atomic load, so one made on another thread is
// no data race, but it cannot keep the owner alive while the callback runs.
//
// Objects owned by shared_ptr keep using weak_from_this(): there lock() holds the object for the
// callback's whole run, which the queue-state structs (the sensor controller's Pipeline, the
// project controller's State) rely on when their work runs on their own queue while the owner is
// destroyed on the main queue, and which the main-queue controllers that observers hold strongly
// rely on when a callback drops the last reference to its own object.
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tr {

namespace detail {
// Shared by a factory and the weak pointers it handed out; false once they are invalidated.
struct TRWeakFlag {
    std::atomic<bool> valid{true};
};
} // namespace detail

template <typename T> class TRWeakPtrFactory;

template <typename T> class TRWeakPtr {
public:
    TRWeakPtr() = default;

    // The object, or nullptr once its factory is gone or was invalidated.
    T* get() const { return m_flag && m_flag->valid.load(std::memory_order_acquire) ? m_object : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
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
    explicit TRWeakPtrFactory(T* owner) : m_owner(owner) {}
    // Every weak pointer handed out turns null. Runs on the owner's queue.
    ~TRWeakPtrFactory() { m_flag->valid.store(false, std::memory_order_release); }
    TRWeakPtrFactory(const TRWeakPtrFactory&) = delete;
    TRWeakPtrFactory& operator=(const TRWeakPtrFactory&) = delete;

    // Safe from any thread.
    TRWeakPtr<T> weakPtr() const { return TRWeakPtr<T>(m_flag, m_owner); }

    // `callback` (a callable, or a member function of T) wrapped so that it does nothing once the
    // owner is gone. Calls return nothing.
    template <typename F> auto guard(F callback) const {
        return [weak = weakPtr(), callback = std::move(callback)](auto&&... args) {
            if (T* owner = weak.get()) {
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
    const std::shared_ptr<detail::TRWeakFlag> m_flag = std::make_shared<detail::TRWeakFlag>();
};

} // namespace tr
