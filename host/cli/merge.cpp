// zel-run merge: the shard files of one batch made one file, once every run
// of the batch is there exactly once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "common/failure.h"
#include "host/batch/batch_merge.h"
#include "host/cli/subcommands.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

// Works in two steps that share one MergeRequest. The Prepare that define_merge returns reads the
// shard files that exist and merges them in memory; the Work it hands back prints what was
// repeated or is missing. Only a whole batch reaches the output file, and it gets there by a
// rename, so an incomplete merge leaves an earlier output as it was.
constexpr std::string_view merge_details =
    "Every line records its shard (I/K) and its batch's whole range of nonces (or\n"
    "the number and a digest of its files), so the shard files alone tell whether\n"
    "the batch is whole. A line of another batch, or a run recorded twice with\n"
    "different figures, is refused (status 2) with its file and line named. A run\n"
    "recorded twice alike is kept once. A file that does not exist holds no runs.\n"
    "Exit status: 0 when every run of the batch is there, once (--out written);\n"
    "3 when runs are missing: the shards that lack them are named, in the form of\n"
    "sbatch --array=, and --out is not written.\n";

// The command line fills paths and out through the pointers given as option targets; merged is
// filled later, by the Prepare step.
struct MergeRequest {
  std::vector<std::string> paths;
  std::string out;
  MergedBatch merged;
};

// Writes the lines to a temporary file beside `path`, then renames it to
// `path`: a reader sees the old file or the whole new one, never a part.
void write_atomically(const std::string& path, const std::vector<RunLine>& runs) {
  const std::filesystem::path target(path);
  // The temporary file shares the target's folder because rename cannot cross file systems. For
  // out/all.jsonl the template is out/.all.jsonl.XXXXXX, and mkstemp writes the name it chose over
  // the X's.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    raise_failure("cannot make a temporary file beside " + quote_text(path) + ": " +
                  std::strerror(errno));
  // The umask can only be read by setting it, so it is put back at once. mkstemp makes its file
  // private to the owner; the fchmod below gives it an ordinary new file's mode, 0644 under a
  // umask of 022.
  const mode_t mask = umask(0);
  umask(mask);
  std::FILE* file = fdopen(fd, "w");
  bool written = file != nullptr && fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t i = 0; written && i < runs.size(); ++i) {
    const std::string line = runs[i].json.dump() + '\n';
    written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  // The order matters: fflush hands stdio's buffer to the kernel, and only then can fsync put
  // those bytes on the disk. Both come before the rename, so the final name never stands for
  // unsynced data.
  written = written && std::fflush(file) == 0 && fsync(fd) == 0;
  const int error = errno;
  // fclose also closes fd; when fdopen failed there is no stream to own it, so it is closed
  // directly.
  const bool closed = file != nullptr ? std::fclose(file) == 0 : close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(written && closed ? errno : error);
    unlink(temporary.c_str());
    raise_failure("cannot write " + quote_text(path) + ": " + reason);
  }
}

// The nonces may be just a sample of the missing runs: with 5 of 20 missing and nonces 3, 7 and 9
// listed, the text ends "5 of 20 runs missing (nonces 3, 7, 9, ...)". With none listed the
// parentheses are left out.
std::string gap_text(const ShardGap& gap) {
  std::string text = "shard " + shard_text(gap.shard) + ": " + std::to_string(gap.missing) +
                     " of " + std::to_string(gap.runs) + " runs missing";
  for (std::size_t i = 0; i < gap.nonces.size(); ++i)
    text += (i == 0 ? " (nonces " : ", ") + std::to_string(gap.nonces[i]);
  if (!gap.nonces.empty()) text += gap.missing > gap.nonces.size() ? ", ...)" : ")";
  return text;
}

int merge(const MergeRequest& request) {
  const MergedBatch& merged = request.merged;
  if (merged.repeated > 0) {
    std::cout << merged.repeated << " runs recorded twice alike, kept once:";
    // Comparing addresses finds the first element, which works because the loop binds by
    // reference; a copy would never match.
    for (const std::string& named : merged.repeated_named)
      std::cout << (&named == &merged.repeated_named.front() ? " " : ", ") << named;
    std::cout << (merged.repeated > merged.repeated_named.size() ? ", ...\n" : "\n");
  }
  // Must return before the extent is dereferenced below.
  if (!merged.extent) {
    std::cout << "incomplete: the files hold no runs, so nothing names their batch or its "
                 "shards; submit them all again\n";
    return exit_incomplete;
  }
  const BatchExtent& batch = *merged.extent;
  for (const ShardGap& gap : merged.gaps)
    std::cout << gap_text(gap) << '\n';
  const std::string of_batch = std::to_string(batch.batch_runs()) + " runs of the batch (" +
                               batch_text(batch) + ", " + std::to_string(batch.shard.count) +
                               " shards)";
  if (!merged.whole()) {
    // With 940 runs kept of a batch of 1000, this reports 60 missing.
    std::cout << "incomplete: " << batch.batch_runs() - merged.runs.size() << " of " << of_batch
              << " missing, from " << merged.gaps.size() << " of the shards; resubmit them with "
              << "--array=" << array_list(merged.gaps) << std::endl;
    return exit_incomplete;
  }
  // A failed write raises here, so "whole" is printed only once the file is in place.
  write_atomically(request.out, merged.runs);
  std::cout << "whole: " << of_batch << ", each once, in " << request.out << std::endl;
  return exit_success;
}

Prepare define_merge(std::vector<Option>& declared) {
  auto request = std::make_shared<MergeRequest>();
  declared.push_back({.names = "SHARD.jsonl",
                      .target = &request->paths,
                      .help = "the shard files of one batch",
                      .required = true});
  declared.push_back({.names = "--out",
                      .target = &request->out,
                      .help = "the merged batch, written only when it is whole",
                      .type_name = "FILE",
                      .required = true});
  // Capturing the shared pointer keeps the request alive after define_merge returns, since the
  // option targets point into it.
  return [request]() -> Work {
    std::vector<ShardFile> files;
    for (const std::string& path : request->paths) {
      struct stat status {};
      // lstat does not follow links, so a link whose target is gone is not taken as absent but
      // goes on to be read. Any error other than ENOENT goes the same way.
      if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        report_error("merge", quote_text(path) + " does not exist: taken as holding no runs");
        continue;
      }
      files.push_back({path, read_run_lines(path, true)});
    }
    // An existing output that is a device or a FIFO is refused, as the rename would put a regular
    // file in its place. A path that does not exist yet passes.
    struct stat out {};
    if (stat(request->out.c_str(), &out) == 0 && !S_ISREG(out.st_mode))
      raise_failure(quote_text(request->out) + " is not a regular file");
    request->merged = merge_shards(std::move(files));
    return [request] { return merge(*request); };
  };
}

} // namespace

constinit const Subcommand merge_command{
    "merge", "Merges the shard files of one batch into one, checking that every run is there once.",
    define_merge, merge_details};

} // namespace zel_host
