// The system's one failure mechanism.
//
// A failure aborts the running computation: raise_failure throws a Failure,
// the stack unwinds with every function releasing what it holds, and the
// module's failure barrier contains it. Nothing in the libraries returns error
// codes for these conditions.
#pragma once

#include <source_location>
#include <string>

namespace zel_common {

struct Failure {
  std::string message;
  std::source_location location;
};

[[noreturn]] void raise_failure(std::string message,
                                std::source_location location = std::source_location::current());

// "FILE:LINE:COLUMN: MESSAGE", the form of a failure report.
std::string describe_failure(const Failure& failure);

} // namespace zel_common
