/*
 * Feeds bytes into one OpenSSL digest context that the constructor starts, add extends and hex
 * finishes, so the order is fixed: construct, add as often as needed, then hex a single time.
 */
#include "host/input/sha256.h"

#include "common/failure.h"

namespace zel_host {

Sha256::Sha256() {
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    zel_common::raise_failure("cannot start a SHA-256 digest");
}

void Sha256::add(std::string_view bytes) {
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // High half first, two digits a byte: 0x0a becomes "0a".
  for (unsigned i = 0; i < length; ++i)
    text += {digits[digest[i] >> 4], digits[digest[i] & 15]};
  return text;
}

std::string sha256_of_text(std::string_view text) {
  Sha256 digest;
  digest.add(text);
  return digest.hex();
}

} // namespace zel_host
