// A test host: loads the module once and calls it with record challenges.
#pragma once

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "host/run/module_loader.h"

namespace zel_test {

using zel_challenges::satisfiability::Challenge;
using Clauses = std::vector<std::vector<std::int32_t>>;

inline const zel_host::Module& module() {
  static const zel_host::Module loaded = zel_host::load_module(ZEL_MODULE_PATH);
  return loaded;
}

inline Challenge challenge_of(std::uint64_t num_variables, Clauses clauses) {
  return Challenge{{}, num_variables, std::move(clauses)};
}

// A budget far beyond any test's needs.
constexpr std::int64_t ample_fuel = std::int64_t{1} << 60;

// One call on whatever budget __fuel_remaining holds.
inline zel_result call_entry_point(const Challenge& challenge, zel_host::ReportLog& log,
                                   std::optional<std::string_view> text = std::nullopt) {
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_save_solution save = zel_host::recorder(log);
  zel_text hyperparameters = text ? zel_host::host_text(*text) : zel_text{nullptr, 0};
  return module().entry_point(&view.challenge, &save, hyperparameters);
}

// One call with the given budget written into __fuel_remaining first.
inline zel_result call_module_with_budget(std::int64_t budget, const Challenge& challenge,
                                          zel_host::ReportLog& log,
                                          std::optional<std::string_view> text = std::nullopt) {
  *module().fuel_remaining = budget;
  return call_entry_point(challenge, log, text);
}

// One call with an ample budget.
inline zel_result call_module(const Challenge& challenge, zel_host::ReportLog& log,
                              std::optional<std::string_view> text = std::nullopt) {
  return call_module_with_budget(ample_fuel, challenge, log, text);
}

// The error's message, releasing the error; "" for success.
inline std::string take_result(zel_result result) {
  if (result == 0) return "";
  std::string message = zel_host::error_message(result);
  zel_host::release_error(result);
  return message;
}

} // namespace zel_test
