// The module as a host sees it: loaded with dlopen, called through its C ABI.
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include <gmock/gmock.h>

#include "tests/common/worked_examples.h"
#include "tests/module/module_host.h"

using namespace zel_test;
using testing::HasSubstr;
using Reports = std::vector<std::vector<std::uint8_t>>;

constexpr std::string_view panic = "Panic occurred calling solve_challenge";

TEST(Module, HelpWritesOneLine) {
  testing::internal::CaptureStdout();
  module().help();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No help information available.\n");
}

// The host receives the reports of each worked example.
TEST(Module, ReportsOfWorkedChallenges) {
  for (const worked_examples::WorkedExample& example : worked_examples::all) {
    zel_host::ReportLog log;
    EXPECT_EQ(take_result(call_module(worked_examples::challenge_of(example), log)), "")
        << example.name;
    EXPECT_EQ(log.reports, example.reports) << example.name;
  }
}

TEST(Module, FailuresAreContainedAndTheModuleStaysUsable) {
  const struct {
    const char* name;
    Challenge challenge;
    std::size_t reports;
    const char* report;
  } cases[] = {
      {"literal beyond n", challenge_of(4, {{1, 5}}), 1, "index out of range"},
      {"literal 0", challenge_of(4, {{1, 0, 2}}), 1, "index out of range"},
      {"n above 2^63 - 1", challenge_of(std::uint64_t{1} << 63, {}), 0, ""},
  };
  for (const auto& c : cases) {
    zel_host::ReportLog log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(take_result(call_module(c.challenge, log)), panic) << c.name;
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("module failure at ")) << c.name;
    EXPECT_THAT(report, HasSubstr(c.report)) << c.name;
    EXPECT_EQ(log.reports.size(), c.reports) << c.name;

    zel_host::ReportLog after;
    EXPECT_EQ(take_result(call_module(challenge_of(2, {{1, 2}}), after)), "") << c.name;
    EXPECT_EQ(after.reports.size(), 2u) << c.name;
  }
}

TEST(Module, TextThatDoesNotParseFailsAtTheParseAndIsReleased) {
  for (std::string_view text : {"", "  ", "[]", "{} x", R"({"a": 1,})", "\xef\xbb\xbf{}"}) {
    zel_host::ReportLog log;
    const std::int64_t before = *module().curr_memory_usage;
    testing::internal::CaptureStderr();
    const zel_result result = call_module(challenge_of(2, {{1, 2}}), log, text);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(take_result(result), panic) << text;
    EXPECT_THAT(report, HasSubstr("zel-binary/src/entry_point.cpp:25:102: ")) << text;
    EXPECT_THAT(report, HasSubstr("a value was required but an error was found")) << text;
    EXPECT_TRUE(log.reports.empty()) << text;
    // The text went back to the host allocator, and nothing else is held.
    EXPECT_EQ(*module().curr_memory_usage - before, -static_cast<std::int64_t>(text.size()))
        << text;
  }
}

TEST(Module, AbsentEmptyAndFilledTextsSolveAlike) {
  const Challenge challenge = challenge_of(5, {{-2, 1, 3}, {2, 1, 3}, {-1, -2, -3}, {1, -3, 2}});
  zel_host::ReportLog absent, empty, filled;
  EXPECT_EQ(take_result(call_module(challenge, absent)), "");
  EXPECT_EQ(take_result(call_module(challenge, empty, "{}")), "");
  EXPECT_EQ(take_result(call_module(challenge, filled, R"( {"noise": [1, 2.5, {"x": null}]} )")),
            "");
  EXPECT_EQ(absent.reports, empty.reports);
  EXPECT_EQ(absent.reports, filled.reports);
}

// Each report gets an error value of the host's; the module releases every one
// and still succeeds.
int host_errors_released = 0;

zel_result refuse_report(void* context, const zel_solution*) {
  ++*static_cast<int*>(context);
  return reinterpret_cast<zel_result>(new zel_error{"host refuses", 12, [](zel_error* error) {
                                                      ++host_errors_released;
                                                      delete error;
                                                    }});
}

