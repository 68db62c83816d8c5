// The pieces of the module shell around entry_point: ownership of the host's
// hyperparameter text, the step from a parse result to a value or a failure,
// the failure report, and the error value handed back to the host.
#pragma once

#include <exception>
#include <source_location>
#include <string_view>
#include <utility>
#include <variant>

#include "common/failure.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"
#include "zel-binary/src/hyperparameters.h"
#include "zel/module.h"

namespace zel_binary {

// The host's text, owned by the module from the call on: released exactly
// once, either explicitly after the parse or when a failure unwinds.
struct OwnedText {
  zel_text text;

  explicit OwnedText(zel_text owned) : text(owned) {}
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { release(); }

  bool present() const { return text.bytes != nullptr; }
  std::string_view view() const { return {reinterpret_cast<const char*>(text.bytes), text.length}; }
  void release();
};

// The map of a successful parse, or a failure at the caller's position that
// carries the reader's description of the fault.
inline zel_algorithms::HyperparameterMap
value_or_raise(ParsedHyperparameters parsed,
               std::source_location where = std::source_location::current()) {
  if (auto* fault = std::get_if<HyperparameterFault>(&parsed))
    zel_common::raise_failure(
        "a value was required but an error was found: " + describe_fault(*fault), where);
  return std::move(std::get<zel_algorithms::HyperparameterMap>(parsed));
}

// The host's arguments of entry_point, checked: a null challenge,
// save_solution or save function fails the call with a failure that names
// the argument. (The challenge's arrays are checked where the solver reads
// them.)
struct HostArguments {
  const zel_challenge& challenge;
  const zel_save_solution& save_solution;
};
HostArguments checked_arguments(const zel_challenge* challenge,
                                const zel_save_solution* save_solution);

// Writes the failure report of a contained failure to standard error.
void report_failure(const zel_common::Failure& failure);
void report_failure(const std::exception& failure);

// A foreign exception cannot be contained: report it and abort.
[[noreturn]] void abort_on_foreign_exception();

// The solver's 8-bit counts met a clause they cannot hold: the rest of the
// solve with 32-bit counts, inside a barrier of its own
// (wide_counts_barrier.cpp: out of entry_point's source, so that
// entry_point compiles, and is metered, as it did without it).
zel_result
continue_inside_barrier(zel_algorithms::satisfiability::vantrel::CountsTooNarrow& handed_over,
                        const zel_save_solution& save_solution);

// The barrier's error value; the host releases it through its release function.
zel_result barrier_error();

} // namespace zel_binary
