// JSON that crosses the runner's boundary: lines read back from files and
// from workers, and bytes of outside origin (file names, what a module
// writes) put into JSON, which holds only UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "challenges/satisfiability/text_forms.h"

namespace zel_host {

using zel_challenges::satisfiability::Json;

// Arrays and objects nested deeper than this are refused as they are read:
// copying, comparing and writing JSON recurse once per level, so a value
// nested 10^5 deep would overflow the stack. The lines a batch writes nest 2
// deep.
constexpr std::size_t json_depth_limit = 32;

// One JSON text. A syntax error is a failure "not a JSON text (...)";
// nesting past json_depth_limit, "nested more than 32 deep". With
// `nested_kept`, the array or object value of a top-level field that it
// does not name is read and checked but not built (the field is left out):
// for readers that need only a line's scalars, whatever its other values
// hold.
Json parse_json_text(std::string_view text,
                     std::optional<std::span<const std::string_view>> nested_kept = std::nullopt);

// A value as JSON text, cut short past `limit` bytes (with "..." and the
// whole length): for messages, which are one line.
std::string json_excerpt(const Json& value, std::size_t limit = 100);

// The length of the valid UTF-8 sequence at the start of `text`, or 0 (also
// for empty text).
std::size_t utf8_sequence(std::string_view text);

// A byte string (a Linux file name may hold any bytes but 0) as UTF-8 text,
// reversibly: a byte that begins no UTF-8 character becomes the four
// characters \xHH (HH its hexadecimal, lowercase, 80 to ff), and a backslash
// is doubled where it would otherwise be read as the start of "\\" or of
// such an escape. So the text of a UTF-8 name differs from it only where a
// backslash comes before another backslash or before "x8".."xf" and a digit.
std::string escaped_bytes(std::string_view bytes);
// The inverse: "\\" is a backslash, \xHH (lowercase, 80 to ff) the byte
// HH, and any other character, a lone backslash included, itself.
std::string unescaped_bytes(std::string_view text);

// Bytes as a line of text output shows them, whatever they hold: control
// characters (C0, DEL and C1) and bytes that begin no UTF-8 character are
// written as escapes ("\n", "\t", "\r", "\x1b", "\xff"; a C1 control as its
// two bytes, "\xc2\x9b"), so that no name or message can add a line to the
// output or send a terminal a command. Everything else, backslashes
// included, is kept as it is.
std::string printable_text(std::string_view bytes);

} // namespace zel_host
