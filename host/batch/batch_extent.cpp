/*
 * Turns the texts of a nonce range and of a shard into numbers and back, and counts the runs they
 * cover. Both parsers share one helper that splits at a separator and accepts plain decimal
 * numbers, then add their own check of the pair. A batch of files is reduced to a count and a
 * digest of its names, and its shards are counted as if it were the nonces 0..file_count.
 */
#include "host/batch/batch_extent.h"

#include <charconv>

#include "common/failure.h"
#include "host/batch/batch_identity.h"
#include "host/input/sha256.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

// "A..B" or "I/K": two decimal numbers and what stands between them.
std::pair<std::uint64_t, std::uint64_t>
number_pair(std::string_view text, std::string_view separator, std::string_view form) {
  const auto number = [](std::string_view digits, std::uint64_t& value) {
    // from_chars stops at the first character that is no digit, so comparing `end` refuses "12x";
    // a number beyond 64 bits comes back as an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  const std::size_t at = text.find(separator);
  std::uint64_t first = 0, second = 0;
  // The split is at the first separator: "0..5..9" leaves "5..9" as the second number, which
  // fails.
  if (at == std::string_view::npos || !number(text.substr(0, at), first) ||
      !number(text.substr(at + separator.size()), second))
    raise_failure("expected " + std::string(form) + ", found '" + std::string(text) + "'");
  return {first, second};
}

} // namespace

std::uint64_t BatchExtent::shard_runs() const {
  return PendingNonces(files ? NonceRange{0, file_count} : nonces, shard, {}).count;
}

std::uint64_t BatchExtent::batch_runs() const {
  return files ? file_count : nonces.end - nonces.first;
}

NonceRange nonces_from_text(std::string_view text) {
  const auto [first, end] = number_pair(text, "..", "A..B");
  // Equal ends pass: "5..5" is an empty range of 0 runs.
  if (end < first) raise_failure("the range " + std::string(text) + " ends before it starts");
  return {first, end};
}

Shard shard_from_text(std::string_view text) {
  const auto [index, count] = number_pair(text, "/", "I/K");
  // This also refuses a count of 0, as no index is below it.
  if (index >= count) raise_failure("shard " + std::string(text) + " does not have 0 <= I < K");
  return {index, count};
}

std::string nonces_text(const NonceRange& nonces) {
  return std::to_string(nonces.first) + ".." + std::to_string(nonces.end);
}

std::string shard_text(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

BatchExtent files_extent(const std::vector<std::string>& sorted_names, const Shard& shard) {
  std::string names;
  // The NUL keeps the names "ab", "c" apart from "a", "bc", which would otherwise give the same
  // digest.
  for (const std::string& name : sorted_names)
    names.append(name).push_back('\0');
  BatchExtent extent;
  extent.shard = shard;
  extent.files = true;
  extent.file_count = sorted_names.size();
  extent.files_sha256 = sha256_of_text(names);
  return extent;
}

std::string batch_text(const BatchExtent& extent) {
  if (!extent.files) return "the nonces " + nonces_text(extent.nonces);
  return std::to_string(extent.file_count) + " files listed with sha256 " +
         extent.files_sha256.substr(0, 12);
}

std::string describe(const BatchExtent& extent) {
  return "shard " + shard_text(extent.shard) + " of " + batch_text(extent);
}

} // namespace zel_host
