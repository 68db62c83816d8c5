// The host side of the module's memory: the zel_host_* functions of
// zel/module.h, exported by every program that loads the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/module.h"

namespace zel_host {

// Exit status of a process whose allocator refused a request of the module.
constexpr int allocation_refused_status = 89;

// Refuse the k-th allocation or reallocation from now on (1-based; 0 = never).
void refuse_allocation_request(std::uint64_t k);
std::uint64_t allocation_requests();

// Called by the allocation-failure handler with the refused request, before
// it reports it and ends the process: lets a test look at the state of the
// process at that moment (the module's counters, the reports so far).
using RefusalObserver = void (*)(std::size_t size, std::size_t alignment);
void observe_refusal(RefusalObserver observer);

} // namespace zel_host
