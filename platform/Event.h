#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// A kernel-style event: auto-reset events let one waiter take each set, manual-reset events stay
// set until reset.
class Event {
public:
    enum class Reset { Auto, Manual };

    explicit Event(Reset reset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();

    // Takes the event when it is set (clearing it if auto-reset); never waits.
    bool tryTake();
    // Peeks without taking: for manual-reset events, and for a look at an auto-reset one that a
    // waiter takes later under a lock of its own.
    bool isSet() const;

    // Waits until the event is set and takes it; false after the time-out.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    struct Waiter;
    friend int waitUntil(std::initializer_list<Event*>,
                         std::optional<std::chrono::steady_clock::time_point>, bool take);

    mutable std::mutex mutex_;
    std::vector<Waiter*> waiters_;
    const Reset reset_;
    bool set_;
};

constexpr int kWaitTimeout = -1;

// Waits until one of the events is set, at most `timeout`, and takes it. Returns its index in
// `events`, the lowest when several are set, or kWaitTimeout.
int waitForAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout);

// As waitForAny, but leaves the event set, for a waiter that takes it later under a lock of its own.
int waitForAnySet(std::initializer_list<Event*> events, std::chrono::milliseconds timeout);

} // namespace platform
