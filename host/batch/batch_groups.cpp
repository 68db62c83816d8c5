/*
 * Sorts recorded runs into labelled groups, picks a grouping when none is given, and names the
 * runs recorded more than once. Settings are broken into facets, each with an exact text and a
 * shown one: the exact texts joined form the key by which runs are compared, and the shown ones
 * make the labels. Grouping moves the runs into place by key first, labels the groups next, and
 * sorts families last because their order rests on the final labels.
 */
#include "host/batch/batch_groups.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "common/failure.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_challenges::satisfiability::to_hex;
using zel_challenges::satisfiability::to_text;
using zel_common::raise_failure;

// One of the settings a run was made with: exactly, to tell runs apart, and
// as a label shows it.
struct Facet {
  std::string exact, shown;
};

// For labels only: the digest is cut to 8 characters, so runs are told apart by the facet's exact
// text instead.
std::string module_name(const ModuleIdentity& module) {
  return std::filesystem::path(module.path).filename().string() + " " + module.architecture + " " +
         module.sha256.substr(0, 8);
}

// The order and number of facets are fixed: key_of takes the first as the module, and
// label_settings compares the lists position by position. The module's file name is shown but is
// not part of the exact text, so one build under two paths counts as the same.
std::vector<Facet> facets_of(const BatchSettings& settings) {
  const ModuleIdentity& module = settings.module;
  // Left empty for files, so that a track held in their settings cannot split them.
  const std::string track = settings.files ? "" : to_text(settings.track);
  const std::string hyperparameters = settings.hyperparameters.value_or("null");
  const std::string memory = std::to_string(settings.memory_limit_or_default());
  const std::string timeout = settings.time_limit ? seconds_text(*settings.time_limit) : "none";
  return {
      {module.architecture + " " + module.version + " " + module.sha256, module_name(module)},
      {std::to_string(settings.fuel), "fuel " + fuel_text(static_cast<double>(settings.fuel))},
      {track, settings.files ? "DIMACS files" : "track " + track},
      {to_hex(settings.seed), "seed " + to_hex(settings.seed).substr(0, 12)},
      {hyperparameters, "hyperparameters " + hyperparameters},
      {memory, "memory limit " + memory},
      {timeout, "timeout " + timeout},
  };
}

// Each text ends in a newline so that neighbours cannot run together: fuel 1 before "23" would
// otherwise read like fuel 12 before "3".
std::string settings_key(const BatchSettings& settings) {
  std::string key;
  for (const Facet& facet : facets_of(settings))
    key += facet.exact + '\n';
  return key;
}

// The folder a file is read from (in the batch's folder, when its line
// records it), or the track of a nonce.
std::string family_of(const RunLine& run) {
  if (run.instance.file.empty()) return to_text(run.settings.track);
  const std::string folder = std::filesystem::path(path_of(run.instance)).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string key_of(const RunLine& run, Grouping grouping) {
  switch (grouping) {
    case Grouping::settings:
      return settings_key(run.settings);
    case Grouping::family:
      return family_of(run);
    case Grouping::module:
      return facets_of(run.settings).front().exact;
    case Grouping::file:
      break;
  }
  // Reached for Grouping::file, which group_runs handles before it asks for keys.
  return "";
}

// Labels of settings: only what differs between the groups.
void label_settings(std::vector<RunGroup>& groups) {
  // The first run stands for its whole group, since all runs of a group share one settings key; a
  // group without runs must not get here.
  std::vector<std::vector<Facet>> facets;
  for (const RunGroup& group : groups)
    facets.push_back(facets_of(group.runs.front().settings));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string label;
    // A facet enters the label when at least one group differs in it. With two groups of different
    // fuel and the same seed, both labels show the fuel and neither the seed; with a single group
    // nothing differs and the label becomes "all runs".
    for (std::size_t f = 0; f < facets[i].size(); ++f)
      if (std::any_of(facets.begin(), facets.end(),
                      [&](const auto& other) { return other[f].exact != facets[i][f].exact; }))
        label += (label.empty() ? "" : ", ") + facets[i][f].shown;
    groups[i].label = label.empty() ? "all runs" : label;
  }
}

// Labels of folders: the last part of each, unless two groups share it.
void label_families(std::vector<RunGroup>& groups) {
  // The labels come in as whole folder paths. All last parts are counted before any label is
  // changed: of "a/uf20", "b/uf20" and "a/uf50", only the last is cut, to "uf50".
  std::map<std::string, std::size_t> names;
  for (RunGroup& group : groups)
    if (!group.runs.front().instance.file.empty())
      ++names[std::filesystem::path(group.label).filename().string()];
  for (RunGroup& group : groups) {
    // A group of nonces is labelled by its track, which is no path to cut.
    if (group.runs.front().instance.file.empty()) continue;
    const std::string name = std::filesystem::path(group.label).filename().string();
    if (!name.empty() && names[name] == 1) group.label = name;
  }
}

