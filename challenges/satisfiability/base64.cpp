/*
 * Converts bytes to padded Base64 text and back, accepting on the way back only the exact text the
 * encoder would produce. Both directions pack a group of three bytes or four characters into 24
 * bits, first one highest. Decoding checks the total length first, so that each group has four
 * characters to index, and malformed text ends in a raised failure. Empty input gives empty
 * output.
 */
#include "challenges/satisfiability/base64.h"

#include "common/failure.h"

namespace zel_challenges::satisfiability {

using zel_common::raise_failure;
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void raise_base64_failure(const std::string& problem) {
  raise_failure("not Base64 text: " + problem);
}

// The number of '=' at the end of a group; only the last group may have any.
std::size_t padding_of(std::string_view group, bool last) {
  // An '=' elsewhere, as in "AB=C", counts as no padding here and then fails the alphabet check in
  // decode_group.
  const std::size_t padding = group[3] != '=' ? 0 : group[2] != '=' ? 1 : 2;
  if (padding > 0 && !last) raise_base64_failure("padding before the end");
  return padding;
}

// Four characters to up to three bytes.
void decode_group(std::string_view group, std::size_t at, bool last,
                  std::vector<std::uint8_t>& bytes) {
  const std::size_t padding = padding_of(group, last);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int value = i < 4 - padding ? sextet_value(group[i]) : 0;
    if (value < 0)
      raise_base64_failure("character " + std::to_string(at + i + 1) + " is not in the alphabet");
    bits = bits << 6 | static_cast<std::uint32_t>(value);
  }
  // Without this, several texts would decode to the same bytes: "TWE=" gives 4d 61, while "TWF="
  // differs only in the dropped bits and is refused.
  if ((padding == 1 && (bits & 0xff)) || (padding == 2 && (bits & 0xffff)))
    raise_base64_failure("unused bits are not zero");
  for (std::size_t i = 0; i < 3 - padding; ++i)
    bytes.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * i)));
}

} // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes take 6 / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 3; ++j)
      bits = bits << 8 | (j < count ? bytes[i + j] : 0);
    // count bytes fill count + 1 characters: the single byte 4d becomes "TQ==".
    for (std::size_t j = 0; j < 4; ++j)
      text += j <= count ? alphabet[(bits >> (18 - 6 * j)) & 63] : '=';
  }
  return text;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    raise_base64_failure("length " + std::to_string(text.size()) + " is not a multiple of 4");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4)
    decode_group(text.substr(at, 4), at, at + 4 == text.size(), bytes);
  return bytes;
}

} // namespace zel_challenges::satisfiability
