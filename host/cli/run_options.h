// Options shared by the subcommands that run the module: their conversions
// and checks, made before any work starts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "challenges/satisfiability/challenge.h"
#include "host/cli/arguments.h"
#include "host/run/module_loader.h"
#include "host/run/workers.h"

namespace zel_host {

// The value of a decimal number ("12", "4.267", "1e10", "2.5E9": digits, a
// point, an exponent) times 10^scale, exactly, when it is a whole number of
// at most `max`; nothing for any other text (a sign, spaces, a fraction left
// over, a value beyond `max`).
std::optional<std::uint64_t> scaled_whole_number(std::string_view text, int scale,
                                                 std::uint64_t max);

// --fuel N: a budget from 0 to 2^63 - 1, in the forms a time takes as long
// as it is whole ("10000000000", "1e10", "2.5e9").
std::int64_t fuel_from_text(const std::string& text);

// --seed: 64 hexadecimal digits, or a decimal number N from 0 to 2^64 - 1,
// whose seed is N's 8 bytes little-endian, zero-padded to 32.
zel_challenges::satisfiability::Seed seed_from_option(const std::string& text);

// What --seed takes, for the help of each subcommand that has it.
inline constexpr std::string_view seed_forms =
    "64 hexadecimal digits, or a decimal number N (the seed is N's 8 bytes little-endian, "
    "zero-padded to 32)";

// --ratio R: clauses per variable as a decimal number that is a whole
// number of per-mille ("4.267"), as that per-mille (4267).
std::uint32_t permille_from_ratio(const std::string& text);
// --track TEXT, the Track's "key=value,..." form, in which ratio=R may
// stand for clauses_to_variables_permille; with --ratio (its per-mille
// `ratio_permille`), the text holds num_variables alone.
zel_challenges::satisfiability::Track
track_from_option(const std::string& text, std::optional<std::uint32_t> ratio_permille);
// Declares --ratio.
void add_ratio_option(std::vector<Option>& declared, std::optional<std::string>& text);
// The track of --track and --ratio, each failure named by its option.
zel_challenges::satisfiability::Track track_of(const std::string& track,
                                               const std::optional<std::string>& ratio);

// --jobs J: 1 to 4096 worker processes.
unsigned jobs_from_text(const std::string& text);

// `jobs`, or fewer when the limit of open files does not allow that many
// workers (each holds descriptors of its pipes in the runner); the soft
// limit is first raised to the hard one. A cut is said on standard error.
unsigned jobs_within_descriptor_limit(unsigned jobs, std::string_view command);

// A time in seconds, the one form every option of seconds takes: a positive
// decimal number ("2", "0.5", "1e3"). Infinite and not-a-number values are
// refused; a value beyond max_seconds means the same as max_seconds.
// Its milliseconds fit a 32-bit int, the form waits take.
constexpr double max_seconds = 1e6; // more than 11 days
double seconds_from_text(const std::string& text);

// --memory-limit BYTES: a number of bytes from 1 on, or of KiB, MiB, GiB
// or TiB with the suffix K, M, G or T ("512M").
std::uint64_t bytes_from_text(const std::string& text);

// Declares --memory-limit, the host allocator's budget for the module.
void add_memory_limit_option(std::vector<Option>& declared, std::optional<std::string>& text);
// The budget --memory-limit gives, or the allocator's default (a safe share
// of the machine's physical memory).
std::uint64_t memory_limit_of(const std::optional<std::string>& text);

// A generated challenge is held whole by the runner, outside the module's
// budget: one whose clauses alone need more than `memory_limit` is refused
// here, before any of it is made ("instance too large: ..."). A track the
// generator cannot make at all fails with the generator's message.
void check_instance_fits(const zel_challenges::satisfiability::Track& track,
                         std::uint64_t memory_limit);

// --hyperparameters TEXT: handed to the module as it is, but it must be
// UTF-8, which the module and the JSON of the results require.
std::string hyperparameters_from_text(const std::string& text);
// Declares --hyperparameters, and says what the module makes of the text.
void add_hyperparameters_option(std::vector<Option>& declared, std::optional<std::string>& text);

// The options every subcommand that loads the module has.
struct ModuleOptions {
  std::optional<std::string> module;
  std::optional<std::string> jobs;
  bool fresh_worker = false;
};
// Declares --module, and --jobs and --fresh-worker when `with_jobs`.
void add_module_options(std::vector<Option>& declared, ModuleOptions& options, bool with_jobs);
// What WorkerOptions::reuse is: workers serve runs one after another, or
// with --fresh-worker each run has a process of its own.
std::function<bool()> worker_reuse(const ModuleOptions& options);
// The jobs --jobs asks for (default: the number of processors), within the
// descriptor limit.
unsigned jobs_of(const ModuleOptions& options, std::string_view command);
// The workers' options a subcommand with --jobs starts from: those jobs, the
// reuse of workers, and the workers' notes said on standard error as the
// command's.
WorkerOptions worker_options(const ModuleOptions& options, std::string_view command);

// The module --module names, or the one beside zel-run; with its path.
struct LoadedModule {
  std::string path;
  Module module;
};
LoadedModule module_of(const ModuleOptions& options);

} // namespace zel_host
