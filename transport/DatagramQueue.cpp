#include "DatagramQueue.h"

#include <cstring>
#include <utility>

void DatagramQueue::Batch::append(const char* peer, const char* payload, std::size_t size)
{
    const std::size_t start = bytes_.size();
    // Kept as an offset, since growing the buffer may move it.
    starts_.push_back(static_cast<std::uint32_t>(start));
    bytes_.resize(start + kPeerSize + size + 1);
    char* at = bytes_.data() + start;
    std::strncpy(at, peer, kPeerSize - 1);
    at[kPeerSize - 1] = '\0';
    std::memcpy(at + kPeerSize, payload, size);
    at[kPeerSize + size] = '\0';
}

void DatagramQueue::Batch::clear()
{
    bytes_.clear();
    starts_.clear();
}

DatagramQueue::~DatagramQueue()
{
    stop();
}

std::size_t DatagramQueue::bytesOf(const Batches& batches)
{
    std::size_t bytes = 0;
    for (const Batch& b : batches)
        bytes += b.bytes();
    return bytes;
}

bool DatagramQueue::push(Batch& batch)
{
    const std::size_t bytes = batch.bytes();
    if (!budget_.acquire(bytes, waiter_))
        return false;
    Batch copy = batch; // as large as its datagrams: the reader's grown buffers stay its own
    batch.clear();
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        budget_.release(bytes);
        return false;
    }
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(copy));
    if (wasEmpty) {
        lock.unlock();
        changed_.notify_all();
    }
    return true;
}

bool DatagramQueue::takeAll(Batches& taken)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    if (stopped_)
        return false;
    std::swap(queue_, taken);
    return true;
}

void DatagramQueue::done(Batches& taken)
{
    const std::size_t bytes = bytesOf(taken);
    taken.clear();
    budget_.release(bytes);
}

void DatagramQueue::stop()
{
    Batches dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        std::swap(queue_, dropped);
    }
    changed_.notify_all();
    budget_.cancel(waiter_);
    budget_.release(bytesOf(dropped));
}
