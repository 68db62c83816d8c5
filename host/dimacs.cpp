/*
 * Converts satisfiability instances to DIMACS CNF text and back. Writing gathers text in a buffer
 * that goes out once it is large and once more at the end. Reading takes one line at a time,
 * splits it into blank-separated tokens and parses them strictly, so the header has to come before
 * the clauses and sets the limits they are checked against. Malformed input raises a failure, and
 * no partial instance is returned.
 */
#include "host/dimacs.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "challenges/failure.h"
#include "challenges/satisfiability/text_forms.h"

namespace zel_host {
namespace {

using zel_challenges::raise_failure;
using zel_challenges::satisfiability::quote_text;
using Clause = std::vector<std::int32_t>;

// Output is gathered in a buffer and handed to the stream in large pieces.
struct Writer {
  std::ostream& out;
  std::string buffer;

  void number(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits
    // and its error code needs no check.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer.append(digits, result.ptr);
  }
  void text(std::string_view piece) { buffer.append(piece); }
  void flush_if_full() {
    // The size is tested between clauses, so the buffer can pass 65536 bytes by the length of one
    // clause. Whatever stays below the threshold goes out only through a final flush().
    if (buffer.size() >= (1u << 16)) flush();
  }
  void flush() {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  }
};

// The line being read, for messages: "line 12: ...".
struct Reader {
  // A view, as are the lines and tokens cut from it: the caller's text must outlive them all.
  std::string_view text;
  std::size_t position = 0;
  std::uint64_t line_number = 0;

  bool next_line(std::string_view& line) {
    if (position >= text.size()) return false;
    // Without a further newline, find gives npos and min cuts it to the text's size, so an unended
    // last line is still read. A newline at the very end adds no empty line after it.
    const std::size_t end = std::min(text.find('\n', position), text.size());
    line = text.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = end + 1;
    ++line_number;
    return true;
  }
  [[noreturn]] void fail(const std::string& problem) const {
    raise_failure("DIMACS line " + std::to_string(line_number) + ": " + problem);
  }
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated token of line, or an empty view at its end.
std::string_view next_token(std::string_view& line) {
  std::size_t start = 0;
  while (start < line.size() && is_blank(line[start]))
    ++start;
  std::size_t end = start;
  while (end < line.size() && !is_blank(line[end]))
    ++end;
  const std::string_view token = line.substr(start, end - start);
  // The token is consumed but not the blank after it: " 3 -4" yields "3" and leaves " -4".
  line.remove_prefix(end);
  return token;
}

// A decimal number with an optional '-' (when Int is signed); nothing else,
// not even '+'. `what` names the number in messages ("literal").
template <class Int>
Int parse_integer(const Reader& reader, std::string_view token, std::string_view what) {
  Int value = 0;
  const char* end = token.data() + token.size();
  const auto [stop, error] = std::from_chars(token.data(), end, value);
  // An overlong number counts as out of range only if its digits fill the token; with a stray
  // letter behind them it is a bad token. The width shown is 31 + 1 = 32 for literals and 64 + 0
  // for the header's counts.
  if (error == std::errc::result_out_of_range && stop == end)
    reader.fail(std::string(what) + " " + quote_text(token) + " is beyond " +
                std::to_string(std::numeric_limits<Int>::digits + std::is_signed_v<Int>) + " bits");
  // "-0" would parse as 0 and end a clause, so it is refused by its text.
  if (error != std::errc{} || stop != end || token == "-0")
    reader.fail("bad token " + quote_text(token) + ", expected a decimal " + std::string(what));
  return value;
}

struct Header {
  std::uint64_t num_variables;
  std::uint64_t num_clauses;
};

Header read_header(const Reader& reader, std::string_view line) {
  const std::string_view expected = "expected the header 'p cnf VARIABLES CLAUSES'";
  if (next_token(line) != "p" || next_token(line) != "cnf") reader.fail(std::string(expected));
  const std::string_view variables = next_token(line);
  const std::string_view clauses = next_token(line);
  // The last call must find nothing: a fifth token makes the header invalid.
  if (variables.empty() || clauses.empty() || !next_token(line).empty())
    reader.fail(std::string(expected));
  return {parse_integer<std::uint64_t>(reader, variables, "variable count"),
          parse_integer<std::uint64_t>(reader, clauses, "clause count")};
}

// The clauses of one line; each must end with 0 on it. Literals gather in
// `literals` so that each clause is allocated once, at its size.
void read_clause_line(const Reader& reader, std::string_view line, const Header& header,
                      Clause& literals, std::vector<Clause>& clauses) {
  literals.clear();
  for (std::string_view token = next_token(line); !token.empty(); token = next_token(line)) {
    const auto literal = parse_integer<std::int32_t>(reader, token, "literal");
    if (literal == 0) {
      // Tested when a clause ends: with a header count of 2, the third 0 fails.
      if (clauses.size() == header.num_clauses)
        reader.fail("more clauses than the header's " + std::to_string(header.num_clauses));
      // A lone 0 stores an empty clause, which counts toward the header's number.
      clauses.emplace_back(literals.begin(), literals.end());
      literals.clear();
      continue;
    }
    // Widened before negation, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::uint64_t variable = literal < 0 ? -std::int64_t{literal} : literal;
    if (variable > header.num_variables)
      reader.fail("literal " + std::string(token) + " is beyond the header's " +
                  std::to_string(header.num_variables) + " variables");
    literals.push_back(literal);
  }
  if (!literals.empty()) reader.fail("clause not ended by 0");
}

} // namespace

void write_dimacs(std::ostream& out, const Challenge& challenge,
                  const std::optional<Track>& track) {
  Writer writer{out, {}};
  // Written as a comment line, which read_dimacs skips; that is why its caller has to supply the
  // seed.
  writer.text("c seed " + zel_challenges::satisfiability::to_hex(challenge.seed) + "\n");
  if (track) writer.text("c track " + zel_challenges::satisfiability::to_text(*track) + "\n");
  writer.text("p cnf " + std::to_string(challenge.num_variables) + " " +
              std::to_string(challenge.clauses.size()) + "\n");
  for (const Clause& clause : challenge.clauses) {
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
  Reader reader{text};
  std::optional<Header> header;
  Challenge challenge{seed, 0, {}};
  Clause literals;
  for (std::string_view line; reader.next_line(line);) {
    std::string_view rest = line;
    const std::string_view first = next_token(rest);
    if (first.empty() || first == "c") continue;
    // Some benchmark files end with a '%' line followed by a lone 0, which would otherwise be read
    // as an extra empty clause.
    if (first.front() == '%') break;
    if (first == "p") {
      if (header) reader.fail("a second header");
      // Gets the whole line, not rest, since read_header checks the "p" itself.
      header = read_header(reader, line);
      challenge.num_variables = header->num_variables;
      // The header's count is only a promise: room is made as clauses come.
      continue;
    }
    if (!header) reader.fail("clause before the header 'p cnf VARIABLES CLAUSES'");
    read_clause_line(reader, line, *header, literals, challenge.clauses);
  }
  if (!header) raise_failure("DIMACS: no header 'p cnf VARIABLES CLAUSES'");
  // Surplus clauses have already failed in read_clause_line, so a difference here means too few.
  if (challenge.clauses.size() != header->num_clauses)
    raise_failure("DIMACS: the header promises " + std::to_string(header->num_clauses) +
                  " clauses, the text holds " + std::to_string(challenge.clauses.size()));
  return challenge;
}

} // namespace zel_host
