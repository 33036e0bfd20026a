#pragma once

#include "ReadAheadBudget.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Datagrams that a discovery thread has taken from its socket and not yet handed over, so that
// reading goes on while the window is slow to take them. What it holds, those in a hand-over
// included, counts against a budget shared with the other discovery threads: when that is
// spent, the socket buffers.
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
    // Batches in arrival order, each held in memory of its own size.
    using Batches = std::vector<Batch>;

    explicit DatagramQueue(ReadAheadBudget& budget) : budget_(budget) {}
    ~DatagramQueue();

    // Queues a copy of `batch` and clears it; waits in line while the budget is spent. False,
    // without queuing, once stopped.
    bool push(Batch& batch);
    // Waits while empty, then moves everything queued into the empty `taken`; its bytes stay
    // held until done(). False once stopped, even with datagrams left.
    bool takeAll(Batches& taken);
    // The hand-over of what was taken has ended: returns its bytes and empties it.
    void done(Batches& taken);
    // Drops what waits, returning its bytes, and ends every wait.
    void stop();

private:
    static std::size_t bytesOf(const Batches& batches);

    ReadAheadBudget& budget_;
    ReadAheadBudget::Waiter waiter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Batches queue_;
    bool stopped_ = false;
};
