#include "host/input/dimacs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/input/input_file.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::ClauseList;
using zel_challenges::satisfiability::quote_text;
using zel_challenges::satisfiability::variable_of;
using zel_common::raise_failure;

// Output is gathered in a buffer and handed to the stream in large pieces.
struct Writer {
  std::ostream& out;
  std::string buffer;

  void number(std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer.append(digits, result.ptr);
  }
  void text(std::string_view piece) { buffer.append(piece); }
  void flush_if_full() {
    if (buffer.size() >= (1u << 16)) flush();
  }
  void flush() {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  }
};

// The bytes being read, a window at a time: the whole text at once, or the
// pieces of an input file in a buffer that a refill moves on. The line count
// follows the newlines passed, for messages: "DIMACS line 12: ...".
struct Scanner {
  std::string source; // "DIMACS", or the input's name before it
  const char* position = nullptr;
  const char* end = nullptr;
  bool at_end = true; // nothing beyond `end`
  std::uint64_t line = 1;
  // The window of an input file: never cleared, so that what a read costs
  // follows the bytes it brings, not the window's size.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  bool filled = false; // the last read took all the room it was given
  const std::function<std::size_t(char*, std::size_t)>* read = nullptr;

  [[noreturn]] void fail(const std::string& problem) const {
    raise_failure(source + " line " + std::to_string(line) + ": " + problem);
  }

  // A window of `size` bytes, holding the unread ones at its start.
  void resize(std::size_t size) {
    auto larger = std::make_unique_for_overwrite<char[]>(size);
    const std::size_t kept = static_cast<std::size_t>(end - position);
    if (kept != 0) std::memcpy(larger.get(), position, kept);
    buffer = std::move(larger);
    capacity = size;
    position = buffer.get();
    end = position + kept;
  }

  // Keeps the unread bytes, moved to the window's start, and reads more
  // behind them; false when there are no more. The window doubles, up to
  // longest_token, when a read filled it (the input has more to give) or a
  // token fills it.
  bool refill() {
    if (at_end) return false;
    const std::size_t kept = static_cast<std::size_t>(end - position);
    if (kept == capacity && capacity >= longest_token)
      fail("a token of more than " + std::to_string(longest_token) + " bytes");
    if (kept == capacity || (filled && capacity < longest_token))
      resize(std::min(2 * capacity, longest_token));
    else if (kept != 0 && position != buffer.get())
      std::memmove(buffer.get(), position, kept);
    const std::size_t room = capacity - kept;
    const std::size_t got = (*read)(buffer.get() + kept, room);
    filled = got == room;
    position = buffer.get();
    end = position + kept + got;
    at_end = got == 0;
    return got != 0;
  }

  // Skips whitespace up to the next token; false at the end of the input.
  bool skip_space() {
    for (;;) {
      for (; position < end; ++position) {
        const char c = *position;
        if (c == '\n')
          ++line;
        else if (!is_space(c))
          return true;
      }
      if (!refill()) return false;
    }
  }

  // The same within the line; false at its end.
  bool skip_blanks() {
    for (;;) {
      for (; position < end; ++position) {
        if (*position == '\n') return false;
        if (!is_space(*position)) return true;
      }
      if (!refill()) return false;
    }
  }

  // The token at `position` (after skip_space or skip_blanks found one),
  // valid until the next refill.
  std::string_view token() {
    std::size_t length = 0;
    for (;;) {
      while (position + length < end && !is_space(position[length]))
        ++length;
      if (position + length < end || !refill()) break;
    }
    const std::string_view token(position, length);
    position += length;
    return token;
  }

  // To the end of the line, which stays to be read.
  void skip_line() {
    for (;;) {
      const void* newline = std::memchr(position, '\n', static_cast<std::size_t>(end - position));
      if (newline != nullptr) {
        position = static_cast<const char*>(newline);
        return;
      }
      position = end;
      if (!refill()) return;
    }
  }

