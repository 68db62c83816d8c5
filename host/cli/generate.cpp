// zel-run generate: the challenge a seed and a track denote, as DIMACS CNF or
// as the Challenge's JSON text.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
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

void write_challenge(std::ostream& out, const GenerateRequest& request,
                     const Challenge& challenge) {
  if (request.format == Format::dimacs) write_dimacs(out, challenge, request.track);
  if (request.format == Format::json) out << to_text(challenge) << '\n';
  out.flush();
}

// The instance is made before the file is opened: a failed generation leaves
// no file behind. One that would not fit the default memory limit is refused
// before it is made.
void generate(const GenerateRequest& request) {
  check_instance_fits(request.track, default_memory_limit());
  const Challenge challenge = Challenge::generate_instance(request.seed, request.track);
  if (!request.out) {
    write_challenge(std::cout, request, challenge);
    if (!std::cout) raise_failure("cannot write to standard output");
    return;
  }
  std::ofstream file(*request.out, std::ios::binary | std::ios::trunc);
  if (!file)
    raise_failure("cannot open " + quote_text(*request.out) +
                  " for writing: " + std::strerror(errno));
  write_challenge(file, request, challenge);
  file.close();
  if (!file) raise_failure("cannot write " + quote_text(*request.out));
}

// The texts of the options, converted once the command line is read.
struct GenerateOptions {
  std::string seed, track;
  std::optional<std::string> ratio, nonce, format, out;
};

Prepare define_generate(CLI::App& app) {
  auto options = std::make_shared<GenerateOptions>();
  app.add_option("-s,--seed", options->seed, "the instance seed: " + std::string(seed_forms))
      ->type_name("SEED")
      ->required();
  app.add_option("--track", options->track, "num_variables=N,clauses_to_variables_permille=R")
      ->type_name("TEXT")
      ->required();
  add_ratio_option(app, options->ratio);
  app.add_option("--nonce", options->nonce,
                 "the challenge of nonce I of a batch of this seed and track (its line's nonce)")
      ->type_name("I");
  app.add_option("--format", options->format, "DIMACS CNF (the default) or the Challenge as JSON")
      ->type_name("dimacs|json");
  app.add_option("-o,--out", options->out, "write to FILE instead of standard output")
      ->type_name("FILE");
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
