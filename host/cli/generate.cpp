// zel-run generate: the challenge a seed and a track denote, as DIMACS CNF or
// as the Challenge's JSON text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/cli/arguments.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/input/dimacs.h"
#include "host/run/host_allocator.h"
#include "host/run/nonce_seed.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_common::raise_failure;

enum class Format { dimacs, json };

struct GenerateRequest {
  Seed seed;
  Track track;
  Format format;
  std::optional<std::string> out; // standard output when absent
};

Format format_from_text(const std::string& text) {
  if (text == "dimacs") return Format::dimacs;
  if (text == "json") return Format::json;
  raise_failure("expected dimacs or json, found " + quote_text(text));
}

// ": REASON" for an errno, nothing when there is none.
std::string why(int error) {
  return error == 0 ? "" : std::string(": ") + std::strerror(error);
}

// A file made to be renamed into place; removed unless that happened.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// 0 once the file's bytes are on the disk, or the errno of why not.
int synced(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

void write_challenge(std::ostream& out, const GenerateRequest& request,
                     const Challenge& challenge) {
  if (request.format == Format::dimacs) write_dimacs(out, challenge, request.track);
  if (request.format == Format::json) out << to_text(challenge) << '\n';
  out.flush();
}

// Where `path` writes to: the file a symbolic link names, followed to its
// end, so that the link stays a link.
std::filesystem::path written_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path followed = std::filesystem::canonical(path, error);
  return error ? std::filesystem::path(path) : followed;
}

// The mode a new file gets: read and write for all, less the umask.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the challenge to `path` itself.
void write_in_place(const std::filesystem::path& path, const std::string& shown,
                    const GenerateRequest& request, const Challenge& challenge) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) raise_failure("cannot open " + shown + " for writing" + why(errno));
  errno = 0;
  write_challenge(file, request, challenge);
  file.close();
  if (!file) raise_failure("cannot write " + shown + why(errno));
}

// Writes the challenge to a temporary file beside `path` and renames it into
// place once it is complete and on the disk, so that a failure (a full disk)
// leaves the file that was there as it was. A path that names something
// other than a regular file (a device, a FIFO), or a file in a folder where
// no other may be made, is written to directly.
void write_file(const std::string& path, const GenerateRequest& request,
                const Challenge& challenge) {
  const std::filesystem::path target = written_path(path);
  const std::string shown = quote_text(path);
  struct stat status {};
  const bool exists = stat(target.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) return write_in_place(target, shown, request, challenge);
  std::string temporary = target.parent_path() / ("." + target.filename().string() + ".XXXXXX");
  const int fd = mkstemp(temporary.data());
  if (fd < 0 && exists && errno == EACCES) return write_in_place(target, shown, request, challenge);
  if (fd < 0) raise_failure("cannot open " + shown + " for writing" + why(errno));
  TemporaryFile made{temporary};
  fchmod(fd, exists ? status.st_mode & 07777 : new_file_mode());
  close(fd);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  errno = 0;
  if (file) write_challenge(file, request, challenge);
  if (file) file.close();
  if (!file) raise_failure("cannot write " + shown + why(errno));
  if (const int error = synced(temporary); error != 0)
    raise_failure("cannot write " + shown + why(error));
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    raise_failure("cannot write " + shown + why(errno));
  made.path.clear();
}

// The instance is made before the file is written: a failed generation
// leaves the file as it was. One that would not fit the default memory limit
// is refused before it is made.
void generate(const GenerateRequest& request) {
  check_instance_fits(request.track, default_memory_limit());
  const Challenge challenge = Challenge::generate_instance(request.seed, request.track);
  if (!request.out) {
    write_challenge(std::cout, request, challenge);
    if (!std::cout) raise_failure("cannot write to standard output");
    return;
  }
  write_file(*request.out, request, challenge);
}

// The texts of the options, converted once the command line is read.
struct GenerateOptions {
  std::string seed, track;
  std::optional<std::string> ratio, nonce, format, out;
};

Prepare define_generate(std::vector<Option>& declared) {
  auto options = std::make_shared<GenerateOptions>();
  declared.push_back({.names = "-s,--seed",
                      .target = &options->seed,
                      .help = "the instance seed: " + std::string(seed_forms),
                      .type_name = "SEED",
                      .required = true});
  declared.push_back({.names = "--track",
                      .target = &options->track,
                      .help = "num_variables=N,clauses_to_variables_permille=R",
                      .type_name = "TEXT",
                      .required = true});
  add_ratio_option(declared, options->ratio);
  declared.push_back(
      {.names = "--nonce",
       .target = &options->nonce,
       .help = "the challenge of nonce I of a batch of this seed and track (its line's nonce)",
       .type_name = "I"});
  declared.push_back({.names = "--format",
                      .target = &options->format,
                      .help = "DIMACS CNF (the default) or the Challenge as JSON",
                      .type_name = "dimacs|json"});
  declared.push_back({.names = "-o,--out",
                      .target = &options->out,
                      .help = "write to FILE instead of standard output",
                      .type_name = "FILE"});
  return [options]() -> Work {
    GenerateRequest request{convert_argument("seed", options->seed, seed_from_option),
                            track_of(options->track, options->ratio), Format::dimacs, options->out};
    if (options->nonce)
      request.seed = nonce_seed(
          request.seed, convert_argument("nonce", *options->nonce, [](const std::string& text) {
            return number_from_text(text);
          }));
    if (options->format)
      request.format = convert_argument("format", *options->format, format_from_text);
    return [request] {
      generate(request);
      return exit_success;
    };
  };
}

} // namespace

constinit const Subcommand generate_command{
    "generate", "Writes the challenge that a seed and a track denote.", define_generate};

} // namespace zel_host
