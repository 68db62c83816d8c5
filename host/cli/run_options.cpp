/*
 * Turns the option texts of a command line into checked values and hands back settings ready to
 * use. The add_ functions declare options whose parsed text lands in optionals owned by the
 * caller; the conversions run later on those texts, so the storage has to outlive the parse. A
 * text that cannot be converted raises a failure, and convert_argument is given the option's name
 * along with the conversion. Fuel and ratio share one exact decimal reader, while job counts and
 * byte sizes go through number_from_text. The worker settings build on each other: the job count
 * is converted or defaulted, cut to the descriptor limit, then joined with the reuse rule and the
 * note sink.
 */
#include "host/cli/run_options.h"

#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/cli/arguments.h"
#include "host/input/json_text.h"
#include "host/run/host_allocator.h"
#include "host/run/solve_run.h"
#include "host/run/workers.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

// Descriptors the runner keeps for itself (standard streams, the output
// file, the module, the lock, and the worker's ends of the pipes and socket
// of a worker being started) and those each running worker takes: the read
// ends of its two pipes and its end of its socket.
constexpr rlim_t reserved_descriptors = 36;
constexpr rlim_t descriptors_per_worker = 3;

} // namespace

// Works on decimal digits rather than a double, so no value is rounded. With scale 3, "4.267"
// collects the digits 4267 and the exponent 3 - 3 = 0, which gives 4267; "2.5e9" with scale 0
// collects 25 and the exponent -1 + 9 = 8, which gives 2500000000.
std::optional<std::uint64_t> scaled_whole_number(std::string_view text, int scale,
                                                 std::uint64_t max) {
  // Digits, with the exponent that places them: text = digits * 10^exponent.
  std::string digits;
  long exponent = scale;
  std::size_t at = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses the empty text, a lone "." and "e5", none of which has a digit before the exponent.
  if (digits.empty()) return std::nullopt;
  if (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'E') return std::nullopt;
    const std::string_view power = text.substr(at + 1);
    const bool negative = power.starts_with('-');
    const std::string_view magnitude = power.substr(negative || power.starts_with('+') ? 1 : 0);
    // Four digits at most keep stol from overflowing and bound the loops below to roughly ten
    // thousand steps beyond the text's own length.
    if (magnitude.empty() || magnitude.size() > 4 ||
        magnitude.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const long value = std::stol(std::string(magnitude));
    exponent += negative ? -value : value;
  }
  // A fraction must be zeros only; then the value is built digit by digit.
  for (; exponent < 0; ++exponent) {
    // Running out of digits means that all of them were zeros, so "0e-5" is a valid 0 and not a
    // leftover fraction.
    if (digits.empty()) break;
    if (digits.back() != '0') return std::nullopt;
    digits.pop_back();
  }
  std::uint64_t value = 0;
  const auto append = [&](unsigned digit) {
    // Tests before multiplying, since value * 10 + digit could wrap. With max 4294967295 and value
    // 429496729, the digit 5 passes because (max - 5) / 10 is 429496729, and the digit 6 fails
    // because the quotient drops to 429496728. The subtraction needs max to be no smaller than the
    // digit.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
  };
  for (char c : digits)
    if (!append(static_cast<unsigned>(c - '0'))) return std::nullopt;
  // Zero stays zero at any power, so "0e9999" stops at once; any other value either uses up its
  // exponent or soon exceeds max.
  for (; exponent > 0 && value != 0; --exponent)
    if (!append(0)) return std::nullopt;
  return value;
}

std::int64_t fuel_from_text(const std::string& text) {
  constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  const std::optional<std::uint64_t> fuel = scaled_whole_number(text, 0, max);
  if (!fuel)
    raise_failure("expected a whole number from 0 to " + std::to_string(max) +
                  " (such as 10000000000 or 1e10), found '" + text + "'");
  return static_cast<std::int64_t>(*fuel);
}

zel_challenges::satisfiability::Seed seed_from_option(const std::string& text) {
  const std::string largest = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // The length decides between the two forms: the largest decimal has 20 digits, so 64 characters
  // that are all decimal digits are still read as hexadecimal. Leading zeros count towards the
  // length, and a number padded to 21 digits is refused.
  const bool decimal = !text.empty() && text.size() <= largest.size() &&
                       text.find_first_not_of("0123456789") == std::string::npos;
  if (!decimal) {
    if (text.size() != 64)
      raise_failure("invalid seed: expected 64 hexadecimal digits (32 bytes) or a decimal "
                    "number from 0 to " +
                    largest + ", found " + std::to_string(text.size()) + " characters");
    return zel_challenges::satisfiability::seed_from_hex(text);
  }
  std::uint64_t value = 0;
  // Twenty digits can still be too many, as in 99999999999999999999, which from_chars reports as
  // out of range.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
    raise_failure("invalid seed: " + text + " is beyond " + largest);
  zel_challenges::satisfiability::Seed seed{};
  // Lowest byte first: 258 gives seed[0] = 2 and seed[1] = 1, and the bytes from 8 on keep the
  // zeros of the initialisation.
  for (int b = 0; b < 8; ++b)
    seed[b] = static_cast<std::uint8_t>(value >> (8 * b));
  return seed;
}