// Text with its runs of digits compared as numbers: uf20 before uf100.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
        ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
        ++ej;
      const std::string_view x = std::string_view(a).substr(i, ei - i),
                             y = std::string_view(b).substr(j, ej - j);
      // Leading zeros are dropped, so "007" equals "7". For a run of zeros alone the search finds
      // nothing, and min turns that into an empty text, which sorts below every other number.
      const std::string_view tx = x.substr(std::min(x.find_first_not_of('0'), x.size())),
                             ty = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      // Without leading zeros the longer number is the larger, and numbers of equal length compare
      // as text: 20 comes before 100 by length. Nothing is converted to an integer, so long runs
      // of digits cannot overflow.
      if (tx.size() != ty.size()) return tx.size() < ty.size();
      if (tx != ty) return tx < ty;
      i = ei, j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i, ++j;
  }
  // One text has run out: the one with less left comes first, so "uf" precedes "uf20". With
  // nothing left on either side neither is less, and the stable sort keeps their order.
  return a.size() - i < b.size() - j;
}

} // namespace

// The position in grouping_names is cast to the enum value, so the names and the enumerators must
// stay in the same order.
Grouping grouping_from_text(const std::string& text) {
  for (std::size_t i = 0; i < std::size(grouping_names); ++i)
    if (text == grouping_names[i]) return static_cast<Grouping>(i);
  raise_failure("expected file, settings, family or module, found " + quote_text(text));
}

std::string_view name_of(Grouping grouping) {
  return grouping_names[static_cast<std::size_t>(grouping)];
}

Grouping default_grouping(const std::vector<RunsOfFile>& files) {
  std::set<std::string> settings, families;
  bool each_file_one = true;
  for (const RunsOfFile& file : files) {
    std::set<std::string> own;
    for (const RunLine& run : file.runs) {
      own.insert(settings_key(run.settings));
      families.insert(family_of(run));
    }
    // Asked before the merge below, which moves entries out of `own`.
    each_file_one = each_file_one && own.size() <= 1;
    settings.merge(own);
  }
  // Two files of one settings each, differing from one another, are grouped by file; one file that
  // holds two settings is grouped by settings.
  if (settings.size() > 1)
    return files.size() > 1 && each_file_one ? Grouping::file : Grouping::settings;
  return families.size() > 1 ? Grouping::family : Grouping::settings;
}

std::vector<RunGroup> group_runs(std::vector<RunsOfFile> files, Grouping grouping) {
  std::vector<RunGroup> groups;
  if (grouping == Grouping::file) {
    // A file without lines still gets its group here, whereas the other groupings make a group
    // only when a run needs it.
    for (RunsOfFile& file : files)
      groups.push_back({file.path, std::move(file.runs)});
    return groups;
  }
  const std::string only_file = files.size() == 1 ? files.front().path : "";
  std::map<std::string, std::size_t> index; // of each key's group, in order of appearance
  for (RunsOfFile& file : files)
    for (RunLine& run : file.runs) {
      // The key is taken before the run is moved away below.
      const std::string key = key_of(run, grouping);
      // For a new key the map stores the position the group is about to take; for a known one
      // emplace changes nothing and returns the earlier position. Positions stay right when the
      // vector grows, as pointers to its groups would not.
      const auto [at, added] = index.emplace(key, groups.size());
      // The whole folder serves as the label until label_families shortens it.
      if (added) groups.push_back({grouping == Grouping::family ? key : "", {}});
      groups[at->second].runs.push_back(std::move(run));
    }
  if (grouping == Grouping::module)
    for (RunGroup& group : groups)
      group.label = module_name(group.runs.front().settings.module);
  if (grouping == Grouping::settings) label_settings(groups);
  // Settings and modules skip this sort and keep the order in which their first runs appeared.
  if (grouping == Grouping::family) {
    label_families(groups);
    std::stable_sort(groups.begin(), groups.end(), [](const RunGroup& a, const RunGroup& b) {
      return natural_less(a.label, b.label);
    });
  }
  // All runs in one group: named by their file, or by the family they share.
  if (groups.size() == 1 && grouping == Grouping::settings) {
    // This replaces the label "all runs", which says nothing when there is no other group; it
    // stays when several files and several families are mixed.
    std::set<std::string> families;
    for (const RunLine& run : groups.front().runs)
      families.insert(family_of(run));
    if (!only_file.empty()) {
      groups.front().label = only_file;
    } else if (families.size() == 1) {
      groups.front().label = *families.begin();
      // The label has just been set to the whole folder, which this cuts to its last part, as a
      // single group shares it with no other.
      label_families(groups);
    }
  }
  return groups;
}

// Counts each instance under its settings key, so the same nonce under two settings is no repeat.
// The maps order the result: nonces come first, by settings and then by number, and files follow.
std::string repeated_runs(const std::vector<RunLine>& runs, std::size_t most) {
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> nonces;
  // A file by the path it is read from, named as its line names it.
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::string>> files;
  for (const RunLine& run : runs) {
    const std::string settings = settings_key(run.settings);
    if (run.instance.file.empty()) {
      ++nonces[{settings, run.instance.nonce}];
      continue;
    }
    auto& [count, name] = files[{settings, key_of(run.instance)}];
    ++count;
    name = run.instance.file;
  }
  std::vector<std::string> named;
  for (const auto& [run, count] : nonces)
    if (count > 1) named.push_back(std::to_string(run.second));
  for (const auto& [run, counted] : files)
    if (counted.first > 1) named.push_back(quote_text(counted.second));
  std::string text;
  for (std::size_t i = 0; i < named.size() && i < most; ++i)
    text += " " + named[i];
  // With 12 repeated runs and `most` at 10, ten are named and " and 2 more" follows.
  if (named.size() > most) text += " and " + std::to_string(named.size() - most) + " more";
  return text;
}

} // namespace zel_host
