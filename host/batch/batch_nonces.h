// The nonces of a batch: a range, the shard of it one batch makes, and the
// ones still to run once the recorded runs are left out, all found by
// arithmetic. Nothing is listed per nonce, so that a range of 10^12 nonces
// takes the memory of a range of 10, and a shard of one in 10^9 is found at
// once.
#pragma once

#include <cstdint>
#include <vector>

namespace zel_host {

struct NonceRange {
  std::uint64_t first = 0, end = 0; // [first, end)
  bool operator==(const NonceRange&) const = default;
};

struct Shard {
  std::uint64_t index = 0, count = 1; // index < count
  bool holds(std::uint64_t nonce) const { return nonce % count == index; }
  bool operator==(const Shard&) const = default;
};

// The nonces of `range` that `shard` holds, less the recorded ones, in
// ascending order: the i-th is at(i).
struct PendingNonces {
  std::uint64_t first = 0; // the shard's least nonce in the range
  std::uint64_t step = 1;  // the shard's count
  std::uint64_t count = 0; // the shard's nonces in the range
  // The places (0 for `first`, 1 for first + step...) of the recorded ones,
  // ascending and each once.
  std::vector<std::uint64_t> recorded;

  // `recorded_nonces` may hold nonces outside the shard and repeats.
  PendingNonces(const NonceRange& range, const Shard& shard,
                const std::vector<std::uint64_t>& recorded_nonces);
  std::uint64_t size() const { return count - recorded.size(); }
  std::uint64_t at(std::uint64_t i) const;
};

} // namespace zel_host