  // A UTF-8 byte-order mark, which some editors put first, is no token.
  void skip_byte_order_mark() {
    while (end - position < 3 && refill()) {
    }
    if (std::string_view(position, static_cast<std::size_t>(end - position))
            .starts_with("\xef\xbb\xbf"))
      position += 3;
  }

  static constexpr std::size_t longest_token = std::size_t{1} << 20;
  static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
};

// A decimal number with an optional '-' (when Int is signed); nothing else,
// not even '+'. `what` names the number in messages ("literal").
template <class Int>
Int parse_integer(const Scanner& scanner, std::string_view token, std::string_view what) {
  Int value = 0;
  const char* end = token.data() + token.size();
  const auto [stop, error] = std::from_chars(token.data(), end, value);
  if (error == std::errc::result_out_of_range && stop == end)
    scanner.fail(std::string(what) + " " + quote_text(token) + " is beyond " +
                 std::to_string(std::numeric_limits<Int>::digits + std::is_signed_v<Int>) +
                 " bits");
  if (error != std::errc{} || stop != end || token == "-0")
    scanner.fail("bad token " + quote_text(token) + ", expected a decimal " + std::string(what));
  return value;
}

// The literal at the scanner's position, read in place when it is a common
// one (up to ten digits, wholly inside the window); anything else goes
// through the token, which also names the fault.
std::int32_t next_literal(Scanner& scanner) {
  const char* p = scanner.position;
  if (scanner.end - p >= 24 || scanner.at_end) {
    const bool negative = *p == '-';
    p += negative;
    const char* const digits = p;
    std::uint64_t magnitude = 0;
    for (unsigned digit; p < scanner.end && (digit = unsigned(*p) - '0') <= 9; ++p)
      magnitude = magnitude * 10 + digit;
    const std::uint64_t largest = (std::uint64_t{1} << 31) - (negative ? 0 : 1);
    const bool ends = p == scanner.end || Scanner::is_space(*p);
    if (p != digits && p - digits <= 10 && ends && magnitude <= largest &&
        !(negative && magnitude == 0)) {
      scanner.position = p;
      return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                : static_cast<std::int64_t>(magnitude));
    }
  }
  const std::string_view token = scanner.token();
  if (token == "p") scanner.fail("a second header");
  return parse_integer<std::int32_t>(scanner, token, "literal");
}

struct Header {
  std::uint64_t num_variables;
  std::uint64_t num_clauses;
};

