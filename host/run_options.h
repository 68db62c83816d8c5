// Options shared by the subcommands that run the module.
#pragma once

#include <cstdint>
#include <string>

#include "host/arguments.h"
#include "host/module_loader.h"

namespace zel_host {

// --fuel N: a budget from 0 to 2^63 - 1.
std::int64_t fuel_from_text(const std::string& text);

// --jobs J: 1 to 4096 worker processes.
unsigned jobs_from_text(const std::string& text);

// The module --module names, or the one beside zel-run; with its path.
struct LoadedModule {
  std::string path;
  Module module;
};
LoadedModule module_of(const Arguments& arguments);

} // namespace zel_host
