// The readers of the records' text forms on any text (the first byte picks
// the reader): each returns a record or raises a Failure, and nothing else.
// A record read, written and read again is the same record, and its text is
// the same text the second time.
#include <cstdint>
#include <string>
#include <string_view>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace records = zel_challenges::satisfiability;

template <class Record> void round_trip(Record (*read)(std::string_view), std::string_view text) {
  Record record;
  try {
    record = read(text);
  } catch (const zel_common::Failure& failure) {
    ZEL_FUZZ_CHECK(!failure.message.empty());
    return;
  }
  const std::string written = records::to_text(record);
  ZEL_FUZZ_CHECK(read(written) == record);
  ZEL_FUZZ_CHECK(records::to_text(read(written)) == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      round_trip(records::challenge_from_text, text);
      break;
    case 1:
      round_trip(records::solution_data_from_text, text);
      break;
    case 2:
      round_trip(records::track_from_text, text);
      break;
    default:
      round_trip(records::solution_from_text, text);
      break;
  }
  return 0;
}
