// The hyperparameter parser against the strict validator: a text is
// accepted exactly when it is valid JSON, its value an object, nesting at
// most 127 deep (the outer object counted). An accepted text yields the
// outer object's keys, each once; a refused one a fault placed inside the
// text.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_validator.h"
#include "zel-binary/src/hyperparameters.h"

namespace {

constexpr std::size_t max_depth = 127;

std::vector<std::string> distinct_sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The fault's line and column point at a byte of the text or at its end.
bool placed_inside(std::string_view text, const zel_binary::HyperparameterFault& fault) {
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < fault.line; ++line) {
    line_start = text.find('\n', line_start);
    if (line_start == std::string_view::npos) return false;
    ++line_start;
  }
  return fault.line >= 1 && line_start + fault.column <= text.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zel_fuzz::JsonVerdict verdict = zel_fuzz::validate_json(text, max_depth);
  const bool acceptable = verdict.valid && verdict.object;
  const zel_binary::ParsedHyperparameters parsed = zel_binary::parse_hyperparameters(text);
  if (const auto* map = std::get_if<zel_algorithms::HyperparameterMap>(&parsed)) {
    ZEL_FUZZ_CHECK(acceptable);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *map)
      keys.push_back(key);
    ZEL_FUZZ_CHECK(keys == distinct_sorted(verdict.outer_keys));
  } else {
    const auto& fault = std::get<zel_binary::HyperparameterFault>(parsed);
    ZEL_FUZZ_CHECK(!acceptable);
    ZEL_FUZZ_CHECK(!fault.message.empty());
    ZEL_FUZZ_CHECK(placed_inside(text, fault));
  }
  return 0;
}