bool starts_a_number(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// The header, "p cnf N M" on a line of its own. Each field is kept before
// the next is looked for, since a refill may move the window.
Header read_header_line(Scanner& scanner) {
  const std::string expected = "expected the header 'p cnf VARIABLES CLAUSES'";
  const std::string_view first = scanner.token();
  if (first != "p") {
    if (starts_a_number(first.front()))
      scanner.fail("clause before the header 'p cnf VARIABLES CLAUSES'");
    scanner.fail("bad token " + quote_text(first) + ", " + expected);
  }
  const auto field = [&] {
    if (!scanner.skip_blanks()) scanner.fail(expected);
    return std::string(scanner.token());
  };
  if (field() != "cnf") scanner.fail(expected);
  const std::string variables = field();
  const std::string clauses = field();
  if (scanner.skip_blanks()) scanner.fail(expected);
  return {parse_integer<std::uint64_t>(scanner, variables, "variable count"),
          parse_integer<std::uint64_t>(scanner, clauses, "clause count")};
}

// What a reader may reserve before the clauses come: what the header
// promises, but never more than the input could hold.
std::size_t reserve_bound(std::uint64_t promised, std::optional<std::uint64_t> input_size) {
  const std::uint64_t bound = input_size ? *input_size / 2 : std::uint64_t{1} << 20;
  return static_cast<std::size_t>(std::min(promised, bound));
}

Challenge read_tokens(Scanner& scanner, const Seed& seed, std::optional<std::uint64_t> input_size) {
  std::optional<Header> header;
  Challenge challenge{seed, 0, {}};
  ClauseList& clauses = challenge.clauses;
  std::uint64_t clause_line = 0; // where the open clause started
  scanner.skip_byte_order_mark();
  while (scanner.skip_space()) {
    const char first = *scanner.position;
    if (first == 'c') {
      scanner.skip_line();
      continue;
    }
    if (first == '%') break;
    if (!header) {
      header = read_header_line(scanner);
      challenge.num_variables = header->num_variables;
      clauses.reserve(reserve_bound(header->num_clauses, input_size),
                      reserve_bound(header->num_clauses * 3, input_size));
      continue;
    }
    const std::int32_t literal = next_literal(scanner);
    if (literal == 0) {
      if (clauses.size() == header->num_clauses)
        scanner.fail("more clauses than the header's " + std::to_string(header->num_clauses));
      clauses.end_clause();
      continue;
    }
    if (variable_of(literal) >= header->num_variables)
      scanner.fail("literal " + std::to_string(literal) + " is beyond the header's " +
                   std::to_string(header->num_variables) + " variables");
    if (clauses.open_literals() == 0) clause_line = scanner.line;
    clauses.add_literal(literal);
  }
  if (!header) raise_failure(scanner.source + ": no header 'p cnf VARIABLES CLAUSES'");
  if (clauses.open_literals() != 0) {
    scanner.line = clause_line;
    scanner.fail("clause not ended by 0");
  }
  if (clauses.size() != header->num_clauses)
    raise_failure(scanner.source + ": the header promises " + std::to_string(header->num_clauses) +
                  " clauses, the text holds " + std::to_string(clauses.size()));
  return challenge;
}

} // namespace

void write_dimacs(std::ostream& out, const Challenge& challenge,
                  const std::optional<Track>& track) {
  Writer writer{out, {}};
  writer.text("c seed " + zel_challenges::satisfiability::to_hex(challenge.seed) + "\n");
  if (track) writer.text("c track " + zel_challenges::satisfiability::to_text(*track) + "\n");
  writer.text("p cnf " + std::to_string(challenge.num_variables) + " " +
              std::to_string(challenge.clauses.size()) + "\n");
  for (const ClauseList::Clause clause : challenge.clauses) {
    for (std::int32_t literal : clause) {
      writer.number(literal);
      writer.text(" ");
    }
    writer.text("0\n");
    writer.flush_if_full();
  }
  writer.flush();
}

Challenge read_dimacs(std::string_view text, const Seed& seed) {
  Scanner scanner;
  scanner.source = "DIMACS";
  scanner.position = text.data();
  scanner.end = text.data() + text.size();
  return read_tokens(scanner, seed, text.size());
}

Challenge read_dimacs_file(const std::string& path, const Seed& seed) {
  return read_dimacs(open_input_file(path), seed);
}

Challenge read_dimacs(const InputFile& input, const Seed& seed) {
  Scanner scanner;
  scanner.source = input.name + ": DIMACS";
  // A file of known size fits its first window with a byte to spare, so that
  // the read that finds its end does not grow the window; an input of unknown
  // size starts small.
  constexpr std::uint64_t smallest = 4096;
  scanner.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(
      input.size ? *input.size + 1 : smallest, smallest, Scanner::longest_token)));
  scanner.at_end = false;
  scanner.read = &input.read;
  return read_tokens(scanner, seed, input.size);
}

bool dimacs_file_name(std::string_view name) {
  constexpr std::string_view plain = ".cnf";
  if (name.ends_with(plain)) return true;
  for (std::string_view suffix : compressed_suffixes())
    if (name.ends_with(suffix) && name.substr(0, name.size() - suffix.size()).ends_with(plain))
      return true;
  return false;
}

std::string dimacs_file_names() {
  std::string names = "*.cnf";
  for (std::string_view suffix : compressed_suffixes())
    names += (names == "*.cnf" ? ", *.cnf" : ", ") + std::string(suffix);
  return names;
}

} // namespace zel_host
