/*
 * Supplies a 32-bit millisecond count from the steady clock, or a fixed count while a test has
 * stopped it.
 */
#include "TickCount.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

std::atomic<bool> stopped{false};
std::atomic<std::uint32_t> stoppedAt{0};

} // namespace

std::uint32_t GetTickCount()
{
    if (stopped.load())
        return stoppedAt.load();
    using namespace std::chrono;
    // The cast drops the high bits, which makes the count wrap.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void setTickCountForTest(std::uint32_t now)
{
    // Stored before the flag, so a reader that sees the count stopped finds this value.
    stoppedAt.store(now);
    stopped.store(true);
}

void advanceTickCountForTest(std::uint32_t ms)
{
    stoppedAt.fetch_add(ms);
}

void releaseTickCountForTest()
{
    stopped.store(false);
}

} // namespace platform
