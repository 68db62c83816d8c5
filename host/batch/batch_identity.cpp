#include "host/batch/batch_identity.h"

#include <elf.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/failure.h"
#include "host/input/json_text.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

std::string hex_of(const unsigned char* bytes, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i)
    text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return text;
}

// The machine an ELF file is built for, from its header.
std::string elf_architecture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  file.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!file || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    raise_failure(quote_text(path) + " is not an ELF file");
  switch (header.e_machine) {
    case EM_AARCH64:
      return "aarch64";
    case EM_X86_64:
      return "x86_64";
    case EM_RISCV:
      return "riscv";
    default:
      return "elf machine " + std::to_string(header.e_machine);
  }
}

const std::string& text_field(const Json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string())
    raise_failure(std::string("the module record has no text \"") + name + "\"");
  return found->get_ref<const std::string&>();
}

// A SHA-256 digest, fed piece by piece.
struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() {
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
      raise_failure("cannot start a SHA-256 digest");
  }
  void add(std::string_view bytes) { EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_of(digest, length);
  }
};

} // namespace

std::string sha256_of_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) raise_failure("cannot open " + quote_text(path) + ": " + std::strerror(errno));
  Sha256 digest;
  char block[1 << 16];
  while (file.read(block, sizeof block) || file.gcount() > 0)
    digest.add({block, static_cast<std::size_t>(file.gcount())});
  if (file.bad()) raise_failure("cannot read " + quote_text(path));
  return digest.hex();
}

std::string sha256_of_text(std::string_view text) {
  Sha256 digest;
  digest.add(text);
  return digest.hex();
}

ModuleIdentity identify_module(const std::string& path) {
  return {std::filesystem::absolute(path).lexically_normal().string(), elf_architecture(path),
          ZEL_VERSION, sha256_of_file(path)};
}

Json to_json(const ModuleIdentity& module) {
  return {{"path", escaped_bytes(module.path)},
          {"architecture", module.architecture},
          {"version", module.version},
          {"sha256", module.sha256}};
}

ModuleIdentity module_from_json(const Json& json) {
  if (!json.is_object()) raise_failure("the module record is not an object");
  return {unescaped_bytes(text_field(json, "path")), text_field(json, "architecture"),
          text_field(json, "version"), text_field(json, "sha256")};
}

std::string describe(const ModuleIdentity& module) {
  return std::filesystem::path(module.path).filename().string() + " (" + module.architecture +
         ", " + module.version + ", sha256 " + module.sha256.substr(0, 12) + ")";
}

} // namespace zel_host
