#include "WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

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

WakeEvent::WaitResult WakeEvent::waitSocket(int socket, Readiness readiness,
                                            std::optional<std::chrono::milliseconds> timeout)
{
    // poll() skips a -1 entry; without an eventfd an unlimited wait falls back to a 500 us poll.
    const short events = readiness == Readiness::Read ? POLLIN : POLLOUT;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {socket, events, 0}};
    timespec limit{0, 500'000};
    if (timeout) {
        limit.tv_sec = static_cast<time_t>(timeout->count() / 1000);
        limit.tv_nsec = static_cast<long>(timeout->count() % 1000) * 1'000'000;
    }
    const bool limited = timeout || fd_ == -1;
    if (ppoll(fds, 2, limited ? &limit : nullptr, nullptr) <= 0)
        return WaitResult::Failed;
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
        return WaitResult::Woken;
    }
    return fds[1].revents ? WaitResult::Ready : WaitResult::Failed;
}

} // namespace platform
