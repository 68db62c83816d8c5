/*
 * Checks a text against the JSON grammar with a recursive descent that builds no value tree.
 * validate_json sets up one Reader over the text; value picks a branch by the next byte, container
 * and member call back into value, and string hands backslashes to escape and high bytes to
 * utf8_sequence. All of them share the position `at` and the nesting count `depth`. The first
 * method to return false ends the whole read, since its callers pass false up without trying
 * another branch. On the way, the names of the outer object go into the verdict.
 */
#include "fuzz/json_validator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zel_fuzz {
namespace {

bool is_whitespace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool is_digit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

// Returns -1 for a byte that is no hexadecimal digit, so callers test the sign before they use the
// value.
int hex_value(unsigned char byte) {
  if (is_digit(byte)) return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Appends one code point in its shortest form. U+00E9 takes two bytes: 0xC0 | 0x03 is 0xC3, and
// 0x80 | 0x29 is 0xA9. It checks no range itself: unicode_escape has already ruled out lone
// surrogates, and a pair reaches at most U+10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The range of the second byte of a UTF-8 sequence, by its lead byte
// (RFC 3629, section 4): it excludes overlong forms, surrogates and code
// points beyond U+10FFFF. 0 continuation bytes: not a lead byte.
struct LeadByte {
  int continuation_bytes;
  unsigned char second_low, second_high;
};

LeadByte lead_byte(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  // This range also covers 0xE0 and 0xED, so their narrower rows must be tested first.
  if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// A method that returns true leaves `at` just past what it read. After false, `at` and `depth` may
// stand midway and are not restored, so a Reader serves for one read. `at` never passes the end of
// the text, which substr relies on.
struct Reader {
  std::string_view text;
  std::size_t max_depth;
  std::size_t at = 0;
  std::size_t depth = 0;
  bool too_deep = false;
  std::vector<std::string>* outer_keys = nullptr;

  bool more() const { return at < text.size(); }
  // Needs more() to be true. The cast keeps bytes from 0x80 up from comparing as negative where
  // char is signed.
  unsigned char peek() const { return static_cast<unsigned char>(text[at]); }
  bool next_is(unsigned char byte) const { return more() && peek() == byte; }

  void skip_whitespace() {
    while (more() && is_whitespace(peek()))
      ++at;
  }

  // Near the end substr yields a shorter piece, which simply compares unequal.
  bool word(std::string_view expected) {
    if (text.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
  }

  bool digits() {
    const std::size_t start = at;
    while (more() && is_digit(peek()))
      ++at;
    return at > start;
  }

  bool number() {
    const std::size_t start = at;
    if (next_is('-')) ++at;
    // A leading zero stands alone: of "01" only the 0 is read here, and the 1 left over makes the
    // caller fail.
    if (next_is('0'))
      ++at;
    else if (!more() || !is_digit(peek()) || !digits())
      return false;
    if (next_is('.')) {
      ++at;
      if (!digits()) return false;
    }
    if (next_is('e') || next_is('E')) {
      ++at;
      if (next_is('+') || next_is('-')) ++at;
      if (!digits()) return false;
    }
    // strtod needs a terminated string, which a view into the text is not. It returns infinity for
    // a token such as 1e400, which is thus refused, while one too small for a double passes as
    // zero or nearly so.
    const std::string token(text.substr(start, at - start));
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      if (!more() || hex_value(peek()) < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
    }
    return true;
  }

  // After "\u": one code point, a surrogate pair taking two escapes.
  bool unicode_escape(std::string& out) {
    std::uint32_t code_point = 0;
    if (!hex4(code_point)) return false;
    // A low surrogate may only follow a high one, so it is refused as the first escape.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code_point);
    return true;
  }

  bool escape(std::string& out) {
    if (!more()) return false;
    const unsigned char kind = peek();
    ++at;
    switch (kind) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return false;
    }
  }

  bool utf8_sequence(std::string& out) {
    const LeadByte lead = lead_byte(peek());
    // The last continuation byte must lie inside the text; with this test passed, the reads below
    // need no bounds check.
    if (lead.continuation_bytes == 0 || at + lead.continuation_bytes >= text.size()) return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < lead.second_low || second > lead.second_high) return false;
    for (int i = 2; i <= lead.continuation_bytes; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + i]);
      if (byte < 0x80 || byte > 0xBF) return false;
    }
    out.append(text.substr(at, lead.continuation_bytes + 1));
    at += lead.continuation_bytes + 1;
    return true;
  }

  // The caller has seen the opening quotation mark. Running out of text before the closing one is
  // a failure.
  bool string(std::string& out) {
    ++at; // the opening quotation mark
    while (more()) {
      const unsigned char byte = peek();
      if (byte == '"') {
        ++at;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        ++at;
        if (!escape(out)) return false;
      } else if (byte < 0x80) {
        out += static_cast<char>(byte);
        ++at;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
    return false;
  }

  bool member() {
    if (!next_is('"')) return false;
    std::string key;
    if (!string(key)) return false;
    // If the outermost value is an array, its objects start at depth 2, so depth 1 here always
    // means the outer object. The name is stored before its value is read: repeated names stay,
    // and a text refused later may leave names behind.
    if (depth == 1 && outer_keys != nullptr) outer_keys->push_back(key);
    skip_whitespace();
    if (!next_is(':')) return false;
    ++at;
    skip_whitespace();
    return value();
  }

  bool container(unsigned char close, bool is_object) {
    ++at;
    // With a limit of 127 the 128th open bracket is refused. The limit also bounds the recursion,
    // and so the stack a hostile text can use.
    if (++depth > max_depth) {
      too_deep = true;
      return false;
    }
    skip_whitespace();
    if (next_is(close)) {
      ++at;
      --depth;
      return true;
    }
    for (;;) {
      if (!(is_object ? member() : value())) return false;
      skip_whitespace();
      if (next_is(close)) {
        ++at;
        --depth;
        return true;
      }
      if (!next_is(',')) return false;
      // After a comma the loop demands another element: in [1,] value meets the bracket and fails
      // as a number, so trailing commas are refused.
      ++at;
      skip_whitespace();
    }
  }

  bool value() {
    if (!more()) return false;
    std::string ignored;
    switch (peek()) {
      case '{':
        return container('}', true);
      case '[':
        return container(']', false);
      case '"':
        return string(ignored);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        // Any other byte ends up here, and number refuses whatever starts with neither a minus
        // sign nor a digit.
        return number();
    }
  }
};

} // namespace

JsonVerdict validate_json(std::string_view text, std::size_t max_depth) {
  JsonVerdict verdict;
  Reader reader{text, max_depth};
  reader.outer_keys = &verdict.outer_keys;
  reader.skip_whitespace();
  // Taken from the first byte alone, so `object` can be true for a text that proves invalid, such
  // as "{} x".
  verdict.object = reader.next_is('{');
  bool valid = reader.value();
  reader.skip_whitespace();
  verdict.too_deep = reader.too_deep;
  verdict.valid = valid && !reader.more() && !reader.too_deep;
  return verdict;
}

} // namespace zel_fuzz
