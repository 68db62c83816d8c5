// The Solution as Base64 of a zlib-compressed bit string (layout in
// text_forms.h).
#include <algorithm>

#include <zlib.h>

#include "challenges/satisfiability/base64.h"
#include "challenges/satisfiability/json_fields.h"
#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"

namespace zel_challenges::satisfiability {

using zel_common::Failure;
using zel_common::raise_failure;
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serves both as the expectation for a value that is not a string and as part of each decoding
// failure.
constexpr std::string_view solution_expectation =
    "a solution, Base64 text of a zlib-compressed bit string";
constexpr std::uint8_t magic[4] = {'Z', 'S', 'O', 'L'};
constexpr std::uint8_t layout_version = 1;
// Four magic bytes, one version byte and eight bytes of variable count.
constexpr std::size_t header_size = 13;

[[noreturn]] void raise_solution_failure(const std::string& problem) {
  raise_failure("invalid solution text (expected " + std::string(solution_expectation) +
                "): " + problem);
}

std::uint64_t packed_size(std::uint64_t num_variables) {
  // Rounds up without adding 7 first, which would wrap for a count near 2^64; 9 variables take 2
  // bytes.
  return num_variables / 8 + (num_variables % 8 != 0);
}

Bytes serialise(const Solution& solution) {
  const std::uint64_t count = solution.variables.size();
  Bytes bytes(magic, magic + 4);
  bytes.push_back(layout_version);
  // The count is written lowest byte first, whatever the host's byte order.
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  // The added bytes are zero, so the loop only has to set bits, and those past the last variable
  // stay zero as deserialise demands.
  bytes.resize(header_size + packed_size(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t value = solution.variables[i];
    // A larger value would spill into the bits of the next variables.
    if (value > 1)
      raise_failure("solution variable " + std::to_string(i) + " holds " + std::to_string(value) +
                    ", not a truth value 0 or 1");
    // Variable 10 goes to bit 2 of byte 14.
    bytes[header_size + i / 8] |= static_cast<std::uint8_t>(value << (i % 8));
  }
  return bytes;
}

Solution deserialise(const Bytes& bytes) {
  // The size test comes first, since the reads at offsets 0 to 12 rely on it.
  if (bytes.size() < header_size || !std::equal(magic, magic + 4, bytes.begin()))
    raise_solution_failure("no solution header");
  if (bytes[4] != layout_version)
    raise_solution_failure("layout version " + std::to_string(bytes[4]) + ", expected 1");
  std::uint64_t count = 0;
  for (int i = 7; i >= 0; --i)
    count = count << 8 | bytes[5 + i];
  // Ties the claimed count to the bytes present before anything is allocated from it; it also
  // keeps the bit loop within the array.
  if (packed_size(count) != bytes.size() - header_size)
    raise_solution_failure(std::to_string(count) + " variables do not take " +
                           std::to_string(bytes.size() - header_size) + " bytes");
  Solution solution;
  solution.variables.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    solution.variables[i] = (bytes[header_size + i / 8] >> (i % 8)) & 1;
  // With 10 variables the last byte shifted right by 2 must be 0, so an assignment has just one
  // accepted bit string. A nonzero remainder implies at least one packed byte, so back() is not a
  // header byte.
  if (count % 8 != 0 && bytes.back() >> (count % 8) != 0)
    raise_solution_failure("bits beyond the last variable are set");
  return solution;
}

Bytes compress(const Bytes& bytes) {
  // size goes in as the room available, enough for the worst case, and comes back as the length
  // written, to which the array is then trimmed.
  uLongf size = compressBound(bytes.size());
  Bytes compressed(size);
  if (compress2(compressed.data(), &size, bytes.data(), bytes.size(), Z_BEST_COMPRESSION) != Z_OK)
    raise_failure("cannot compress a solution of " + std::to_string(bytes.size()) + " bytes");
  compressed.resize(size);
  return compressed;
}

// Owns a zlib inflate state for its lifetime.
struct Inflater {
  // Zeroed fields make zlib use its default allocators, and give decompress an empty input and
  // output to start from.
  z_stream stream{};
  Inflater() {
    if (inflateInit(&stream) != Z_OK) raise_failure("cannot start zlib decompression");
  }
  // Does not run if the constructor throws, so only a state that was started is ended.
  ~Inflater() { inflateEnd(&stream); }
  // A copy would end the same zlib state twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// zlib counts in 32 bits: the input is handed over in pieces it can count.
void refill_input(z_stream& stream, const Bytes& compressed) {
  if (stream.avail_in != 0) return;
  // next_in advances as zlib consumes, so its distance from the start is what has been read. At
  // the end this is 0 and avail_in stays 0.
  const std::size_t remaining = compressed.size() - (stream.next_in - compressed.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
}

// One whole zlib stream and nothing after it. The output grows as it comes,
// so its size is bounded by what the input really holds.
Bytes decompress(const Bytes& compressed) {
  Inflater inflater;
  z_stream& stream = inflater.stream;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  Bytes bytes;
  int status = Z_OK;
  // inflate returns Z_OK while it makes progress. On input that stops early it ends with
  // Z_BUF_ERROR and usually no message, hence the "cut short" text below.
  while (status == Z_OK) {
    refill_input(stream, compressed);
    if (stream.avail_out == 0) bytes.resize(bytes.size() + 65536);
    // Set anew in each round, because the resize may have moved the array.
    stream.next_out = bytes.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(bytes.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  bytes.resize(stream.total_out);
  if (status != Z_STREAM_END)
    raise_solution_failure(stream.msg != nullptr ? stream.msg : "the zlib stream is cut short");
  // avail_in covers what is left of the current piece, and the pointer test covers pieces not yet
  // handed over.
  if (stream.avail_in != 0 || stream.next_in != compressed.data() + compressed.size())
    raise_solution_failure("data after the zlib stream");
  return bytes;
}

Bytes decode_base64(std::string_view text) {
  try {
    return base64_decode(text);
  } catch (const Failure& failure) {
    // Raised again so that a Base64 error carries the same introduction as the other decoding
    // failures.
    raise_solution_failure(failure.message);
  }
}

} // namespace

std::string to_text(const Solution& solution) {
  return base64_encode(compress(serialise(solution)));
}

Solution solution_from_text(std::string_view text) {
  // Undoes the steps of to_text in reverse order; each step checks its own layer before the next
  // one sees the bytes.
  return deserialise(decompress(decode_base64(text)));
}

Solution solution_from_json_value(const Json& value) {
  return solution_from_text(read_string(value, solution_expectation, "solution"));
}

} // namespace zel_challenges::satisfiability
