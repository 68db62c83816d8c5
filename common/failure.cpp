/*
 * Throws failures carrying a message and a source location, by default that of the raise_failure
 * call, and formats them for reports.
 */
#include "common/failure.h"

namespace zel_common {

void raise_failure(std::string message, std::source_location location) {
  throw Failure{std::move(message), location};
}

std::string describe_failure(const Failure& failure) {
  const std::source_location& at = failure.location;
  return std::string(at.file_name()) + ":" + std::to_string(at.line()) + ":" +
         std::to_string(at.column()) + ": " + failure.message;
}

} // namespace zel_common
