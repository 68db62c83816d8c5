// The exported memory counters; the accounting that updates them is inline
// in metering/allocator.h.
#include "metering/allocator.h"

#define ZEL_EXPORT __attribute__((visibility("default")))

extern "C" {
ZEL_EXPORT std::int64_t __curr_memory_usage = 0;
ZEL_EXPORT std::int64_t __max_memory_usage = 0;
ZEL_EXPORT std::int64_t __total_memory_usage = 0;
}
