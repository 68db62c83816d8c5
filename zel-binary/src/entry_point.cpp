// The module's two exports. entry_point runs one solve inside the failure
// barrier, which turns every failure of the module into the one error value
// the host sees; help prints the algorithm's help text.
#include <exception>
#include <optional>

#include "zel-algorithms/src/satisfiability/vantrel/mod.h"
#include "zel-binary/src/module_shell.h"

#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace vantrel = zel_algorithms::satisfiability::vantrel;
using zel_algorithms::HyperparameterMap;
using namespace zel_binary;

namespace {

// Inside the barrier: the host's pointers checked, the text parsed, the solve.
zel_result solve_inside_barrier(const zel_challenge* challenge,
                                const zel_save_solution* save_solution, zel_text hyperparameters) {
  OwnedText text(hyperparameters); // released however the call ends
  const HostArguments arguments = checked_arguments(challenge, save_solution);
  // Reports of a text that does not parse point at the next line: keep it there.
  // clang-format off
  const std::optional<HyperparameterMap> options = text.present() ? std::optional<HyperparameterMap>(value_or_raise(zel_binary::parse_hyperparameters(text.view()))) : std::nullopt;
  // clang-format on
  text.release();
  return vantrel::solve_challenge(arguments.challenge, arguments.save_solution, options);
}

} // namespace

ZEL_EXPORT zel_result entry_point(const zel_challenge* challenge,
                                  const zel_save_solution* save_solution,
                                  zel_text hyperparameters) {
  try {
    return solve_inside_barrier(challenge, save_solution, hyperparameters);
  } catch (const zel_common::Failure& failure) {
    report_failure(failure);
  } catch (const std::exception& failure) {
    report_failure(failure);
  } catch (vantrel::CountsTooNarrow& handed_over) {
    // Matched after the failures, so that containing one costs what it did.
    return continue_inside_barrier(handed_over, *save_solution);
  } catch (...) {
    abort_on_foreign_exception();
  }
  return barrier_error();
}

ZEL_EXPORT void help() {
  vantrel::help();
}
