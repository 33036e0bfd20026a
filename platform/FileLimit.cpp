#include "FileLimit.h"

#include <csignal>

#include <sys/resource.h>

namespace platform {

bool RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool LeavesDescriptorReserve(int fd)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // With a limit of 1024, 959 passes (1023 < 1024) and 960 does not.
    return static_cast<rlim_t>(fd) + kDescriptorReserve < limit.rlim_cur;
}

} // namespace platform
