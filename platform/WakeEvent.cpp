#include "WakeEvent.h"

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (fd_ != -1)
        close(fd_);
}

void WakeEvent::signal()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the waiter, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

WakeEvent::WaitResult WakeEvent::waitReadable(int socket)
{
    // poll() skips a -1 entry; without an eventfd the wait falls back to a 500 us poll.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {socket, POLLIN, 0}};
    const timespec fallback{0, 500'000};
    if (ppoll(fds, 2, fd_ == -1 ? &fallback : nullptr, nullptr) <= 0)
        return WaitResult::Failed;
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
        return WaitResult::Woken;
    }
    // An error or hang-up on the socket also reports it readable: the receive then sees the error.
    return fds[1].revents ? WaitResult::Readable : WaitResult::Failed;
}

} // namespace platform
