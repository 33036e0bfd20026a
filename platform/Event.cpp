/*
 * Implements events that threads can set, reset and wait for, several at a time. Every wait ends
 * up in waitUntil, which enters one stack-allocated Waiter in each event's list, tests the events,
 * and sleeps until set() flags that Waiter. Locks nest in one order, the event's mutex and then
 * the waiter's; waitUntil holds no waiter mutex while it locks an event.
 */
#include "Event.h"

#include <algorithm>

namespace platform {

// One per waiting call; registered with every event it waits for, so any of them can wake it.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable woken;
    // Remembers a set() that arrives between the test of the events and the sleep, which a bare
    // notification would lose.
    bool signalled = false;
};

Event::Event(Reset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

void Event::set()
{
    std::lock_guard lock(mutex_);
    // Every waiter is woken even for an auto-reset event; the first to reach tryTake() gets it and
    // the others go back to sleep.
    set_ = true;
    // A waiter unregisters under mutex_ before it goes away, so each one here is alive.
    for (Waiter* w : waiters_) {
        {
            std::lock_guard wlock(w->mutex);
            w->signalled = true;
        }
        w->woken.notify_one();
    }
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::tryTake()
{
    std::lock_guard lock(mutex_);
    if (!set_)
        return false;
    if (reset_ == Reset::Auto)
        set_ = false;
    return true;
}

bool Event::isSet() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

int waitUntil(std::initializer_list<Event*> events,
              std::optional<std::chrono::steady_clock::time_point> deadline, bool take)
{
    Event::Waiter waiter;
    // Registration comes before the first test; the other way round, a set() between the two would
    // wake nobody.
    for (Event* e : events) {
        std::lock_guard lock(e->mutex_);
        e->waiters_.push_back(&waiter);
    }
    int taken = kWaitTimeout;
    // The events are tested before the first sleep, so a time-out of 0 still takes an event that
    // is already set.
    for (;;) {
        int index = 0;
        for (Event* e : events) {
            if (take ? e->tryTake() : e->isSet()) {
                taken = index;
                break;
            }
            ++index;
        }
        if (taken != kWaitTimeout)
            break;
        std::unique_lock lock(waiter.mutex);
        const auto signalled = [&] { return waiter.signalled; };
        if (!deadline)
            waiter.woken.wait(lock, signalled);
        else if (!waiter.woken.wait_until(lock, *deadline, signalled))
            break;
        // Cleared before the events are tested again, so a later set() raises it anew and the next
        // sleep ends at once.
        waiter.signalled = false;
    }
    // The waiter lives on this stack, so no list may keep its address after the return.
    for (Event* e : events) {
        std::lock_guard lock(e->mutex_);
        e->waiters_.erase(std::find(e->waiters_.begin(), e->waiters_.end(), &waiter));
    }
    return taken;
}

int waitForAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout)
{
    return waitUntil(events, std::chrono::steady_clock::now() + timeout, true);
}

int waitForAnySet(std::initializer_list<Event*> events, std::chrono::milliseconds timeout)
{
    return waitUntil(events, std::chrono::steady_clock::now() + timeout, false);
}

bool Event::wait(std::chrono::milliseconds timeout)
{
    return waitForAny({this}, timeout) == 0;
}

void Event::wait()
{
    waitUntil({this}, std::nullopt, true);
}

} // namespace platform
