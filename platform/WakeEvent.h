#pragma once

namespace platform {

// A wake-up that a worker's wait on a socket also watches, so other threads can end the wait at
// once instead of the worker polling. Any thread may signal; only the waiting thread waits.
class WakeEvent {
public:
    enum class WaitResult { Readable, Woken, Failed };

    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void signal();

    // Waits until `socket` is readable or the event is signalled; a socket of -1 waits on the
    // event alone. A signal is consumed by the wait that reports it (Woken), and one that came
    // before the wait began ends it at once. Failed also covers an interrupted wait.
    WaitResult waitReadable(int socket);

private:
    int fd_;
};

} // namespace platform
