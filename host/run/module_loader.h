// Loading the module and calling it as a host: the exports resolved by name,
// challenges turned into the views the module reads, and the reports it makes
// collected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "challenges/satisfiability/challenge.h"
#include "zel/module.h"

namespace zel_host {

// The five exported counters at one moment.
struct Counters {
  std::int64_t fuel_remaining = 0;
  std::uint64_t runtime_signature = 0;
  std::int64_t current = 0; // __curr_memory_usage
  std::int64_t peak = 0;    // __max_memory_usage
  std::int64_t total = 0;   // __total_memory_usage
};

struct Module {
  void* handle = nullptr;
  zel_result (*entry_point)(const zel_challenge*, const zel_save_solution*, zel_text) = nullptr;
  void (*help)() = nullptr;
  std::int64_t* fuel_remaining = nullptr;
  std::uint64_t* runtime_signature = nullptr;
  std::int64_t* curr_memory_usage = nullptr;
  std::int64_t* max_memory_usage = nullptr;
  std::int64_t* total_memory_usage = nullptr;
  // The counters as loading left them, before any of the module's code ran:
  // what a process that loads the module for one run starts that run from.
  Counters at_load;
};
Counters read_counters(const Module& module);

// dlopen with RTLD_NOW | RTLD_LOCAL; a missing file or export is a Failure.
Module load_module(const std::string& path);

// The module's view of a challenge; it borrows the record's clause views.
struct ChallengeView {
  zel_challenge challenge;
};
ChallengeView view_of(const zel_challenges::satisfiability::Challenge& challenge);

// Every assignment the module reported, in order.
struct ReportLog {
  std::vector<std::vector<std::uint8_t>> reports;
  zel_result answer = 0; // what save_solution returns to the module
};
zel_save_solution recorder(ReportLog& log);

// A hyperparameter text in a block of the host allocator, as the module
// expects to receive it (it releases the block itself).
zel_text host_text(std::string_view text);

// The message of an error the module returned, and its release.
std::string error_message(zel_result error);
void release_error(zel_result error);

// An error value of the host's, for a save_solution that fails.
zel_result host_error(std::string_view message);

} // namespace zel_host
