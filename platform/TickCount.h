#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping after 2^32 - 1 like the system tick counter.
std::uint32_t GetTickCount();

// Test hooks: stop the count at `now`, move a stopped count forward, and let it run again.
void setTickCountForTest(std::uint32_t now);
void advanceTickCountForTest(std::uint32_t ms);
void releaseTickCountForTest();

} // namespace platform
