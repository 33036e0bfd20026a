#include "ReadAheadBudget.h"

#include <algorithm>

bool ReadAheadBudget::acquire(std::size_t bytes, Waiter& waiter)
{
    std::unique_lock lock(mutex_);
    if (waiter.cancelled)
        return false;
    if (line_.empty() && fits(bytes)) {
        used_ += bytes;
        return true;
    }
    waiter.bytes = bytes;
    waiter.granted = false;
    line_.push_back(&waiter);
    waiter.served.wait(lock, [&] { return waiter.granted || waiter.cancelled; });
    return waiter.granted;
}

void ReadAheadBudget::release(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    serveWaiting();
}

void ReadAheadBudget::cancel(Waiter& waiter)
{
    std::lock_guard lock(mutex_);
    waiter.cancelled = true;
    const auto at = std::find(line_.begin(), line_.end(), &waiter);
    if (at == line_.end())
        return;
    line_.erase(at);
    waiter.served.notify_one();
    serveWaiting(); // the next in line may fit where this one did not
}

// Called with the mutex held: serves the line from its front while the front fits.
void ReadAheadBudget::serveWaiting()
{
    while (!line_.empty() && fits(line_.front()->bytes)) {
        Waiter& next = *line_.front();
        line_.pop_front();
        used_ += next.bytes;
        next.granted = true;
        next.served.notify_one();
    }
}

std::size_t ReadAheadBudget::used() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

void ReadAheadBudget::setCapacityForTest(std::size_t capacityBytes)
{
    std::lock_guard lock(mutex_);
    capacity_ = capacityBytes;
    serveWaiting();
}
