#pragma once

namespace platform {

// Fixes the allocator's thresholds at their defaults: large blocks then always come from the
// system and go back to it when freed. Left to itself the allocator raises them after a large
// block is freed, and then keeps what a flood of answers took long after it was freed.
void KeepFreedMemoryReturnable();

// Gives the pages of freed memory back to the system, as after a search has dropped its table.
void ReturnFreedMemory();

} // namespace platform
