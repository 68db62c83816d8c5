// The host's DIMACS reader on any text: it returns a challenge whose literals
// all name one of its variables, or raises a Failure, and nothing else. What
// it returns, written and read again, is the same challenge. Read as a
// stream in small pieces, of a size told in advance (a file's) or not (a
// compressed file's), the text gives the same challenge or the same fault.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "fuzz/fuzz_check.h"
#include "host/input/dimacs.h"

namespace {

// The outcome of a read: the challenge, or the fault's message.
struct Outcome {
  zel_host::Challenge challenge;
  std::string fault;
};

template <class Read> Outcome outcome_of(Read read) {
  try {
    return {read(), ""};
  } catch (const zel_common::Failure& failure) {
    ZEL_FUZZ_CHECK(!failure.message.empty());
    return {{}, failure.message};
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome whole = outcome_of([&] { return zel_host::read_dimacs(text); });
  std::size_t position = 0;
  const std::size_t piece = 1 + size % 7;
  const zel_host::InputFile pieces{
      "pieces",
      [&](char* buffer, std::size_t capacity) {
        const std::size_t count = std::min({piece, capacity, size - position});
        std::memcpy(buffer, data + position, count);
        position += count;
        return count;
      },
      (size / 7) % 2 == 0 ? std::optional<std::uint64_t>(size) : std::nullopt};
  const Outcome streamed = outcome_of([&] { return zel_host::read_dimacs(pieces); });
  ZEL_FUZZ_CHECK(whole.fault.empty()
                     ? streamed.fault.empty() && streamed.challenge == whole.challenge
                     : streamed.fault == "pieces: " + whole.fault);
  if (!whole.fault.empty()) return 0;
  const zel_host::Challenge& challenge = whole.challenge;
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
