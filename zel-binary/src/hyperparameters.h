// The hyperparameter text: a JSON object read into a HyperparameterMap.
//
// The text is read once, in place. It must hold one JSON object, surrounded
// by nothing but the whitespace bytes space, tab, line feed and carriage
// return (a byte-order mark is no whitespace). Arrays and objects nest at most
// 127 deep, the outer object counted as the first level. Members are inserted
// as soon as they are read; a repeated key keeps the value of its last
// occurrence. Numbers become unsigned 64-bit integers (integers from 0 up),
// signed 64-bit integers (negative integers) or doubles (everything else, and
// integers outside those ranges); a number beyond the range of a double is a
// fault.
//
// A text that is not accepted yields a fault: a message and the place where
// the reader found it, as a line (from 1) and a column, the count of bytes of
// that line read when the fault was found. A byte at fault is counted, so its
// column counts from 1; a text that ends too early has its fault at its end.
// A text holding another kind of JSON value than an object is the fault
// "invalid type: KIND, expected a map", placed at the end of that value (an
// array at its opening bracket, which is not read), KIND being one of null,
// boolean, integer, floating-point number, string or sequence (an array).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "zel-algorithms/src/hyperparameter_map.h"

namespace zel_binary {

struct HyperparameterFault {
  std::string message;
  std::size_t line;
  std::size_t column;
};

using ParsedHyperparameters = std::variant<zel_algorithms::HyperparameterMap, HyperparameterFault>;

ParsedHyperparameters parse_hyperparameters(std::string_view text);

// The reader's description of a fault, with its line and column, e.g.
// "EOF while parsing a value at line 1 column 0".
std::string describe_fault(const HyperparameterFault& fault);

} // namespace zel_binary
