/*
 * Checks the host's pointers, frees its text and turns failures into a report plus an error
 * handle. A handler calls report_failure first and then returns barrier_error, so the handle
 * carries one fixed message and the details go to standard error. A foreign exception yields no
 * handle, since the process aborts.
 */
#include "zel-binary/src/module_shell.h"

#include <cstdio>
#include <cstdlib>

#include "metering/allocator.h"

namespace zel_binary {
namespace {

constexpr std::string_view barrier_message = "Panic occurred calling solve_challenge";

void write_report(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void release_error(zel_error* error) {
  delete error;
}

} // namespace

HostArguments checked_arguments(const zel_challenge* challenge,
                                const zel_save_solution* save_solution) {
  if (challenge == nullptr) zel_common::raise_failure("null pointer: the challenge is null");
  if (save_solution == nullptr) zel_common::raise_failure("null pointer: save_solution is null");
  if (save_solution->save == nullptr)
    zel_common::raise_failure("null pointer: save_solution.save is null");
  return {*challenge, *save_solution};
}

void OwnedText::release() {
  if (text.bytes != nullptr && text.length > 0) zel_metering::release(text.bytes, text.length, 1);
  // Clearing the pointer makes a second call do nothing, so the destructor can follow an explicit
  // release.
  text = {nullptr, 0};
}

void report_failure(const zel_common::Failure& failure) {
  write_report("module failure at " + zel_common::describe_failure(failure) + "\n");
}

void report_failure(const std::exception& failure) {
  write_report(std::string("module failure in the C++ runtime: ") + failure.what() + "\n");
}

void abort_on_foreign_exception() {
  write_report("module: a foreign exception reached the failure barrier; the module cannot catch "
               "it, aborting\n");
  std::abort();
}

zel_result barrier_error() {
  // The message points into a string literal, so release_error deletes just the struct.
  auto* error = new zel_error{barrier_message.data(), barrier_message.size(), release_error};
  return reinterpret_cast<zel_result>(error);
}

} // namespace zel_binary
