// zel-run solve: one challenge, generated or read from DIMACS, solved by the
// loaded module, with the last reported assignment checked against the
// challenge's clauses.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "challenges/failure.h"
#include "challenges/satisfiability/text_forms.h"
#include "host/dimacs.h"
#include "host/nonce_seed.h"
#include "host/run_options.h"
#include "host/solve_run.h"
#include "host/subcommands.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_challenges::raise_failure;

// Exit status for a verified satisfying assignment, as SAT solvers use it.
constexpr int exit_satisfiable = 10;

// SAT-competition output: a value line holds at most this many characters.
constexpr std::size_t value_line_limit = 4096;

// Where the challenge came from, as (name, value): "seed" HEX, "track" TEXT...
using Description = std::vector<std::pair<std::string, Json>>;

// All that one run needs, filled in by the callback of define_solve before any solving starts. A
// field whose option is absent keeps its default: the fuel stays at default_fuel_budget and the
// hyperparameters stay unset.
struct SolveRequest {
  std::string module_path;
  Module module;
  Challenge challenge;
  Description description;
  std::int64_t fuel = default_fuel_budget;
  std::optional<std::string> hyperparameters;
  bool json = false;
};

constexpr std::string_view solve_details =
    "Without --module the module is libvantrel.so beside zel-run: ../zel-binary/ in the\n"
    "build tree, ../lib/ in an installed tree. Without --seed a DIMACS challenge has the\n"
    "all-zero seed.\n"
    "Exit status: 10 verified satisfying assignment, 0 solved without one (a conflict),\n"
    "1 the module returned an error, 2 bad arguments or input, 87 fuel exhausted (the\n"
    "module prints its signature line and ends the process).\n";

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) raise_failure("cannot open " + quote_text(path) + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) raise_failure("cannot read " + quote_text(path));
  return text.str();
}

// The texts of the options, converted once the command line is read.
struct SolveOptions {
  // An option that was not given stays unset, which read_challenge can tell apart from one given
  // with an empty text.
  std::optional<std::string> file, dimacs, seed, track, nonce, hyperparameters, fuel;
  ModuleOptions module;
  bool json = false;
};

// "-" is standard input.
std::string read_input(const std::string& path) {
  // A file that is really named "-" can still be read as "./-".
  if (path != "-") return read_file(path);
  std::ostringstream text;
  text << std::cin.rdbuf();
  if (std::cin.bad()) raise_failure("cannot read standard input");
  return text.str();
}

// The challenge the options name, and comment lines that say where it came from.
void read_challenge(const SolveOptions& options, SolveRequest& request) {
  // --track alone decides that the challenge is generated; --seed does not, since it may also
  // accompany a DIMACS file.
  const bool generated = options.track.has_value();
  if (options.file && options.dimacs) raise_failure("give FILE or --dimacs FILE, not both");
  const std::optional<std::string>& path = options.file ? options.file : options.dimacs;
  // The two flags are equal when both sources are given or neither is: FILE with --track compares
  // true with true, no option at all compares false with false. Past this check path holds a value
  // exactly when generated is false, which the dereference of path below relies on.
  if (generated == path.has_value())
    raise_failure("give either FILE (or --dimacs FILE), or --seed and --track");
  if (generated && !options.seed) raise_failure("--track needs --seed");
  if (options.nonce && !generated) raise_failure("--nonce needs --seed and --track");
  Seed seed{};
  if (options.seed) seed = convert_argument("seed", *options.seed, seed_from_hex);
  if (!generated) {
    request.challenge = read_dimacs(read_input(*path), seed);
    request.description = {{"dimacs", *path}, {"seed", to_hex(seed)}};
    return;
  }
  const Track track = convert_argument("track", *options.track, track_from_text);
  request.description = {{"track", to_text(track)}};
  // With a nonce the given seed is that of the batch. It is recorded as batch_seed before the
  // variable is overwritten with the seed derived for this nonce, from which the challenge is then
  // generated.
  if (options.nonce) {
    const std::uint64_t nonce = convert_argument(
        "nonce", *options.nonce, [](const std::string& text) { return number_from_text(text); });
    request.description.emplace_back("batch_seed", to_hex(seed));
    request.description.emplace_back("nonce", nonce);
    seed = nonce_seed(seed, nonce);
  }
  // Inserted only now, because the seed is not final until the nonce has been applied, and at the
  // front, so that the order is seed, track, batch_seed, nonce.
  request.description.insert(request.description.begin(), {"seed", to_hex(seed)});
  request.challenge = Challenge::generate_instance(seed, track);
}

// Writes the assignment as signed variable numbers, broken into lines that each start with "v".
// The values 1, 0, 1 give "v 1 -2 3 0"; an empty assignment gives "v 0".
void print_value_lines(std::ostream& out, const std::vector<std::uint8_t>& assignment) {
  std::string line = "v";
  const auto add = [&](const std::string& token) {
    // The extra 1 is the space before the token. A line may reach exactly the limit, its newline
    // not counted; a token that would pass it starts a new line and is never split.
    if (line.size() + 1 + token.size() > value_line_limit) {
      out << line << '\n';
      line = "v";
    }
    line += " " + token;
  };
  for (std::size_t i = 0; i < assignment.size(); ++i)
    add((assignment[i] != 0 ? "" : "-") + std::to_string(i + 1));
  // The closing zero goes through add like any token, so it moves to a line of its own when the
  // last one is full.
  add("0");
  out << line << '\n';
}

