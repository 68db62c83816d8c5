// Base64 with the RFC 4648 alphabet ('+', '/') and '=' padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel_challenges::satisfiability {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Strict: only the alphabet, a length that is a multiple of 4, padding only
// at the end and unused bits zero; anything else is a failure.
std::vector<std::uint8_t> base64_decode(std::string_view text);

} // namespace zel_challenges::satisfiability
