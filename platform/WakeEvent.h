#pragma once

#include <chrono>
#include <optional>

namespace platform {

// A wake-up that a worker's wait on a socket also watches, so other threads can end the wait at
// once instead of the worker polling. Any thread may signal; only the waiting thread waits.
class WakeEvent {
public:
    enum class WaitResult { Ready, Woken, Failed };
    enum class Readiness { Read, Write };

    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void signal();

    // Waits until `socket` is ready, the event is signalled, or `timeout` (none: no limit) has
    // passed (Failed). A socket of -1 waits on the event alone. A signal is consumed by the wait
    // that reports it (Woken), and one that came before the wait began ends it at once. An error or
    // hang-up on the socket counts as ready: the next call on it reports the error.
    WaitResult waitSocket(int socket, Readiness readiness,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    WaitResult waitReadable(int socket) { return waitSocket(socket, Readiness::Read); }

private:
    int fd_;
};

} // namespace platform
