/*
 * Moves datagrams from a reading thread to a handing-over one through a mutex-guarded batch. The
 * reader fills its own Batch and pushes it; the other thread loops over takeAll and done, which
 * alone lowers the held byte count and so lets a blocked push continue.
 */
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

void DatagramQueue::Batch::appendAll(const Batch& other)
{
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    // With 117 bytes already here, starts 0 and 50 become 117 and 167.
    for (std::uint32_t s : other.starts_)
        starts_.push_back(offset + s);
}

void DatagramQueue::Batch::clear()
{
    bytes_.clear();
    starts_.clear();
}

bool DatagramQueue::push(Batch& batch)
{
    std::unique_lock lock(mutex_);
    const std::size_t bytes = batch.bytes();
    // A batch larger than the capacity gets in once nothing is held; otherwise it would wait
    // forever.
    changed_.wait(lock, [&] { return stopped_ || held_ == 0 || held_ + bytes <= capacity_; });
    if (stopped_)
        return false;
    const bool wasEmpty = queue_.empty();
    queue_.appendAll(batch);
    held_ += bytes;
    batch.clear();
    // A taker sleeps only while the queue is empty.
    if (wasEmpty) {
        lock.unlock();
        changed_.notify_all();
    }
    return true;
}

bool DatagramQueue::takeAll(Batch& batch)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    if (stopped_)
        return false;
    std::swap(queue_, batch);
    return true;
}

void DatagramQueue::done(Batch& batch)
{
    {
        std::lock_guard lock(mutex_);
        // Must count the batch exactly as taken, so before clear().
        held_ -= batch.bytes();
    }
    batch.clear();
    changed_.notify_all();
}

void DatagramQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}
