#include "host/input/json_text.h"

#include <algorithm>

#include "common/failure.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte that the escape \xHH at the start of `text` stands for, or -1
// when `text` does not start with one.
int escaped_byte(std::string_view text) {
  if (text.size() < 4 || text[0] != '\\' || text[1] != 'x') return -1;
  const int high = hex_value(text[2]), low = hex_value(text[3]);
  return high >= 8 && low >= 0 ? high * 16 + low : -1;
}

// "\xHH" for a byte.
std::string hex_escape(unsigned char byte) {
  return {'\\', 'x', hex_digits[byte >> 4], hex_digits[byte & 15]};
}

// A byte that may not be shown as it is, as an escape.
std::string escaped_control(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return hex_escape(byte);
  }
}

} // namespace

Json parse_json_text(std::string_view text,
                     std::optional<std::span<const std::string_view>> nested_kept) {
  // The reader itself keeps its open values on a heap stack; refusing the
  // level past the limit as it opens keeps every later walk shallow.
  bool kept = true; // the nested value of the current top-level field
  const auto bounded = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= json_depth_limit)
      raise_failure("nested more than " + std::to_string(json_depth_limit) + " deep");
    if (!nested_kept || depth != 1) return true;
    if (event == Json::parse_event_t::key)
      kept = std::find(nested_kept->begin(), nested_kept->end(),
                       parsed.get_ref<const std::string&>()) != nested_kept->end();
    // Left out as it opens, so that nothing of it is built.
    return !opens || kept;
  };
  try {
    Json json = Json::parse(text.begin(), text.end(), bounded);
    // The fields left out keep their keys, with values marked discarded.
    if (nested_kept && json.is_object())
      for (auto field = json.begin(); field != json.end();)
        field = field->is_discarded() ? json.erase(field) : std::next(field);
    return json;
  } catch (const Json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    const std::string message = error.what();
    raise_failure("not a JSON text (" + message.substr(message.find(']') + 2) + ")");
  }
}

std::string json_excerpt(const Json& value, std::size_t limit) {
  std::string text = value.dump();
  if (text.size() <= limit) return text;
  std::size_t cut = 0;
  for (std::size_t length; cut < limit && (length = utf8_sequence(text.substr(cut))) > 0;)
    cut += length;
  return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::size_t utf8_sequence(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The length the lead byte announces and the range its first follower
  // must lie in (which excludes overlong forms, surrogates and values
  // beyond U+10FFFF).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf)
    length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else
    return 0;
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

std::string escaped_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::string_view rest = bytes.substr(at);
    const std::size_t length = utf8_sequence(rest);
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(rest[0]);
      text += hex_escape(byte);
      ++at;
      continue;
    }
    // What follows this backslash in the text starts with a backslash (of
    // one, or of an escape) or reads as the rest of an escape: doubled, it
    // stays itself.
    if (rest[0] == '\\' && rest.size() > 1 &&
        (rest[1] == '\\' || utf8_sequence(rest.substr(1)) == 0 || escaped_byte(rest) >= 0))
      text += '\\';
    text.append(rest.substr(0, length));
    at += length;
  }
  return text;
}

std::string unescaped_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\\\\")) {
      bytes += '\\';
      at += 2;
    } else if (const int byte = escaped_byte(rest); byte >= 0) {
      bytes += static_cast<char>(byte);
      at += 4;
    } else {
      bytes += rest[0];
      ++at;
    }
  }
  return bytes;
}

std::string printable_text(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence(bytes.substr(at));
    // The C1 controls, U+0080 to U+009F, are 0xc2 0x80 to 0xc2 0x9f.
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(bytes[at + 1]) < 0xa0;
    if (length != 0 && byte >= 0x20 && byte != 0x7f && !c1) {
      shown.append(bytes.substr(at, length));
      at += length;
      continue;
    }
    for (const std::size_t end = at + (c1 ? 2 : 1); at < end; ++at)
      shown += escaped_control(static_cast<unsigned char>(bytes[at]));
  }
  return shown;
}

} // namespace zel_host
