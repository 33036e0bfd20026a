#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping after 2^32 - 1 like the system tick counter.
std::uint32_t GetTickCount();

// Test hooks: make the count read `now` from here on, or jump it forward.
void setTickCountForTest(std::uint32_t now);
void advanceTickCountForTest(std::uint32_t ms);

} // namespace platform