void add_ratio_option(std::vector<Option>& declared, std::optional<std::string>& text) {
  declared.push_back({.names = "--ratio",
                      .target = &text,
                      .help =
                          "with --track num_variables=N: clauses per variable, a whole number of "
                          "per-mille (4.267); ratio=R in --track says the same",
                      .type_name = "R"});
}

zel_challenges::satisfiability::Track track_of(const std::string& track,
                                               const std::optional<std::string>& ratio) {
  std::optional<std::uint32_t> permille;
  // Converted apart from the track, so that a bad --ratio is reported under "ratio" and not under
  // "track".
  if (ratio) permille = convert_argument("ratio", *ratio, permille_from_ratio);
  return convert_argument(
      "track", track, [&](const std::string& text) { return track_from_option(text, permille); });
}

std::uint32_t permille_from_ratio(const std::string& text) {
  // Scale 3 makes the result per-mille. "4.2670" passes because its surplus digit is zero;
  // "4.2675" leaves a 5 behind the last per-mille and is refused.
  const std::optional<std::uint64_t> permille =
      scaled_whole_number(text, 3, std::numeric_limits<std::uint32_t>::max());
  if (!permille)
    raise_failure("expected a ratio that is a whole number of per-mille, from 0 to 4294967.295 "
                  "(such as 4.267), found '" +
                  text + "'");
  return static_cast<std::uint32_t>(*permille);
}

zel_challenges::satisfiability::Track
track_from_option(const std::string& text, std::optional<std::uint32_t> ratio_permille) {
  // ratio=R in the text is written as the per-mille it stands for, and so
  // is --ratio; the Track's own text form then checks the rest.
  std::string track;
  // The bound includes text.size() so that a trailing comma yields one last empty pair, which is
  // kept in the rebuilt text for track_from_text to judge. Without a further comma, start becomes
  // size + 1 and the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string pair = text.substr(start, comma - start);
    if (pair.starts_with("ratio=")) {
      // A set value means that a ratio was already seen, whether it came from --ratio or from an
      // earlier ratio= pair.
      if (ratio_permille) raise_failure("the ratio is given twice");
      ratio_permille = permille_from_ratio(pair.substr(6));
    } else {
      track += (track.empty() ? "" : ",") + pair;
    }
    start = comma + 1;
  }
  if (ratio_permille && track.find("clauses_to_variables_permille=") != std::string::npos)
    raise_failure("give clauses_to_variables_permille or the ratio, not both");
  // "num_variables=100,ratio=4.267" therefore reaches the parser as
  // "num_variables=100,clauses_to_variables_permille=4267".
  if (ratio_permille) track += ",clauses_to_variables_permille=" + std::to_string(*ratio_permille);
  return zel_challenges::satisfiability::track_from_text(track);
}

unsigned jobs_from_text(const std::string& text) {
  constexpr std::uint64_t max_jobs = 4096;
  std::uint64_t jobs = 0;
  try {
    // A failure leaves jobs at 0, so unreadable text, a number above the maximum and a plain 0 all
    // end in the one message below.
    jobs = number_from_text(text, max_jobs);
  } catch (const zel_common::Failure&) {
  }
  if (jobs == 0)
    raise_failure("expected a decimal number from 1 to " + std::to_string(max_jobs) + ", found '" +
                  text + "'");
  return static_cast<unsigned>(jobs);
}

unsigned jobs_within_descriptor_limit(unsigned jobs, std::string_view command) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return jobs;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // The struct already holds the hard limit at this point, so a refused raise has to read the
    // real soft limit back before the division uses it.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return jobs;
  // A limit of 1024 allows (1024 - 36) / 3 = 329 jobs. The comparison also keeps the unsigned
  // subtraction from wrapping at small limits, where one job is still allowed.
  const rlim_t allowed = limit.rlim_cur > reserved_descriptors + descriptors_per_worker
                             ? (limit.rlim_cur - reserved_descriptors) / descriptors_per_worker
                             : 1;
  if (jobs <= allowed) return jobs;
  report_error(command, "--jobs " + std::to_string(jobs) +
                            " needs more open files than the limit of " +
                            std::to_string(limit.rlim_cur) + " allows; running " +
                            std::to_string(allowed) + " jobs");
  return static_cast<unsigned>(allowed);
}

double seconds_from_text(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool whole = !text.empty() && end == text.data() + text.size();
  // A decimal number too large for a double ("1e400") is beyond max_seconds
  // as much as any other; one too small for it is no positive time.
  if (whole && error == std::errc::result_out_of_range && text.front() != '-' &&
      std::isinf(std::strtod(text.c_str(), nullptr)))
    return max_seconds;
  // from_chars accepts "inf" and "nan" as numbers, which is why they are tested for by value. A
  // text such as "1e-400" arrives here with its range error still set and is refused.
  if (!whole || error != std::errc() || std::isnan(seconds) || !(seconds > 0) ||
      std::isinf(seconds))
    raise_failure("expected a positive, finite number of seconds, found '" + text + "'");
  return std::min(seconds, max_seconds);
}

