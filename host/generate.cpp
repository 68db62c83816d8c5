// zel-run generate: the challenge a seed and a track denote, as DIMACS CNF or
// as the Challenge's JSON text.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "challenges/failure.h"
#include "challenges/satisfiability/text_forms.h"
#include "host/dimacs.h"
#include "host/subcommands.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_challenges::raise_failure;

// Turns the parsed command line into a GenerateRequest and returns a closure that carries it out
// later. Seed, track and format are converted up front, so a malformed one fails before any
// instance is made. When the closure runs, generate builds the challenge and passes it to
// write_challenge with the chosen stream, then tests that stream, so a failed write ends in
// raise_failure instead of exit_success.
enum class Format { dimacs, json };

struct GenerateRequest {
  Seed seed;
  Track track;
  Format format;
  std::optional<std::string> out; // standard output when absent
};

constexpr Option generate_options[] = {
    {"seed", "HEX", "the instance seed, 64 hexadecimal digits (32 bytes)", true},
    {"track", "TEXT", "num_variables=N,clauses_to_variables_permille=R", true},
    {"format", "dimacs|json", "DIMACS CNF (the default) or the Challenge as JSON", false},
    {"out", "FILE", "write to FILE instead of standard output", false},
};

// The match is exact and case-sensitive: "JSON" is refused.
Format format_from_text(const std::string& text) {
  if (text == "dimacs") return Format::dimacs;
  if (text == "json") return Format::json;
  raise_failure("expected dimacs or json, found " + quote_text(text));
}

void write_challenge(std::ostream& out, const GenerateRequest& request,
                     const Challenge& challenge) {
  // Only the DIMACS form records the track; the JSON text is made from the challenge alone.
  if (request.format == Format::dimacs) write_dimacs(out, challenge, request.track);
  if (request.format == Format::json) out << to_text(challenge) << '\n';
  // Pushes buffered bytes out now, so that a write error shows in the stream state the caller
  // tests.
  out.flush();
}

// The instance is made before the file is opened: a failed generation leaves
// no file behind.
void generate(const GenerateRequest& request) {
  const Challenge challenge = Challenge::generate_instance(request.seed, request.track);
  if (!request.out) {
    write_challenge(std::cout, request, challenge);
    if (!std::cout) raise_failure("cannot write to standard output");
    return;
  }
  // An existing file is emptied here, before the new text is written.
  std::ofstream file(*request.out, std::ios::binary | std::ios::trunc);
  if (!file)
    raise_failure("cannot open " + quote_text(*request.out) +
                  " for writing: " + std::strerror(errno));
  write_challenge(file, request, challenge);
  // Closing can itself fail, and the destructor would hide that, so the test comes after it.
  file.close();
  if (!file) raise_failure("cannot write " + quote_text(*request.out));
}

Work prepare_generate(const Arguments& arguments) {
  // Braced initialisers run left to right: a bad seed is reported before a bad track.
  GenerateRequest request{convert_argument(arguments, "seed", seed_from_hex),
                          convert_argument(arguments, "track", track_from_text), Format::dimacs,
                          std::nullopt};
  if (arguments.has("format"))
    request.format = convert_argument(arguments, "format", format_from_text);
  if (arguments.has("out")) request.out = arguments.value("out");
  // Captured by value, because the closure outlives this local.
  return [request] {
    generate(request);
    return exit_success;
  };
}

} // namespace

constinit const Subcommand generate_command{"generate",
                                            "Writes the challenge that a seed and a track denote.",
                                            generate_options, prepare_generate};

} // namespace zel_host
