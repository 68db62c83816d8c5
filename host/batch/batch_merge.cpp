/*
 * Joins the lines of several shard files into one batch and works out which runs each shard still
 * lacks. The first line sets the batch, and each later one is checked against it before it is
 * kept. Kept runs sit in a map by file name and nonce, which exposes repeats and gives the merged
 * runs their order. Gaps are looked for once all lines are in, by arithmetic for nonces and by
 * counting for files.
 */
#include "host/batch/batch_merge.h"

#include <algorithm>
#include <map>

#include "common/failure.h"
#include "host/run/run_fields.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

struct Kept {
  RunLine run;
  std::string where;
};
// Runs by file name or by nonce (with an empty name), in that order.
using KeptRuns = std::map<std::pair<std::string, std::uint64_t>, Kept>;

// The first field in which two lines of one run differ, beyond those that
// differ between any two makings of it; empty when none does.
std::string differing_field(const Json& a, const Json& b) {
  // Both lines are walked so that a field present in only one of them is found too. The contains
  // tests come first because a const Json must not be indexed by a key it lacks.
  for (const Json* line : {&a, &b})
    for (const auto& [field, value] : line->items())
      if (compared_field(field) &&
          (!a.contains(field) || !b.contains(field) || a[field] != b[field]))
        return field;
  return {};
}

// The line `run`, at `where`, is of the batch of the first line.
void check_same_batch(const Kept& first, const RunLine& run, const std::string& where) {
  const BatchSettings& batch = first.run.settings;
  const std::string of = where + ": " + name_of(run.instance) + " is ";
  const std::string than = " (" + first.where + ")";
  if (!run.settings.same_runs(batch))
    raise_failure(of +
                  "of another batch: seed, track, fuel, hyperparameters or memory limit "
                  "differ from those of " +
                  name_of(first.run.instance) + than);
  if (!run.settings.module.same_build(batch.module))
    raise_failure(of + "made by another module, " + describe(run.settings.module) + ", not " +
                  describe(batch.module) + than);
  // Both extents are read without a test: merge_shards refuses a line that has none before it
  // calls this.
  if (!run.settings.extent->same_batch(*batch.extent))
    raise_failure(of + "of " + describe(*run.settings.extent) + ", another batch than that of " +
                  first.where + " (" + batch_text(*batch.extent) + ", " +
                  std::to_string(batch.extent->shard.count) + " shards)");
}

// A complete shard leaves no entry, which is why whole() need only see that `gaps` is empty.
void add_gap(MergedBatch& merged, ShardGap gap) {
  if (gap.missing > 0) merged.gaps.push_back(std::move(gap));
}

// By arithmetic over the range, so that a batch of 10^12 nonces costs what
// its recorded runs do.
void find_nonce_gaps(MergedBatch& merged, const KeptRuns& kept) {
  const BatchExtent& batch = *merged.extent;
  std::vector<std::vector<std::uint64_t>> recorded(batch.shard.count);
  // A nonce belongs to the shard of its remainder: with 3 shards, the nonces 0, 1 and 4 give the
  // lists {0}, {1, 4} and {}. The map's order makes each list ascending.
  for (const auto& [key, run] : kept)
    recorded[key.second % batch.shard.count].push_back(key.second);
  for (std::uint64_t index = 0; index < batch.shard.count; ++index) {
    const Shard shard{index, batch.shard.count};
    const PendingNonces missing(batch.nonces, shard, recorded[index]);
    ShardGap gap{shard, missing.size(), missing.count, {}};
    // Only the first few missing nonces are worked out, however many there are.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(missing.size(), gap_nonces_named); ++i)
      gap.nonces.push_back(missing.at(i));
    add_gap(merged, std::move(gap));
  }
}

