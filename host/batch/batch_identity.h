// What a batch line records of the things a run depends on beyond its
// settings: the module that ran it, and the file an instance came from.
// Fuel and signatures depend on the module's build (its architecture and
// code), so runs of different modules are never mixed in one file.
#pragma once

#include <string>
#include <string_view>

#include "challenges/satisfiability/text_forms.h"

namespace zel_host {

using zel_challenges::satisfiability::Json;

struct ModuleIdentity {
  std::string path;         // absolute
  std::string architecture; // of the shared object: "aarch64", "x86_64", ...
  std::string version;      // of the project it was built from
  std::string sha256;       // of the shared object's bytes

  bool operator==(const ModuleIdentity&) const = default;
  // The same build, wherever its file lies.
  bool same_build(const ModuleIdentity& other) const {
    return architecture == other.architecture && version == other.version && sha256 == other.sha256;
  }
};

// The identity of the module file at `path`.
ModuleIdentity identify_module(const std::string& path);

// {"path":...,"architecture":...,"version":...,"sha256":...}, and back: a
// record that lacks a field or holds one of another type is a failure.
Json to_json(const ModuleIdentity& module);
ModuleIdentity module_from_json(const Json& json);

// "vantrel.so (aarch64, 0.1.0, sha256 3fa2c1d09b7e)", for people.
std::string describe(const ModuleIdentity& module);

} // namespace zel_host
