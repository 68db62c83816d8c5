// The host's DIMACS reader on any text: it returns a challenge whose literals
// all name one of its variables, or raises a Failure, and nothing else. What
// it returns, written and read again, is the same challenge.
#include <cstdint>
#include <sstream>
#include <string_view>

#include "challenges/failure.h"
#include "fuzz/fuzz_check.h"
#include "host/dimacs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zel_host::Challenge challenge;
  try {
    challenge = zel_host::read_dimacs(text);
  } catch (const zel_challenges::Failure& failure) {
    ZEL_FUZZ_CHECK(!failure.message.empty());
    return 0;
  }
  for (const auto& clause : challenge.clauses)
    for (std::int32_t literal : clause) {
      const std::int64_t magnitude = literal < 0 ? -std::int64_t{literal} : literal;
      ZEL_FUZZ_CHECK(magnitude >= 1 &&
                     static_cast<std::uint64_t>(magnitude) <= challenge.num_variables);
    }
  std::ostringstream written;
  zel_host::write_dimacs(written, challenge);
  ZEL_FUZZ_CHECK(zel_host::read_dimacs(written.str()) == challenge);
  return 0;
}