std::uint64_t bytes_from_text(const std::string& text) {
  constexpr std::string_view suffixes = "KMGT";
  const std::size_t suffix = text.empty() ? std::string_view::npos : suffixes.find(text.back());
  // The position in "KMGT" gives the shift: K is 0 and shifts by 10, T is 3 and shifts by 40.
  const int shift = suffix == std::string_view::npos ? 0 : 10 * (static_cast<int>(suffix) + 1);
  const std::string digits = shift == 0 ? text : text.substr(0, text.size() - 1);
  // Shifting the maximum down first means that the final count << shift cannot lose bits; with T
  // the largest count is 16777215.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max() >> shift;
  std::uint64_t count = 0;
  try {
    count = number_from_text(digits, max);
  } catch (const zel_common::Failure&) {
    raise_failure("expected a number of bytes from 1 to " + std::to_string(max) +
                  (shift == 0 ? ", or of KiB, MiB, GiB or TiB with the suffix K, M, G or T"
                              : std::string(1, text.back())) +
                  ", found '" + text + "'");
  }
  if (count == 0) raise_failure("expected at least 1 byte, found '" + text + "'");
  return count << shift;
}

std::string hyperparameters_from_text(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    // A length of 0 marks a byte that starts no valid character; the reported position counts from
    // 1.
    const std::size_t length = utf8_sequence(std::string_view(text).substr(at));
    if (length == 0)
      raise_failure("not UTF-8: byte " + std::to_string(at + 1) + " begins no character");
    at += length;
  }
  return text;
}

void check_instance_fits(const zel_challenges::satisfiability::Track& track,
                         std::uint64_t memory_limit) {
  using zel_challenges::satisfiability::Challenge;
  const std::uint64_t bytes = Challenge::generated_bytes(track);
  if (bytes <= memory_limit) return;
  // The largest 64-bit value is taken as a count that hit its ceiling, hence "over" in the
  // message.
  const bool saturated = bytes == std::numeric_limits<std::uint64_t>::max();
  raise_failure("instance too large: " + to_text(track) + " needs " + (saturated ? "over " : "") +
                std::to_string(bytes) + " bytes, more than the memory limit " +
                std::to_string(memory_limit));
}

void add_hyperparameters_option(std::vector<Option>& declared, std::optional<std::string>& text) {
  declared.push_back(
      {.names = "--hyperparameters",
       .target = &text,
       .help = "the hyperparameter text handed to the module: a JSON object, of which the "
               "module reads no key (any object is accepted; a text that is not a JSON object "
               "makes the call fail with an error)",
       .type_name = "JSON"});
}

void add_memory_limit_option(std::vector<Option>& declared, std::optional<std::string>& text) {
  declared.push_back(
      {.names = "--memory-limit",
       .target = &text,
       .help = "refuse memory beyond this many bytes, K, M, G or T: the module's and the "
               "runner's own for the challenge together (default: three quarters of physical "
               "memory)",
       .type_name = "BYTES"});
}

std::uint64_t memory_limit_of(const std::optional<std::string>& text) {
  return text ? convert_argument("memory-limit", *text, bytes_from_text) : default_memory_limit();
}

void add_module_options(std::vector<Option>& declared, ModuleOptions& options, bool with_jobs) {
  declared.push_back({.names = "--module",
                      .target = &options.module,
                      .help = "the module to load (default: libvantrel.so beside zel-run)",
                      .type_name = "PATH"});
  if (with_jobs) {
    declared.push_back({.names = "--jobs",
                        .target = &options.jobs,
                        .help = "runs at once (default: the number of processors)",
                        .type_name = "J"});
    declared.push_back(
        {.names = "--fresh-worker",
         .target = &options.fresh_worker,
         .help = "start a worker process for every run (default: a worker serves runs one "
                 "after another, each recorded as a process of its own would record it)"});
  }
}

std::function<bool()> worker_reuse(const ModuleOptions& options) {
  // An empty function stands for no reuse, so whoever holds it has to test it before calling.
  if (options.fresh_worker) return nullptr;
  return ready_for_another_run;
}

unsigned jobs_of(const ModuleOptions& options, std::string_view command) {
  const unsigned jobs =
      options.jobs ? convert_argument("jobs", *options.jobs, jobs_from_text) : processor_count();
  // The cut applies to the default processor count as well as to a number given with --jobs.
  return jobs_within_descriptor_limit(jobs, command);
}

WorkerOptions worker_options(const ModuleOptions& options, std::string_view command) {
  WorkerOptions workers;
  workers.jobs = jobs_of(options, command);
  workers.reuse = worker_reuse(options);
  // The name is copied into a string because the note may be called after the text behind the
  // command view is gone.
  workers.note = [name = std::string(command)](const std::string& text) {
    report_error(name, text);
  };
  return workers;
}

LoadedModule module_of(const ModuleOptions& options) {
  LoadedModule loaded;
  loaded.path = options.module ? *options.module : default_module_path();
  loaded.module = load_module(loaded.path);
  return loaded;
}

} // namespace zel_host
