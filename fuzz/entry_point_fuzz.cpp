// entry_point of the loaded module on challenges decoded from the input:
// random n (now and then one above 2^63 - 1), clauses of random shapes, now
// and then a literal out of range, and now and then a hyperparameter text.
//
// Every clause is made true by an assignment drawn from the input (a clause
// with none of its literals true gets the sign of its first literal in range
// turned), so each challenge is satisfiable unless it holds an empty clause,
// and the search ends. What must hold:
//   - the result is success, or the barrier's error, and nothing else;
//   - every report is an assignment of n values 0 or 1, the first all false;
//   - a success has two reports, the second satisfying every clause, or one
//     report when a clause is empty;
//   - a failure has a cause: a text the validator refuses (no report), n
//     above 2^63 - 1 (no report), or a literal out of range (one report);
//     and without a cause the call succeeds;
//   - the module gives back every byte but the released text, and holds the
//     error value until the host releases it.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_validator.h"
#include "host/run/module_loader.h"
#include "tests/reliability/assignment_checks.h"

namespace {

using zel_test::Clauses;

constexpr std::uint64_t largest_array_size = ~std::uint64_t{0} >> 1;
constexpr std::string_view panic = "Panic occurred calling solve_challenge";

const zel_host::Module* loaded = nullptr;

struct Decoded {
  zel_challenges::satisfiability::Challenge challenge;
  std::optional<std::string> text;
  bool literal_out_of_range = false;
};

std::int32_t out_of_range_literal(FuzzedDataProvider& input, std::uint64_t n) {
  const auto beyond = static_cast<std::int32_t>(n + 1);
  const std::int32_t choices[] = {0, beyond, -beyond, INT32_MIN, INT32_MAX};
  return input.PickValueInArray(choices);
}

// A clause of random length over the first n variables, made true by the
// planted assignment.
std::vector<std::int32_t> clause_of(FuzzedDataProvider& input, std::uint64_t n,
                                    const std::vector<bool>& planted, bool& out_of_range) {
  // Mostly 1 to 4 literals; now and then empty, or long (repeating variables).
  const int shape = input.ConsumeIntegralInRange(0, 15);
  const std::size_t length = shape == 0    ? 0
                             : shape == 15 ? input.ConsumeIntegralInRange<std::size_t>(9, 300)
                                           : input.ConsumeIntegralInRange<std::size_t>(1, 4);
  std::vector<std::int32_t> clause;
  bool satisfied = false;
  std::optional<std::size_t> first_in_range;
  for (std::size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
    if (n == 0 || input.ConsumeIntegralInRange(0, 63) == 0) {
      clause.push_back(out_of_range_literal(input, n));
      out_of_range = true;
      continue;
    }
    const auto v = input.ConsumeIntegralInRange<std::uint64_t>(0, n - 1);
    const bool positive = input.ConsumeBool();
    clause.push_back(static_cast<std::int32_t>(positive ? v + 1 : -(v + 1)));
    satisfied = satisfied || positive == planted[v];
    if (!first_in_range) first_in_range = clause.size() - 1;
  }
  if (!satisfied && first_in_range) clause[*first_in_range] = -clause[*first_in_range];
  return clause;
}

Decoded decode(FuzzedDataProvider& input) {
  Decoded decoded;
  auto& challenge = decoded.challenge;
  const std::uint64_t n =
      input.ConsumeIntegralInRange(0, 31) == 0
          ? input.ConsumeIntegralInRange(largest_array_size + 1, ~std::uint64_t{0})
          : input.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  challenge.num_variables = n;
  for (std::size_t b = 0; b < 8; ++b)
    challenge.seed[b] = input.ConsumeIntegral<std::uint8_t>();
  const std::uint64_t planted_variables = n > 40 ? 0 : n;
  std::vector<bool> planted(planted_variables);
  for (std::uint64_t v = 0; v < planted_variables; ++v)
    planted[v] = input.ConsumeBool();
  const std::size_t num_clauses = input.ConsumeIntegralInRange<std::size_t>(0, 120);
  for (std::size_t c = 0; c < num_clauses && input.remaining_bytes() > 0; ++c)
    challenge.clauses.push_back(
        clause_of(input, planted_variables, planted, decoded.literal_out_of_range));
  if (input.ConsumeBool()) decoded.text = input.ConsumeRemainingBytesAsString();
  return decoded;
}

// What the module's parser must accept: one JSON object, nested at most 127
// deep.
bool acceptable_text(std::string_view text) {
  const zel_fuzz::JsonVerdict verdict = zel_fuzz::validate_json(text, 127);
  return verdict.valid && verdict.object;
}

bool has_empty_clause(const zel_challenges::satisfiability::ClauseList& clauses) {
  for (const auto& clause : clauses)
    if (clause.empty()) return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const zel_host::Module module = zel_host::load_module(ZEL_MODULE_PATH);
  loaded = &module;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Decoded decoded = decode(input);
  const auto& challenge = decoded.challenge;
  const std::uint64_t n = challenge.num_variables;
  const bool text_refused = decoded.text && !acceptable_text(*decoded.text);

  *loaded->fuel_remaining = std::int64_t{1} << 60;
  const std::int64_t before = *loaded->curr_memory_usage;
  zel_host::ReportLog log;
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_save_solution save = zel_host::recorder(log);
  const zel_text text = decoded.text ? zel_host::host_text(*decoded.text) : zel_text{nullptr, 0};
  const zel_result result = loaded->entry_point(&view.challenge, &save, text);
  const std::int64_t held = *loaded->curr_memory_usage - before;
  const std::int64_t text_bytes =
      decoded.text ? static_cast<std::int64_t>(decoded.text->size()) : 0;

  for (const auto& report : log.reports)
    ZEL_FUZZ_CHECK(zel_test::is_assignment(report, n));
  if (!log.reports.empty()) ZEL_FUZZ_CHECK(log.reports[0] == std::vector<std::uint8_t>(n, 0));

  if (result == 0) {
    ZEL_FUZZ_CHECK(held == -text_bytes);
    ZEL_FUZZ_CHECK(!text_refused && n <= largest_array_size);
    if (log.reports.size() == 1) {
      ZEL_FUZZ_CHECK(has_empty_clause(challenge.clauses));
    } else {
      ZEL_FUZZ_CHECK(log.reports.size() == 2);
      ZEL_FUZZ_CHECK(zel_test::satisfies(log.reports[1], challenge.clauses));
    }
    return 0;
  }
  ZEL_FUZZ_CHECK(zel_host::error_message(result) == panic);
  ZEL_FUZZ_CHECK(held > -text_bytes);
  zel_host::release_error(result);
  ZEL_FUZZ_CHECK(*loaded->curr_memory_usage - before == -text_bytes);
  if (text_refused || n > largest_array_size) {
    ZEL_FUZZ_CHECK(log.reports.empty());
  } else {
    ZEL_FUZZ_CHECK(decoded.literal_out_of_range);
    ZEL_FUZZ_CHECK(log.reports.size() == 1);
  }
  return 0;
}
