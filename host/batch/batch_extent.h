// Where a run stands in its batch. Every line records the shard (I of K)
// that made it and the whole batch the K shards split: its nonces A..B, or
// how many files it has and the SHA-256 of their sorted names. So a set of
// shard files can be checked whole, every run once, without outside
// knowledge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/batch/batch_nonces.h"

namespace zel_host {

struct BatchExtent {
  Shard shard;
  bool files = false;
  NonceRange nonces;            // of a batch of nonces
  std::uint64_t file_count = 0; // of a batch of files,
  std::string files_sha256;     // and the SHA-256 of their sorted names, each ended by a NUL
  bool operator==(const BatchExtent&) const = default;
  // The same batch, whichever shard.
  bool same_batch(const BatchExtent& other) const {
    return shard.count == other.shard.count && files == other.files && nonces == other.nonces &&
           file_count == other.file_count && files_sha256 == other.files_sha256;
  }
  // How many runs the shard makes (of files: those of sorted index n with
  // n mod K = I).
  std::uint64_t shard_runs() const;
  std::uint64_t batch_runs() const;
};

// "A..B" and "I/K", the forms of --nonces and --shard and of the lines; a
// range that ends before it starts, or a shard beyond its count, is a failure.
NonceRange nonces_from_text(std::string_view text);
Shard shard_from_text(std::string_view text);
std::string nonces_text(const NonceRange& nonces);
std::string shard_text(const Shard& shard);

// The extent of a batch of files named `sorted_names`.
BatchExtent files_extent(const std::vector<std::string>& sorted_names, const Shard& shard);

// "the nonces 0..1000", "120 files listed with sha256 3fa2c1d09b7e": the
// whole batch.
std::string batch_text(const BatchExtent& extent);
// "shard 3/8 of the nonces 0..1000".
std::string describe(const BatchExtent& extent);

} // namespace zel_host
