#include "FreedMemory.h"

#include <malloc.h>

namespace platform {

namespace {
constexpr int kThreshold = 128 * 1024; // the allocator's own starting value
}

void KeepFreedMemoryReturnable()
{
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}

} // namespace platform
