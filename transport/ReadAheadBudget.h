#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

// Bytes of read answers that the discovery threads may hold, all of them together, between
// reading them from their sockets and handing them over: so a flood on every address costs one
// bound, not one per address. Readers that must wait are served in turn, so no socket starves.
class ReadAheadBudget {
public:
    // One reader's place in the line; a cancelled one gives up its wait and is not served again.
    class Waiter {
        friend class ReadAheadBudget;
        std::condition_variable served;
        std::size_t bytes = 0;
        bool granted = false;
        bool cancelled = false;
    };

    explicit ReadAheadBudget(std::size_t capacityBytes) : capacity_(capacityBytes) {}

    // Takes `bytes`, waiting in line while they do not fit; while nothing is taken they always
    // do, so one receive larger than the budget still goes. False, taking nothing, once cancelled.
    bool acquire(std::size_t bytes, Waiter& waiter);
    void release(std::size_t bytes);
    // Ends the waiter's present wait and every later one.
    void cancel(Waiter& waiter);

    std::size_t used() const;
    // Lowers the bound, so a test can reach it with a few answers.
    void setCapacityForTest(std::size_t capacityBytes);

private:
    bool fits(std::size_t bytes) const { return used_ == 0 || used_ + bytes <= capacity_; }
    void serveWaiting();

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::deque<Waiter*> line_;
};
