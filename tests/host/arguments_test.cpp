/*
 * Checks how a command line becomes an exit status, its messages and typed option values. The
 * first tests send whole command lines through run_command_line with a probe subcommand that
 * counts how often its work runs, so they can tell a refusal before the work from a failure in it.
 * The others call the converters of option texts directly and compare either the value or the
 * exact refusal. Both kinds are tables of cases, and the probe's state is one global that its
 * options write to and the tests read after each run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "challenges/satisfiability/text_forms.h"
#include "host/cli/arguments.h"
#include "host/cli/run_options.h"

using namespace zel_host;
using zel_common::Failure;
using zel_common::raise_failure;

namespace {

// A subcommand whose --status is what its work returns; --refuse fails
// while it is prepared, --fail while it runs.
struct Probe {
  // Kept as text, so that the conversion and its range check happen while the work is prepared and
  // not while options are parsed.
  std::string status = "0";
  bool refuse = false, fail = false;
  int works = 0; // how often the work ran
};
// Global because the declared options hold pointers into it and the test reads it after the run
// has returned.
Probe probe;

// Goes through the three stages of a subcommand: declaring options, preparing, working. Each stage
// returns the next as a callable, so a failure in one stops the later ones from running.
Prepare define_probe(std::vector<Option>& declared) {
  // Clears the flags and the count of an earlier run; without this, one --refuse or --fail would
  // carry over into later cases.
  probe = Probe();
  declared.push_back({.names = "--status",
                      .target = &probe.status,
                      .help = "the work's status",
                      .type_name = "N"});
  declared.push_back(
      {.names = "--refuse", .target = &probe.refuse, .help = "fail before the work"});
  declared.push_back({.names = "--fail", .target = &probe.fail, .help = "fail in the work"});
  // Must read the probe's fields inside this callable: at declaration time they still hold their
  // defaults, as the command line has not been parsed into them.
  return []() -> Work {
    if (probe.refuse) raise_failure("refused");
    // 255 is the largest status taken, so "256" is refused here, before any work: the table
    // expects status 2 and no work for it.
    const int status = static_cast<int>(convert_argument(
        "status", probe.status, [](auto& text) { return number_from_text(text, 255); }));
    // Captures the status by value, since the local it comes from is gone by the time the work
    // runs.
    return [status] {
      // Counted before the possible failure, so that --fail shows one run of the work and --refuse
      // none.
      ++probe.works;
      if (probe.fail) raise_failure("failed");
      return status;
    };
  };
}

const Subcommand probe_command{"probe", "Returns a status.", define_probe};
const Subcommand* const commands[] = {&probe_command};

struct Outcome {
  int status;
  std::string out, err;
};

// Runs one command line in this process and returns its status with all it printed. The arguments
// are taken by value because the program's name is put in front of them.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "zel-run");
  std::vector<const char*> argv;
  // The pointers stay valid only while args is left unchanged, so the name is inserted before this
  // loop.
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_command_line(commands, static_cast<int>(argv.size()), argv.data());
  // Reading a captured stream also ends its capture, so both are read in each run, and the next
  // run can start them anew.
  std::string out = testing::internal::GetCapturedStdout();
  return {status, out, testing::internal::GetCapturedStderr()};
}

// The message with which a converter refuses a text, or "" when it accepts it. An exception of
// another type is not caught and fails the test.
template <class Convert> std::string refusal(Convert convert, const std::string& text) {
  try {
    convert(text);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

} // namespace

// Status 2 stands for a command line refused before the work, 1 for work that failed; otherwise
// the status is what the work returned, such as 10 for "--status 10".
TEST(CommandLine, StatusesAndMessages) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err; // the start of standard error
    int works;
  } cases[] = {
      {{"probe"}, 0, "", 1},
      {{"probe", "--status", "10"}, 10, "", 1},
      {{"probe", "--status=20"}, 20, "", 1},
      {{"probe", "--status", "256"}, 2, "zel-run probe: --status: expected a decimal number", 0},
      {{"probe", "--refuse"}, 2, "zel-run probe: refused\n", 0},
      {{"probe", "--fail"}, 1, "zel-run probe: failed\n", 1},
      {{"probe", "--size", "3"},
       2,
       "zel-run probe: unknown option '--size' (zel-run probe --help",
       0},
      {{"probe", "3"}, 2, "zel-run probe: unexpected argument '3' (zel-run probe --help", 0},
      {{"probe", "--status"}, 2, "zel-run probe: --status: 1 required N missing\n", 0},
      {{}, 2, "zel-run: no subcommand given", 0},
      {{"prob"}, 2, "zel-run: unknown subcommand 'prob'", 0},
      {{"--verbose", "probe"}, 2, "zel-run: unknown option '--verbose'", 0},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err);
    // An empty expected start matches any output, so these cases need a check that nothing was
    // written.
    if (c.err.empty()) EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(probe.works, c.works);
  }
}

// Each text is looked for anywhere in standard output. With "-h --refuse" the help wins: the
// status is 0, so the refusal in the preparation never comes up.
TEST(CommandLine, HelpAndVersionRunNothing) {
  for (const auto& [args, shown] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--help"}, "probe"},
           {{"-h"}, "--version"},
           {{"probe", "--help"}, "Usage: zel-run probe [OPTIONS]"},
           {{"probe", "-h", "--refuse"}, "--status N"},
           {{"--version"}, "zel-run " ZEL_VERSION "\n"}}) {
    const Outcome outcome = run(args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(shown), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(probe.works, 0);
  }
}

// Large values are cut to max_seconds instead of refused, even "1e999", which no double holds. At
// the other end "1e-400" is too small for a double and is refused like 0.
TEST(RunOptions, Seconds) {
  const struct {
    std::string text;
    double seconds; // 0: refused
  } cases[] = {
      {"2", 2},
      {"0.25", 0.25},
      {"1e3", 1000},
      {"1e300", max_seconds},
      {"1e999", max_seconds}, // beyond any double, and beyond max_seconds
      {"-1e999", 0},
      {"inf", 0},
      {"nan", 0},
      {"0", 0},
      {"-1", 0},
      {"", 0},
      {" 1", 0},
      {"1s", 0},
      {"0x10", 0},
      {"1e-400", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.seconds > 0) {
      EXPECT_EQ(seconds_from_text(c.text), c.seconds);
    } else {
      EXPECT_EQ(refusal(seconds_from_text, c.text),
                "expected a positive, finite number of seconds, found '" + c.text + "'");
    }
  }
}

// The largest number depends on the suffix, as the product must fit 64 bits: 16777215T is (2^24 -
// 1) x 2^40 and fits, while 16777216T is 2^64 and does not. The message names the bound of the
// suffix found; "4k" has none, since suffixes are upper case, and gets the general message.
TEST(RunOptions, Bytes) {
  const struct {
    std::string text;
    std::uint64_t bytes;
    std::string message; // "": accepted
  } cases[] = {
      {"1", 1, ""},
      {"1000", 1000, ""},
      {"4K", 4096, ""},
      {"512M", 512ull << 20, ""},
      {"3G", 3ull << 30, ""},
      {"2T", 2ull << 40, ""},
      {"18446744073709551615", 18446744073709551615ull, ""},
      {"16777215T", 16777215ull << 40, ""},
      {"16777216T", 0, "expected a number of bytes from 1 to 16777215T, found '16777216T'"},
      {"0", 0, "expected at least 1 byte, found '0'"},
      {"0M", 0, "expected at least 1 byte, found '0M'"},
      {"", 0,
       "expected a number of bytes from 1 to 18446744073709551615, or of KiB, MiB, GiB or TiB with "
       "the suffix K, M, G or T, found ''"},
      {"M", 0, "expected a number of bytes from 1 to 17592186044415M, found 'M'"},
      {"4k", 0,
       "expected a number of bytes from 1 to 18446744073709551615, or of KiB, MiB, GiB or TiB with "
       "the suffix K, M, G or T, found '4k'"},
      {"-1", 0,
       "expected a number of bytes from 1 to 18446744073709551615, or of KiB, MiB, GiB or TiB with "
       "the suffix K, M, G or T, found '-1'"},
      {"1.5G", 0, "expected a number of bytes from 1 to 17179869183G, found '1.5G'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(bytes_from_text, c.text), c.message);
    if (c.message.empty()) EXPECT_EQ(bytes_from_text(c.text), c.bytes);
  }
}

// The position counts from 1 and is that of the character's first byte, not of the byte that
// spoils it: in "\xe2\x82x" the third byte is wrong, yet byte 1 is named.
TEST(RunOptions, HyperparametersMustBeUtf8) {
  const struct {
    std::string text;
    std::string message; // "": accepted
  } cases[] = {
      {R"({"steps":3})", ""},
      {"{\"name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", ""},   // é € and an emoji
      {"\xff", "not UTF-8: byte 1 begins no character"},             // never a UTF-8 byte
      {"ab\xc3", "not UTF-8: byte 3 begins no character"},           // cut short
      {"\xc0\xaf", "not UTF-8: byte 1 begins no character"},         // overlong '/'
      {"x\xed\xa0\x80", "not UTF-8: byte 2 begins no character"},    // a surrogate
      {"\xf4\x90\x80\x80", "not UTF-8: byte 1 begins no character"}, // beyond U+10FFFF
      {"\xe2\x82x", "not UTF-8: byte 1 begins no character"},        // a bad follower
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(hyperparameters_from_text, c.text), c.message)
        << testing::PrintToString(c.text);
}

// Run in a child of the test: a lowered hard limit cannot be raised again.
[[noreturn]] void cap_jobs_under(rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  setrlimit(RLIMIT_NOFILE, &limit);
  const unsigned few = jobs_within_descriptor_limit(4, "batch");
  const unsigned many = jobs_within_descriptor_limit(4096, "batch");
  // Read back from the system, to show whether the calls above raised the soft limit.
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  // Goes to standard error because that is the stream EXPECT_EXIT matches its pattern against.
  std::fprintf(stderr, "%u %u %llu\n", few, many, static_cast<unsigned long long>(now.rlim_cur));
  std::exit(0);
}

// Under a hard limit of 64, 4 jobs fit and 4096 are cut to 9 with a message. With room up to 20000
// the soft limit rises and both counts stand; the anchored pattern also proves that no message was
// printed.
TEST(RunOptions, JobsWithinTheDescriptorLimit) {
  EXPECT_EXIT(cap_jobs_under(64, 64), testing::ExitedWithCode(0),
              "^zel-run batch: --jobs 4096 needs more open files than the limit of 64 allows; "
              "running 9 jobs\n4 9 64\n$");
  // A soft limit below the hard one is raised first.
  EXPECT_EXIT(cap_jobs_under(64, 20000), testing::ExitedWithCode(0), "^4 4096 20000\n$");
}

// --fuel takes what a time takes, when it is whole; --ratio a whole number
// of per-mille. Both exactly: no value passes through a float.
TEST(RunOptions, WholeNumbersInDecimalForms) {
  // This is 2^63 - 1, which a double would round to 2^63, so the cases at this bound and one above
  // it fail if a value passes through one.
  constexpr std::uint64_t max = 9223372036854775807u;
  const struct {
    std::string text;
    // The power of ten the text is multiplied by before it must be whole: at 3, "4.267" gives
    // 4267, while "4.2675" would give 4267.5 and has no value.
    int scale;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0, 0},
      {"10000000000", 0, 10'000'000'000u},
      {"1e10", 0, 10'000'000'000u},
      {"1E10", 0, 10'000'000'000u},
      {"2.5e9", 0, 2'500'000'000u},
      {"10.0", 0, 10},
      {"1e+2", 0, 100},
      {"9223372036854775807", 0, max},
      {"9.223372036854775807e18", 0, max},
      {"0e999", 0, 0},
      {"4.267", 3, 4267},
      {"4.2670", 3, 4267},
      {"4267e-3", 3, 4267},
      {".5", 3, 500},
      {"4", 3, 4000},
      {"9223372036854775808", 0, std::nullopt},
      {"1e19", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"1e-1", 0, std::nullopt},
      {"4.2675", 3, std::nullopt},
      {"-1", 0, std::nullopt},
      {"+1", 0, std::nullopt},
      {"", 0, std::nullopt},
      {" 1", 0, std::nullopt},
      {"1e", 0, std::nullopt},
      {"e5", 0, std::nullopt},
      {".", 0, std::nullopt},
      {"1.2.3", 0, std::nullopt},
      {"0x10", 0, std::nullopt},
      {"inf", 0, std::nullopt},
      {"1e99999", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scaled_whole_number(c.text, c.scale, max), c.value);
  }
  EXPECT_EQ(fuel_from_text("1e10"), 10'000'000'000);
  EXPECT_EQ(refusal(fuel_from_text, "1.5"), "expected a whole number from 0 to " +
                                                std::to_string(max) +
                                                " (such as 10000000000 or 1e10), found '1.5'");
  EXPECT_EQ(permille_from_ratio("4.267"), 4267u);
  // The result has 32 bits: 4294967.295 gives 2^32 - 1, the largest that fits, and one thousandth
  // more is refused.
  EXPECT_EQ(permille_from_ratio("4294967.295"), 4294967295u);
  EXPECT_NE(refusal(permille_from_ratio, "4294967.296"), "");
}

// A decimal seed fills the first eight bytes, lowest byte first, and the other 24 are zero: 258 is
// 1 x 256 + 2, so its bytes begin 02 01. A text of 64 hexadecimal digits gives the bytes in the
// order written.
TEST(RunOptions, SeedsInHexadecimalOrDecimal) {
  using zel_challenges::satisfiability::to_hex;
  const std::string zeros(48, '0');
  EXPECT_EQ(to_hex(seed_from_option("0")), std::string(64, '0'));
  EXPECT_EQ(to_hex(seed_from_option("258")), "0201000000000000" + zeros);
  EXPECT_EQ(to_hex(seed_from_option("18446744073709551615")), "ffffffffffffffff" + zeros);
  const std::string hex = "00000000000000000000000000000000000000000000000000000000000000a7";
  EXPECT_EQ(to_hex(seed_from_option(hex)), hex);
  EXPECT_EQ(refusal(seed_from_option, "18446744073709551616"),
            "invalid seed: 18446744073709551616 is beyond 18446744073709551615");
  // The last two consist of digits but are refused for their length: 63 is one short of the
  // hexadecimal form, and 21 is more than any 64-bit decimal number needs. The 20 digits above get
  // the message about the range instead.
  for (const std::string& text :
       std::vector<std::string>{"", "-1", "0x1", std::string(63, '0'), std::string(21, '1')})
    EXPECT_THAT(refusal(seed_from_option, text),
                testing::StartsWith("invalid seed: expected 64 hexadecimal digits (32 bytes) or "
                                    "a decimal number from 0 to 18446744073709551615, found "))
        << text;
}

// The ratio can come as a key of the track, as the separate argument, or in per-mille under its
// full name. All give the same track, in either order of keys, but exactly one source is allowed,
// even when two agree.
TEST(RunOptions, TracksWithARatio) {
  using zel_challenges::satisfiability::Track;
  const Track expected{5, 4267};
  EXPECT_EQ(track_from_option("num_variables=5,ratio=4.267", std::nullopt), expected);
  EXPECT_EQ(track_from_option("ratio=4.267,num_variables=5", std::nullopt), expected);
  EXPECT_EQ(track_from_option("num_variables=5", 4267u), expected);
  EXPECT_EQ(track_from_option("num_variables=5,clauses_to_variables_permille=4267", std::nullopt),
            expected);
  // Binds the ratio, because refusal passes its converter nothing but the text.
  const auto refused = [](const std::string& text, std::optional<std::uint32_t> ratio) {
    return refusal([&](const std::string& t) { return track_from_option(t, ratio); }, text);
  };
  EXPECT_EQ(refused("num_variables=5,ratio=4", 4000u), "the ratio is given twice");
  EXPECT_EQ(refused("num_variables=5,ratio=4,ratio=4", std::nullopt), "the ratio is given twice");
  EXPECT_EQ(refused("num_variables=5,clauses_to_variables_permille=4000", 4000u),
            "give clauses_to_variables_permille or the ratio, not both");
  EXPECT_THAT(refused("num_variables=5,ratio=4.2675", std::nullopt),
              testing::HasSubstr("whole number of per-mille"));
  EXPECT_THAT(refused("num_variables=5", std::nullopt),
              testing::HasSubstr("missing key \"clauses_to_variables_permille\""));
}
