#include "DatagramQueue.h"

bool DatagramQueue::push(Datagram d)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || queue_.size() < capacity_; });
    if (stopped_)
        return false;
    queue_.push_back(std::move(d));
    if (queue_.size() == 1) {
        lock.unlock();
        changed_.notify_all();
    }
    return true;
}

bool DatagramQueue::pop(Datagram& d)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    if (stopped_)
        return false;
    const bool wasFull = queue_.size() == capacity_;
    d = std::move(queue_.front());
    queue_.pop_front();
    if (wasFull) {
        lock.unlock();
        changed_.notify_all();
    }
    return true;
}

void DatagramQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}
