#include "host/batch/batch_nonces.h"

#include <algorithm>

namespace zel_host {

PendingNonces::PendingNonces(const NonceRange& range, const Shard& shard,
                             const std::vector<std::uint64_t>& recorded_nonces)
    : step(shard.count) {
  // The distance from range.first up to the shard's next nonce, below step.
  const std::uint64_t offset = range.first % step;
  const std::uint64_t ahead =
      shard.index >= offset ? shard.index - offset : shard.index + (step - offset);
  if (range.end - range.first <= ahead) return; // none (and first + ahead might overflow)
  first = range.first + ahead;
  count = (range.end - first - 1) / step + 1;
  for (const std::uint64_t nonce : recorded_nonces)
    if (nonce >= first && nonce < range.end && shard.holds(nonce))
      recorded.push_back((nonce - first) / step);
  std::sort(recorded.begin(), recorded.end());
  recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
}

std::uint64_t PendingNonces::at(std::uint64_t i) const {
  // Before the k-th recorded place lie recorded[k] - k pending ones; the
  // i-th pending place comes after every recorded place that has at most i
  // pending ones before it, and after nothing else.
  std::uint64_t low = 0, high = recorded.size();
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (recorded[middle] - middle <= i)
      low = middle + 1;
    else
      high = middle;
  }
  return first + (i + low) * step;
}

} // namespace zel_host