void find_file_gaps(MergedBatch& merged, const KeptRuns& kept) {
  const BatchExtent& batch = *merged.extent;
  std::vector<std::uint64_t> held(batch.shard.count);
  // Files are counted by the shard their line records, as a name alone does not tell its place in
  // the sorted list.
  for (const auto& [key, run] : kept)
    ++held[run.run.settings.extent->shard.index];
  for (std::uint64_t index = 0; index < batch.shard.count; ++index) {
    BatchExtent extent = batch;
    extent.shard.index = index;
    // For 10 files in 3 shards this gives 4, 3 and 3.
    const std::uint64_t runs = extent.shard_runs();
    // Must come before the subtraction below, which is unsigned and would wrap round to a huge
    // number.
    if (held[index] > runs)
      raise_failure("shard " + shard_text(extent.shard) + " holds " + std::to_string(held[index]) +
                    " files, more than its " + std::to_string(runs) + " of the " +
                    std::to_string(batch.file_count));
    add_gap(merged, {extent.shard, runs - held[index], runs, {}});
  }
}

} // namespace

MergedBatch merge_shards(std::vector<ShardFile> files) {
  MergedBatch merged;
  KeptRuns kept;
  std::optional<Kept> first;
  for (ShardFile& file : files)
    for (RunLine& run : file.lines) {
      const std::string where = quote_text(file.path) + " line " + std::to_string(run.line);
      if (!run.settings.extent)
        raise_failure(where + ": " + name_of(run.instance) +
                      " records no shard (a line of a batch made before lines recorded their "
                      "shard and batch): it cannot be merged");
      // Testing the first line is enough, since check_same_batch holds the others to the same
      // count. It bounds the per-shard vectors and loops of the gap search.
      if (!first && run.settings.extent->shard.count > max_merged_shards)
        raise_failure(where + ": " + name_of(run.instance) + " is of " +
                      describe(*run.settings.extent) + ": merge takes at most " +
                      std::to_string(max_merged_shards) + " shards");
      // A copy, so it does not depend on what later happens to the lines or the kept runs.
      if (!first)
        first = Kept{run, where};
      else
        check_same_batch(*first, run, where);
      const std::string name = name_of(run.instance);
      const auto [before, added] =
          kept.try_emplace({run.instance.file, run.instance.nonce}, Kept{run, where});
      // When the run is already there, try_emplace leaves the earlier line in place and `before`
      // points to it.
      if (added) continue;
      const std::string field = differing_field(before->second.run.json, run.json);
      if (!field.empty())
        raise_failure(where + ": " + name + " is recorded again, and its " + field +
                      " differs from the line at " + before->second.where);
      // Every repeat is counted, but only the first few are named.
      if (++merged.repeated <= repeats_named)
        merged.repeated_named.push_back(name + " (" + before->second.where + ", " + where + ")");
    }
  // Without lines there is no extent, so whole() is false although no gap is listed.
  if (!first) return merged;
  merged.extent = first->run.settings.extent;
  if (merged.extent->files)
    find_file_gaps(merged, kept);
  else
    find_nonce_gaps(merged, kept);
  // The runs are moved out only now, because the gap search reads them in `kept`.
  for (auto& [key, run] : kept)
    merged.runs.push_back(std::move(run.run));
  return merged;
}

std::string array_list(const std::vector<ShardGap>& gaps) {
  std::string list;
  for (std::size_t i = 0; i < gaps.size();) {
    std::size_t last = i;
    // Extends the stretch while the indices follow one another; this relies on gaps in ascending
    // order of shard, as merge_shards leaves them.
    while (last + 1 < gaps.size() && gaps[last + 1].shard.index == gaps[last].shard.index + 1)
      ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(gaps[i].shard.index);
    // A stretch of two is written "5,6", one of three or more "5-7", and a lone shard adds
    // nothing.
    if (last > i) list += (last == i + 1 ? "," : "-") + std::to_string(gaps[last].shard.index);
    i = last + 1;
  }
  return list;
}

} // namespace zel_host
