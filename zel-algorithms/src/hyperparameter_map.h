// The solver's optional settings: a key-ordered map from text keys to JSON
// values (keys compare by their UTF-8 bytes).
#pragma once

#include <nlohmann/json.hpp>

namespace zel_algorithms {

using HyperparameterMap = nlohmann::json::object_t;

} // namespace zel_algorithms
