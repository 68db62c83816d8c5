// SHA-256 digests, from OpenSSL's libcrypto: of bytes fed piece by piece as
// they are read, or of bytes in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace zel_host {

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256();
  void add(std::string_view bytes);
  // The digest of all that was added, in hexadecimal; once.
  std::string hex();
};

// The SHA-256 of bytes in memory, in hexadecimal.
std::string sha256_of_text(std::string_view text);

} // namespace zel_host
