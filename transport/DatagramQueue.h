#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Datagrams that a discovery thread has taken from its socket and not yet handed over, so that
// reading goes on while the window is slow to take them. Bounded by the memory they take, those
// in a hand-over included: when full, the socket buffers.
class DatagramQueue {
public:
    // Datagrams in arrival order, packed in one buffer: each the sender's dotted address
    // (NUL-padded to kPeerSize bytes), then the payload and a NUL.
    class Batch {
    public:
        static constexpr std::size_t kPeerSize = 16;
        // Besides its bytes, a datagram costs an index entry and its hand-over's two parameters.
        static constexpr std::size_t kEntryOverhead = sizeof(std::uint32_t) + 2 * sizeof(void*);

        void append(const char* peer, const char* payload, std::size_t size);
        void appendAll(const Batch& other);
        void clear();
        std::size_t count() const { return starts_.size(); }
        bool empty() const { return starts_.empty(); }
        std::size_t bytes() const { return bytes_.size() + starts_.size() * kEntryOverhead; }
        const char* peer(std::size_t i) const { return bytes_.data() + starts_[i]; }
        const char* text(std::size_t i) const { return peer(i) + kPeerSize; }

    private:
        std::vector<char> bytes_;
        std::vector<std::uint32_t> starts_;
    };

    explicit DatagramQueue(std::size_t capacityBytes) : capacity_(capacityBytes) {}

    // Queues all of `batch` and empties it; waits while that would pass the capacity (unless
    // nothing is held); false, without queuing, once stopped.
    bool push(Batch& batch);
    // Waits while empty, then moves everything queued into the empty `batch`; its bytes stay
    // held until done(). False once stopped, even with datagrams left.
    bool takeAll(Batch& batch);
    // The hand-over of a taken batch has ended: releases its bytes and empties it.
    void done(Batch& batch);
    void stop();

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Batch queue_;
    std::size_t held_ = 0; // queued, and taken but not done
    bool stopped_ = false;
};
