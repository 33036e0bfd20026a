#include "TickCount.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

std::atomic<std::uint32_t> offset{0};

std::uint32_t steadyMilliseconds()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

} // namespace

std::uint32_t GetTickCount()
{
    return steadyMilliseconds() + offset.load();
}

void setTickCountForTest(std::uint32_t now)
{
    offset.store(now - steadyMilliseconds());
}

void advanceTickCountForTest(std::uint32_t ms)
{
    offset.fetch_add(ms);
}

} // namespace platform
