/*
 * Builds the record that identifies a module file, from its ELF header and the digest of its
 * bytes, and carries it to JSON and back. The path is escaped on the way out and unescaped on the
 * way in, so the two directions must change together.
 */
#include "host/batch/batch_identity.h"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/failure.h"
#include "host/input/input_file.h"
#include "host/input/json_text.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

// The machine an ELF file is built for, from its header.
std::string elf_architecture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  // A file that cannot be opened, or is shorter than the header, leaves the stream failed and gets
  // the same message as one without the ELF mark.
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
      // The number is kept so that two machines without a name here still differ.
      return "elf machine " + std::to_string(header.e_machine);
  }
}

// The reference points into `json`, which must outlive its use.
const std::string& text_field(const Json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string())
    raise_failure(std::string("the module record has no text \"") + name + "\"");
  return found->get_ref<const std::string&>();
}

} // namespace

ModuleIdentity identify_module(const std::string& path) {
  // The path is made absolute from the current directory and its ".." parts are resolved as text,
  // without following links. The braces evaluate left to right, so a file that is not ELF fails
  // before it is hashed.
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