TEST(Module, ErrorsOfSaveSolutionNeverReachTheHost) {
  int reports = 0;
  host_errors_released = 0;
  *module().fuel_remaining = std::int64_t{1} << 60;
  const Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, -2, 3}});
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_save_solution save{refuse_report, &reports};
  EXPECT_EQ(take_result(module().entry_point(&view.challenge, &save, {nullptr, 0})), "");
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(host_errors_released, 2);
}

// The memory counters of one call, from counters at 0.
struct Memory {
  std::int64_t current, peak, total;
  bool operator==(const Memory&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Memory& m) {
  return out << "current " << m.current << ", peak " << m.peak << ", total " << m.total;
}

Memory memory_of_call(const Challenge& challenge, std::string* result = nullptr) {
  *module().curr_memory_usage = *module().max_memory_usage = *module().total_memory_usage = 0;
  zel_host::ReportLog log;
  testing::internal::CaptureStderr();
  const zel_result answer = call_module(challenge, log);
  testing::internal::GetCapturedStderr();
  const Memory memory{*module().curr_memory_usage, *module().max_memory_usage,
                      *module().total_memory_usage};
  const std::string message = take_result(answer);
  if (result != nullptr) *result = message;
  return memory;
}

// Solves whose figures are worked out by hand from the allocation pattern
// (tests/solver/allocation_test.cpp lists the requests of the initial
// assignment example). The peak is the usage before the last allocation that
// raises it; a list that grows adds its growth, not a new block, to the total.
TEST(Module, MemoryFiguresFollowTheAllocationPattern) {
  using Track = zel_challenges::satisfiability::Track;
  const struct {
    const char* name;
    Challenge challenge;
    Memory memory;
  } cases[] = {
      {"n = 1, ratio 0", Challenge::generate_instance({}, Track{1, 0}), {0, 50, 52}},
      {"n = 1, ratio 3", Challenge::generate_instance({}, Track{1, 3000}), {0, 182, 268}},
      {"n = 5, ratio 4.267", Challenge::generate_instance({}, Track{5, 4267}), {0, 1981, 2938}},
      // 4 + 4 + 4 + 72 + 3 x 12 + 72 + 3 x 12 + 96 + 96 + 5 x 8, three growths
      // from 8 to 32 bytes, then 4 + 3 + 24 + 24; the peak before the last.
      {"initial assignment example",
       worked_examples::challenge_of(worked_examples::named("SatisfiedByTheInitialAssignment")),
       {0, 559, 587}},
      // The report's 2, forced_true and forced_false, the copy (48 + 2 x 12),
      // next_clauses 48, then each clause's kept literals (12), the first
      // released when it forces variable 0, the second found empty.
      {"conflict",
       worked_examples::challenge_of(worked_examples::named("ConflictEndsAfterTheFirstReport")),
       {0, 124, 150}},
      {"no variables, no clauses", challenge_of(0, {}), {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::string result;
    EXPECT_EQ(memory_of_call(c.challenge, &result), c.memory) << c.name;
    EXPECT_EQ(result, "") << c.name;
  }
}

// A failure allocates its message, the thrown object (a record of 16 bytes,
// the runtime's header of 128 and the Failure's 40) and the report's text,
// all through the host; only the error value (24 bytes) is left when the
// call returns, and its release gives it back.
TEST(Module, FailurePathMemoryIsAccountedAndGivenBack) {
  std::string result;
  // Before the failure: forced_true and forced_false (4 + 4), the copy
  // (24 + 8), next_clauses (24), the kept literals (8): 72 held. The message
  // grows to 31 and then 61 bytes; the thrown object takes 184. The state
  // unwinds; the report's text grows through 52, 103 and 205 bytes; the
  // message and the thrown object go back; the error value comes last.
  EXPECT_EQ(memory_of_call(challenge_of(4, {{1, 5}}), &result), (Memory{24, 348, 736}));
  EXPECT_EQ(result, panic);
  EXPECT_EQ(*module().curr_memory_usage, 0) << "the error's release gives its 24 bytes back";
}

TEST(Module, MemoryIsAllGivenBackAfterASolve) {
  zel_host::ReportLog log;
  const std::int64_t before = *module().curr_memory_usage;
  EXPECT_EQ(take_result(call_module(Challenge::generate_instance({}, {200, 4000}), log)), "");
  EXPECT_EQ(*module().curr_memory_usage, before);
  EXPECT_GE(*module().max_memory_usage, 200);
}

zel_result throw_from_host(void*, const zel_solution*) {
  throw std::runtime_error("the host's own failure");
}

void call_with_throwing_host() {
  *module().fuel_remaining = std::int64_t{1} << 60;
  const Challenge challenge = challenge_of(2, {{1, 2}});
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_save_solution save{throw_from_host, nullptr};
  module().entry_point(&view.challenge, &save, {nullptr, 0});
}

// The host's exception never unwinds into the module: the host's own runtime
// finds no handler for it and aborts the process with its report.
TEST(ModuleDeathTest, ForeignExceptionAborts) {
  EXPECT_EXIT(call_with_throwing_host(), testing::KilledBySignal(SIGABRT),
              "the host's own failure");
}

std::jmp_buf abandoned_call;
zel_result jump_out_of_the_call(void*, const zel_solution*) {
  std::longjmp(abandoned_call, 1);
}

// A longjmp out of save_solution (the first report) abandons the call: what
// the call holds then stays held (the report's assignment, one byte per
// variable), and the fuel charged since its last commit is charged to the
// next call on the thread. In a process of its own, since the bytes stay.
void jump_out_then_call_again() {
  const Challenge challenge = Challenge::generate_instance({}, {20, 4000});
  zel_host::ReportLog log;
  const std::int64_t before = *module().fuel_remaining = ample_fuel;
  EXPECT_EQ(take_result(call_entry_point(challenge, log)), "");
  const std::int64_t alone = before - *module().fuel_remaining;
  const std::int64_t held = *module().curr_memory_usage;
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  const zel_save_solution save{jump_out_of_the_call, nullptr};
  if (setjmp(abandoned_call) == 0) module().entry_point(&view.challenge, &save, {nullptr, 0});
  const std::int64_t left_held = *module().curr_memory_usage - held;
  *module().fuel_remaining = ample_fuel;
  EXPECT_EQ(take_result(call_entry_point(challenge, log)), "");
  const std::int64_t charged_more = ample_fuel - *module().fuel_remaining - alone;
  std::fprintf(stderr, "held %lld, charged %lld more\n", static_cast<long long>(left_held),
               static_cast<long long>(charged_more));
  std::_Exit(left_held == 20 && charged_more > 0 && charged_more < 1000 ? 0 : 1);
}

TEST(ModuleDeathTest, ALongjmpOutOfSaveSolutionAbandonsTheCall) {
  EXPECT_EXIT(jump_out_then_call_again(), testing::ExitedWithCode(0), "held 20, charged [0-9]+");
}

// entry_point runs on a thread whose stack is the 32 KiB that zel/module.h
// asks for, or the system's least where that is more (the sanitizers'
// instrumentation needs more).
void* solve_on_this_thread(void* challenge) {
  zel_host::ReportLog log;
  const std::string nested = "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string result =
      take_result(call_module(*static_cast<const Challenge*>(challenge), log, nested));
  return reinterpret_cast<void*>(result.empty() && !log.reports.empty() ? 1 : 0);
}

TEST(ModuleDeathTest, RunsOnAThreadOfTheStackAskedFor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) ||                               \
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitized code needs more stack";
#endif
  const Challenge challenge = Challenge::generate_instance({}, {2000, 4000});
  EXPECT_EXIT(
      {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_t thread;
        void* solved = nullptr;
        if (pthread_attr_setstacksize(&attributes,
                                      std::max<std::size_t>(32 << 10, PTHREAD_STACK_MIN)) != 0 ||
            pthread_create(&thread, &attributes, solve_on_this_thread,
                           const_cast<Challenge*>(&challenge)) != 0 ||
            pthread_join(thread, &solved) != 0)
          std::_Exit(2);
        std::_Exit(solved != nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