// A value as a comment line shows it: text without its quotes.
std::string plain_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Printed before the module runs, so that these lines remain as a record of the run even when the
// module ends the process.
void print_before(std::ostream& out, const SolveRequest& request) {
  out << "c zel-run solve\nc module " << request.module_path << '\n';
  for (const auto& [name, value] : request.description)
    out << "c " << name << ' ' << plain_text(value) << '\n';
  out << "c num_variables " << request.challenge.num_variables << "\nc num_clauses "
      << request.challenge.clauses.size() << "\nc fuel_budget " << request.fuel << '\n';
}

// The figures as comment lines, in the order and with the names of the JSON
// form; objects flattened to "memory current 0 peak 0 total 0".
void print_after(std::ostream& out, const SolveRun& run) {
  Json figures = Json::object();
  add_figures(figures, run);
  out << "c result " << run.error.value_or("ok") << "\nc reports " << run.reports.size() << '\n';
  for (const auto& [name, value] : figures.items()) {
    out << "c " << name;
    if (value.is_object())
      for (const auto& [key, part] : value.items())
        out << ' ' << key << ' ' << part.dump();
    else
      out << ' ' << value.dump();
    out << '\n';
  }
  // A violation ends the output here, before the last report is used. The lines below call back()
  // on the reports, so a run without a violation must have at least one.
  if (run.violation) {
    out << "c not verified: " << *run.violation << "\ns UNKNOWN\n";
    return;
  }
  out << "c verified: the last reported assignment satisfies every clause\ns SATISFIABLE\n";
  print_value_lines(out, run.reports.back());
}

// The assignment is the last report even when it failed the check, and an empty text when there
// was none; "violation" appears only when there is one. The description and the figures share the
// top level with the fixed keys, so a new name must not repeat one of these: the later value would
// replace the earlier.
Json json_of(const SolveRequest& request, const SolveRun& run) {
  Json json = Json::object();
  json["result"] = run.error.value_or("ok");
  json["solved"] = run.solved();
  json["reports"] = run.reports.size();
  json["assignment"] = run.reports.empty() ? "" : bit_text(run.reports.back());
  if (run.violation) json["violation"] = *run.violation;
  json["num_variables"] = request.challenge.num_variables;
  json["num_clauses"] = request.challenge.clauses.size();
  for (const auto& [name, value] : request.description)
    json[name] = value;
  json["fuel_budget"] = request.fuel;
  add_figures(json, run);
  return json;
}

// In the JSON form nothing is printed until run_solve returns, so a module that ends the process
// leaves no object on standard output.
int solve(const SolveRequest& request) {
  if (!request.json) print_before(std::cout, request);
  // Whatever is printed must be out before the module may end the process.
  std::cout.flush();
  const SolveRun run =
      run_solve(request.module, request.challenge, request.fuel, request.hyperparameters);
  if (request.json)
    std::cout << json_of(request, run).dump() << '\n';
  else
    print_after(std::cout, run);
  // Flushed before the stream is tested: a write that fails, on a full disk for example, may show
  // only once the buffer is emptied.
  std::cout.flush();
  if (!std::cout) raise_failure("cannot write to standard output");
  // An error from the module decides the status first, even when its last report satisfies the
  // challenge.
  if (run.error) return exit_failure;
  return run.solved() ? exit_satisfiable : exit_success;
}

// Works in two steps. The options are bound to fields of a shared SolveOptions, which the parser
// fills later; the returned callback, run after parsing, converts those texts and returns the work
// itself. The callback holds its own reference to the options, so the bound fields outlive this
// function.
Prepare define_solve(CLI::App& app) {
  auto options = std::make_shared<SolveOptions>();
  app.add_option("FILE", options->file, "a DIMACS CNF file to solve; - is standard input")
      ->type_name("");
  app.add_option("--dimacs", options->dimacs, "the same as FILE")->type_name("FILE");
  app.add_option("--seed", options->seed,
                 "the challenge seed, 64 hexadecimal digits (with --track: generated)")
      ->type_name("HEX");
  app.add_option("--track", options->track,
                 "num_variables=N,clauses_to_variables_permille=R: generate the challenge")
      ->type_name("TEXT");
  app.add_option("--nonce", options->nonce,
                 "with --seed and --track: the challenge of nonce I of a batch")
      ->type_name("I");
  app.add_option("--hyperparameters", options->hyperparameters,
                 "the hyperparameter text handed to the module")
      ->type_name("JSON");
  add_module_options(app, options->module, false);
  app.add_option("--fuel", options->fuel,
                 "the fuel budget written into __fuel_remaining (default 10^12)")
      ->type_name("N");
  app.add_flag("--json", options->json,
               "print one JSON object instead of the SAT-competition form");
  return [options]() -> Work {
    auto request = std::make_shared<SolveRequest>();
    read_challenge(*options, *request);
    if (options->fuel) request->fuel = convert_argument("fuel", *options->fuel, fuel_from_text);
    if (options->hyperparameters)
      request->hyperparameters =
          convert_argument("hyperparameters", *options->hyperparameters, hyperparameters_from_text);
    request->json = options->json;
    // The module is loaded last, so a bad option or an unreadable challenge is reported without
    // loading it.
    LoadedModule loaded = module_of(options->module);
    request->module_path = loaded.path;
    request->module = loaded.module;
    // Capturing the pointer lets copies of the closure share one request instead of copying the
    // whole challenge.
    return [request] { return solve(*request); };
  };
}

} // namespace

// constinit has the value set at compile time, so code that runs during static initialization
// elsewhere can already read it.
constinit const Subcommand solve_command{
    "solve", "Solves one challenge with the module and checks the assignment it reports.",
    define_solve, solve_details};

} // namespace zel_host
