/*
 * Hashes a file name and a function name into a key, then mixes key and block ordinal into a
 * constant. The arithmetic wraps modulo 2^64, and changing any step changes the constants.
 */
#include "block_constant.h"

namespace zel_metering_pass {
namespace {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
constexpr std::uint64_t fnv_prime = 0x100000001b3;
constexpr std::uint64_t golden_gamma = 0x9e3779b97f4a7c15;

std::uint64_t fnv1a(std::uint64_t hash, llvm::StringRef bytes) {
  for (unsigned char byte : bytes)
    hash = (hash ^ byte) * fnv_prime;
  return hash;
}

std::uint64_t splitmix64_finalise(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

} // namespace

std::uint64_t function_key(llvm::StringRef source_file, llvm::StringRef function_name) {
  const std::uint64_t file_hash = fnv1a(fnv_offset_basis, source_file);
  // The zero byte separates the names: without it, file "a" with function "bc" would hash like
  // "ab" with "c". Its length is explicit because a C string would end before it.
  return fnv1a(fnv1a(file_hash, llvm::StringRef("\0", 1)), function_name);
}

std::uint64_t block_constant(std::uint64_t function_key, unsigned ordinal) {
  return splitmix64_finalise(function_key + (std::uint64_t{ordinal} + 1) * golden_gamma);
}

} // namespace zel_metering_pass
