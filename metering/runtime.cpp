// The exported fuel counters.
#include <cstdint>

#define ZEL_EXPORT __attribute__((visibility("default")))

extern "C" {
ZEL_EXPORT std::int64_t __fuel_remaining = 10000;
ZEL_EXPORT std::uint64_t __runtime_signature = 0;
}
