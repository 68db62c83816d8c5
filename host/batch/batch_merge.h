// The shard files of one batch taken together: every line of the same
// batch (settings, module build, shards and range or files), each run once,
// and what is missing, shard by shard.
#pragma once

#include <string>
#include <vector>

#include "host/batch/batch_run.h"

namespace zel_host {

struct ShardFile {
  std::string path;
  std::vector<RunLine> lines; // read with their JSON
};

// A shard that lacks runs: how many of how many, and the first nonces
// missing (a batch of files knows only how many).
struct ShardGap {
  Shard shard;
  std::uint64_t missing = 0, runs = 0;
  std::vector<std::uint64_t> nonces; // at most gap_nonces_named
};
constexpr std::size_t gap_nonces_named = 10;
constexpr std::size_t repeats_named = 3;
// Each shard is looked at in turn, also those of which no file holds a run.
constexpr std::uint64_t max_merged_shards = 1 << 20;

struct MergedBatch {
  std::vector<RunLine> runs;         // each once, by nonce or by file name
  std::optional<BatchExtent> extent; // of the batch; none when no file holds a run
  // Runs that appear twice alike (the same file given twice, say), kept
  // once: how many, and where the first few are.
  std::size_t repeated = 0;
  std::vector<std::string> repeated_named; // at most repeats_named
  std::vector<ShardGap> gaps;
  bool whole() const { return extent && gaps.empty(); }
};

// Takes the lines of `files` as one batch. A line of another batch (other
// settings, another module build, other shards or another range or file
// list), one that records no shard (written before shards were recorded), a
// batch of more than max_merged_shards, or a run recorded twice with
// different figures, is a failure naming the file and line.
MergedBatch merge_shards(std::vector<ShardFile> files);

// "3,5-7": the shards, in the form of Slurm's --array.
std::string array_list(const std::vector<ShardGap>& gaps);

} // namespace zel_host
