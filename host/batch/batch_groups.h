// The groups a report compares: runs of the same file of lines, of the same
// settings, of the same family (the folder of a DIMACS file, the track of a
// nonce) or of the same module, each with a label that says what sets it
// apart from the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/batch/batch_run.h"
#include "host/batch/batch_summary.h"

namespace zel_host {

enum class Grouping { file, settings, family, module };
constexpr std::string_view grouping_names[] = {"file", "settings", "family", "module"};

// "file", "settings", "family" or "module"; anything else is a failure.
Grouping grouping_from_text(const std::string& text);
std::string_view name_of(Grouping grouping);

// The lines of one file of a report, and its name.
struct RunsOfFile {
  std::string path;
  std::vector<RunLine> runs;
};

// What tells the runs apart, when nothing is asked for: the files when the
// settings differ and each file holds runs of one settings, the settings
// when they differ within a file, else the families (one group when all
// runs share those too).
Grouping default_grouping(const std::vector<RunsOfFile>& files);

// The runs of `files` in groups, in the order of the files for `file`, else
// in the natural order of their labels (uf20 before uf100).
std::vector<RunGroup> group_runs(std::vector<RunsOfFile> files, Grouping grouping);

// The instances recorded more than once among `runs` with the same
// settings (shards that overlap, a file appended twice), named as " 0 2 4"
// or " \"a.cnf\"", at most `most` of them, then " and N more"; empty when
// there is none.
std::string repeated_runs(const std::vector<RunLine>& runs, std::size_t most = 10);

} // namespace zel_host
