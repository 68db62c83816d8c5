// Hostile challenges and hyperparameter texts through the loaded module. Each
// call must end as the module's contract says, report on standard error
// exactly when it fails, give back every byte it took (an error value stays
// counted until the host releases it), leave the host's reports whole, and
// leave the module usable for the next, ordinary call.
#include <climits>
#include <cstdint>
#include <string>

#include <gmock/gmock.h>

#include "host/run/host_allocator.h"
#include "tests/reliability/reliability_host.h"

using namespace zel_test;
using testing::HasSubstr;

namespace {

constexpr std::string_view panic = "Panic occurred calling solve_challenge";

enum class Outcome {
  solved,   // success: the all-false report, then a satisfying one
  conflict, // success: the simplification found an empty clause; one report
  failed,   // the barrier's error, with a failure report on standard error
};

struct HostileCase {
  std::string name;
  Challenge challenge;
  std::optional<std::string> text;
  Outcome outcome;
  std::size_t reports; // for failures: how many reports came before
  std::string report;  // part of the failure report on standard error
};

// The bytes of the barrier's error value, as the counters hold them until the
// host releases it: measured on a failure that allocates nothing else.
std::int64_t error_value_bytes() {
  static const std::int64_t bytes = [] {
    zel_host::ReportLog log;
    const std::int64_t before = *module().curr_memory_usage;
    testing::internal::CaptureStderr();
    const zel_result result = call_module(challenge_of(~std::uint64_t{0}, {}), log);
    testing::internal::GetCapturedStderr();
    const std::int64_t held = *module().curr_memory_usage - before;
    take_result(result);
    return held;
  }();
  return bytes;
}

Clauses repeated(std::vector<std::int32_t> clause, std::size_t count) {
  return Clauses(count, clause);
}

// One clause: `literals` over and over.
std::vector<std::int32_t> repeated_literals(std::vector<std::int32_t> literals, int count) {
  std::vector<std::int32_t> clause;
  for (int i = 0; i < count; ++i)
    clause.insert(clause.end(), literals.begin(), literals.end());
  return clause;
}

std::vector<std::int32_t> counting_clause(std::int32_t length) {
  std::vector<std::int32_t> clause;
  for (std::int32_t literal = 1; literal <= length; ++literal)
    clause.push_back(literal % 2 == 0 ? literal : -literal);
  return clause;
}

// A clause of `length` literals whose first `true_at_start` are negative
// literals of variables that occur nowhere else (false at the start, so
// true), the rest positive literals of variables that also occur once
// negatively, in the binary clauses that follow (false at the start too).
Clauses ones_true_at_start(std::int32_t length, std::int32_t true_at_start) {
  Clauses clauses(1);
  for (std::int32_t v = 1; v <= length; ++v)
    clauses[0].push_back(v <= true_at_start ? -v : v);
  for (std::int32_t v = true_at_start + 1; v < length; v += 2)
    clauses.push_back({-v, -(v + 1)});
  return clauses;
}

// "[[[ ... ]]]" with `depth` arrays as the value of one member.
std::string nested_arrays(std::size_t depth) {
  return R"({"deep": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Many members, each with a small array and object.
std::string many_members(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += "\"key" + std::to_string(i) + "\": [" + std::to_string(i) + R"(, "v", {"x": null}])";
  }
  return text + "}";
}

std::string repeated_text(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += piece;
  return text;
}

std::vector<HostileCase> challenge_cases() {
  const std::int32_t min = INT32_MIN, max = INT32_MAX;
  const std::string range = "index out of range: literal ";
  return {
      {"literal 0", challenge_of(4, {{1, 0, 2}}), {}, Outcome::failed, 1, range + "0 "},
      {"literal n + 1", challenge_of(4, {{1, 5}}), {}, Outcome::failed, 1, range + "5 "},
      {"literal -(n + 1)", challenge_of(4, {{-5, 1}}), {}, Outcome::failed, 1, range + "-5 "},
      {"INT32_MIN", challenge_of(4, {{min, 1, 2}}), {}, Outcome::failed, 1, range + "-2147483648"},
      {"INT32_MAX", challenge_of(4, {{1, max}}), {}, Outcome::failed, 1, range + "2147483647"},
      {"INT32_MAX behind a tautology",
       challenge_of(4, {{1, -1, max}, {2, 3}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"INT32_MIN behind a satisfied literal",
       challenge_of(4, {{1, 1, 1}, {2, 1, min}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"empty clause", challenge_of(3, {{1, 2}, {}}), {}, Outcome::conflict, 1, ""},
      {"empty clause, no variables", challenge_of(0, {{}}), {}, Outcome::conflict, 1, ""},
      // Beyond the 8-bit counts: the 32-bit ones take over.
      {"300 distinct literals",
       challenge_of(300, {counting_clause(300), {-1, -2}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"70,000 distinct literals, 65,536 of them true at the start",
       challenge_of(70'000, ones_true_at_start(70'000, 65'536)),
       {},
       Outcome::solved,
       2,
       ""},
      {"255 distinct literals",
       challenge_of(255, {counting_clause(255), {-1, -2}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"300 literals that shrink to two",
       challenge_of(2, {repeated_literals({1, 2}, 150)}),
       {},
       Outcome::solved,
       2,
       ""},
      {"n = 2^63",
       challenge_of(std::uint64_t{1} << 63, {}),
       {},
       Outcome::failed,
       0,
       "capacity overflow: 9223372036854775808 variables"},
      {"n = 2^64 - 1",
       challenge_of(~std::uint64_t{0}, {{1, 2, 3}}),
       {},
       Outcome::failed,
       0,
       "capacity overflow: 18446744073709551615 variables"},
      {"n = 10^7, no clauses", challenge_of(10'000'000, {}), {}, Outcome::solved, 2, ""},
      {"n = 0", challenge_of(0, {}), {}, Outcome::solved, 2, ""},
      {"n = 0 with a literal",
       challenge_of(0, {{1}}),
       {},
       Outcome::failed,
       1,
       range + "1 names no variable of 0"},
      {"duplicate literals",
       challenge_of(5, {{2, 5, 2}, {4, 4, 4}, {-1, -1, 3}, {-3, -5, -3}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"complementary literals",
       challenge_of(4, {{3, -3, 7}, {1, -1, 9}, {-2, 4, 2}}),
       {},
       Outcome::solved,
       2,
       ""},
      {"complementary units",
       challenge_of(2, {{1, 1, 1}, {-1, -1, -1}}),
       {},
       Outcome::conflict,
       1,
       ""},
      {"10^6 identical clauses",
       challenge_of(3, repeated({1, -2, 3}, 1'000'000)),
       {},
       Outcome::solved,
       2,
       ""},
      {"10^6 identical units",
       challenge_of(3, repeated({-2, -2, -2}, 1'000'000)),
       {},
       Outcome::solved,
       2,
       ""},
  };
}

std::vector<HostileCase> text_cases() {
  const Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, -2, 3}});
  const std::string fault = "a value was required but an error was found: ";
  auto accepted = [&](std::string name, std::string text) {
    return HostileCase{std::move(name), challenge, std::move(text), Outcome::solved, 2, ""};
  };
  auto refused = [&](std::string name, std::string text, std::string message) {
    return HostileCase{std::move(name), challenge, std::move(text),
                       Outcome::failed, 0,         fault + message};
  };
  return {
      accepted("10^5 members", many_members(100'000)),
      accepted("a string of 2^20 bytes", R"({"a": ")" + std::string(1 << 20, 'x') + "\"}"),
      accepted("127 containers", nested_arrays(126)),
      refused("128 containers", nested_arrays(127), "recursion limit exceeded"),
      refused("10^6 open arrays", "{\"a\": " + std::string(1'000'000, '['),
              "recursion limit exceeded"),
      refused("10^5 nested objects", repeated_text(R"({"a": )", 100'000),
              "recursion limit exceeded"),
      accepted("UTF-8 in keys and values",
               "{\"\xd0\xba\xd0\xbb\": \"\xe2\x82\xac \xf0\x9f\x98\x80\"}"),
      refused("invalid byte in a value", "{\"a\": \"\xff\"}", "invalid UTF-8 in a string"),
      refused("invalid byte in a key", "{\"\xc3\x28\": 1}", "invalid UTF-8 in a string"),
      refused("overlong encoding", "{\"a\": \"\xc0\xaf\"}", "invalid UTF-8 in a string"),
      refused("surrogate encoded in UTF-8", "{\"a\": \"\xed\xa0\x80\"}",
              "invalid UTF-8 in a string"),
      refused("UTF-8 cut short by the end", "{\"a\": \"\xe2\x82", "EOF while parsing a string"),
      refused("invalid byte outside strings", "{\xff}", "key must be a string"),
      refused("invalid byte after the object", "{}\xff", "trailing characters"),
      refused("byte-order mark", "\xef\xbb\xbf{}", "expected value"),
      accepted("10^4 escape runs",
               R"({"e": ")" + repeated_text(R"(\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r)", 10'000) +
                   "\"}"),
      accepted("escaped and plain spelling of one key", R"({"\u0061": 1, "a": 2, "\/": 3})"),
      refused("lone leading surrogate", R"({"a": "\ud800"})",
              "lone leading surrogate in hex escape"),
      refused("lone trailing surrogate", R"({"a": "\udc00x"})",
              "lone trailing surrogate in hex escape"),
      refused("unknown escape", R"({"a": "\x"})", "invalid escape"),
      refused("short hex escape", R"({"a": "\u12"})", "invalid escape"),
      refused("NUL byte in a key", std::string("{\"a\0\": 1}", 9),
              "control character (\\u0000-\\u001F) found while parsing a string"),
      refused("NUL byte after the object", std::string("{}\0", 3), "trailing characters"),
  };
}

// Runs one case and checks everything the host can observe.
void check_case(const HostileCase& c) {
  SCOPED_TRACE(c.name);
  const std::int64_t text_bytes = c.text ? static_cast<std::int64_t>(c.text->size()) : 0;
  const MemoryCounters before = memory_counters();
  zel_host::ReportLog log;
  testing::internal::CaptureStderr();
  const zel_result result = call_module(c.challenge, log, c.text);
  const std::string failure_report = testing::internal::GetCapturedStderr();
  const MemoryCounters after = memory_counters();
  EXPECT_GE(after.total, before.total);
  EXPECT_GE(after.peak, before.peak);

  const std::uint64_t n = c.challenge.num_variables;
  if (c.outcome == Outcome::failed) {
    EXPECT_EQ(after.current - before.current, error_value_bytes() - text_bytes);
    EXPECT_EQ(take_result(result), panic);
    EXPECT_THAT(failure_report, HasSubstr("module failure at "));
    EXPECT_THAT(failure_report, HasSubstr(c.report));
    EXPECT_EQ(log.reports.size(), c.reports);
  } else {
    EXPECT_EQ(after.current - before.current, -text_bytes);
    EXPECT_EQ(take_result(result), "");
    EXPECT_EQ(failure_report, "");
    EXPECT_EQ(log.reports.size(), c.outcome == Outcome::solved ? 2u : 1u);
  }
  EXPECT_EQ(*module().curr_memory_usage, before.current - text_bytes);
  for (const auto& report : log.reports)
    EXPECT_TRUE(is_assignment(report, n));
  if (!log.reports.empty())
    EXPECT_EQ(log.reports[0], std::vector<std::uint8_t>(n, 0)) << "the first report";
  if (c.outcome == Outcome::solved && log.reports.size() == 2)
    EXPECT_TRUE(satisfies(log.reports[1], c.challenge.clauses)) << "the final report";
}

// An ordinary call after a hostile one.
void check_ordinary_call() {
  const Challenge ordinary = challenge_of(3, {{1, 2, 3}, {-1, -2, 3}, {1, -3, 2}});
  const std::int64_t before = *module().curr_memory_usage;
  zel_host::ReportLog log;
  EXPECT_EQ(take_result(call_module(ordinary, log, "{}")), "");
  ASSERT_EQ(log.reports.size(), 2u);
  EXPECT_TRUE(satisfies(log.reports[1], ordinary.clauses));
  EXPECT_EQ(*module().curr_memory_usage, before - 2) << "only the text was given back";
}

TEST(HostileInput, Challenges) {
  for (const HostileCase& c : challenge_cases()) {
    check_case(c);
    check_ordinary_call();
  }
}

TEST(HostileInput, HyperparameterTexts) {
  for (const HostileCase& c : text_cases()) {
    check_case(c);
    check_ordinary_call();
  }
}

// One call with the host's pointers as a careless host may pass them: each
// case changes the arguments of an ordinary call (with a text, which must be
// released however the call ends).
struct PointerCase {
  std::string name;
  void (*change)(zel_challenge*& challenge, zel_save_solution*& save_solution,
                 std::vector<zel_clause>& clauses);
  Outcome outcome;
  std::size_t reports;
  std::string report;
};

std::vector<PointerCase> pointer_cases() {
  const std::string null = "null pointer: ";
  return {
      {"null challenge", [](auto& c, auto&, auto&) { c = nullptr; }, Outcome::failed, 0,
       null + "the challenge is null"},
      {"null save_solution", [](auto&, auto& s, auto&) { s = nullptr; }, Outcome::failed, 0,
       null + "save_solution is null"},
      {"null save function", [](auto&, auto& s, auto&) { s->save = nullptr; }, Outcome::failed, 0,
       null + "save_solution.save is null"},
      {"null clause array with 3 clauses", [](auto& c, auto&, auto&) { c->clauses = nullptr; },
       Outcome::failed, 1, null + "challenge.clauses is null for 3 elements"},
      {"null literal array with 3 literals",
       [](auto&, auto&, auto& clauses) { clauses[1].literals = nullptr; }, Outcome::failed, 1,
       null + "challenge.clauses[1].literals is null for 3 elements"},
      {"null clause array with no clauses",
       [](auto& c, auto&, auto&) { c->clauses = nullptr, c->num_clauses = 0; }, Outcome::solved, 2,
       ""},
      {"null literal array with no literals",
       [](auto&, auto&, auto& clauses) {
         clauses[1] = {nullptr, 0};
       },
       Outcome::conflict, 1, ""},
  };
}

TEST(HostileInput, NullPointers) {
  const Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, -2, 3}, {1, -3, 2}});
  for (const PointerCase& c : pointer_cases()) {
    SCOPED_TRACE(c.name);
    zel_host::ChallengeView view = zel_host::view_of(challenge);
    std::vector<zel_clause> clauses(view.challenge.clauses,
                                    view.challenge.clauses + view.challenge.num_clauses);
    view.challenge.clauses = clauses.data();
    zel_host::ReportLog log;
    zel_save_solution save = zel_host::recorder(log);
    zel_challenge* challenge_argument = &view.challenge;
    zel_save_solution* save_argument = &save;
    c.change(challenge_argument, save_argument, clauses);
    const std::int64_t before = *module().curr_memory_usage;
    *module().fuel_remaining = ample_fuel;
    testing::internal::CaptureStderr();
    const zel_result result =
        module().entry_point(challenge_argument, save_argument, zel_host::host_text("{}"));
    const std::string failure_report = testing::internal::GetCapturedStderr();
    const bool failed = c.outcome == Outcome::failed;
    EXPECT_EQ(*module().curr_memory_usage - before, (failed ? error_value_bytes() : 0) - 2);
    EXPECT_EQ(take_result(result), failed ? panic : "");
    EXPECT_EQ(log.reports.size(), c.reports);
    if (failed) {
      EXPECT_THAT(failure_report, HasSubstr("module failure at "));
      EXPECT_THAT(failure_report, HasSubstr(c.report));
    } else {
      EXPECT_EQ(failure_report, "");
    }
    EXPECT_EQ(*module().curr_memory_usage, before - 2);
    check_ordinary_call();
  }
}

// The counters as the allocation-failure handler finds them, on standard
// error next to the handler's own report.
void print_counters_at_refusal(std::size_t, std::size_t) {
  std::fprintf(stderr, "counters at the refusal: current %lld total %lld\n",
               static_cast<long long>(*module().curr_memory_usage),
               static_cast<long long>(*module().total_memory_usage));
}

// Variable counts that pass the size check but that no allocator grants:
// the first report's array is refused, the handler reports the request and
// ends the process with its status. The request is the array's n bytes.
ChildEnd call_in_child(std::uint64_t n) {
  return run_in_child([n] {
    zel_host::observe_refusal(print_counters_at_refusal);
    zel_host::ReportLog log;
    call_module(challenge_of(n, {}), log);
  });
}

TEST(HostileInput, VariableCountsBeyondMemoryEndInTheAllocationFailureHandler) {
  const std::uint64_t largest = (std::uint64_t{1} << 63) - 1;
  const ChildEnd at_largest = call_in_child(largest);
  EXPECT_EQ(at_largest.status, zel_host::allocation_refused_status) << at_largest.error_output;
  EXPECT_THAT(at_largest.error_output,
              HasSubstr("refused " + std::to_string(largest) + " bytes (alignment 16)"));
  check_ordinary_call();

  // The counters keep the refused request.
  const std::int64_t block = std::int64_t{1} << 62;
  const MemoryCounters before = memory_counters();
  const ChildEnd huge = call_in_child(std::uint64_t{1} << 62);
  EXPECT_EQ(huge.status, zel_host::allocation_refused_status) << huge.error_output;
  EXPECT_THAT(huge.error_output,
              HasSubstr("refused " + std::to_string(block) + " bytes (alignment 16)"));
  EXPECT_THAT(huge.error_output, HasSubstr("current " + std::to_string(before.current + block) +
                                           " total " + std::to_string(before.total + block)));
  check_ordinary_call();
}

} // namespace
