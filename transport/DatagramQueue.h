#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

// Datagrams that a discovery thread has taken from its socket and not yet handed over, so that
// reading goes on while the window is slow to take one. Bounded: when full, the socket buffers.
class DatagramQueue {
public:
    struct Datagram {
        char peer[16] = {}; // dotted sender address, NUL-terminated
        QByteArray payload;
    };

    explicit DatagramQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits while full; false, without queuing, once stopped.
    bool push(Datagram d);
    // Waits while empty; false once stopped, even with datagrams left.
    bool pop(Datagram& d);
    void stop();

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Datagram> queue_;
    bool stopped_ = false;
};
