/*
 * Loads a module with dlopen, binds its exported functions and counters to a Module, and converts
 * values passed between host and module. load_module has to succeed first, since read_counters
 * dereferences the pointers it resolves. Errors travel as a zel_result that is really a zel_error
 * pointer, carrying its own release function; texts and error messages are counted bytes without a
 * terminator.
 */
#include "host/run/module_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "common/failure.h"

namespace zel_host {
namespace {

// T is deduced from the field passed as out, so the cast trusts that field's declared type; dlsym
// checks the name alone.
template <class T> void resolve(void* handle, const char* name, T& out) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr)
    zel_common::raise_failure(std::string("the module does not export ") + name);
  out = reinterpret_cast<T>(symbol);
}

// Copies the reported variables into the log, so the report does not depend on the solution's
// storage after the call.
zel_result record(void* context, const zel_solution* solution) {
  auto& log = *static_cast<ReportLog*>(context);
  log.reports.emplace_back(solution->variables, solution->variables + solution->num_variables);
  return log.answer;
}

void release_host_error(zel_error* error) {
  delete[] error->message;
  delete error;
}

} // namespace

Module load_module(const std::string& path) {
  Module module;
  // A name without a slash is a file in the current folder, as everywhere
  // else; dlopen would look for it on the library path instead.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function reference fail here rather than in the middle of a run.
  module.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr)
    zel_common::raise_failure("cannot load the module: " + std::string(dlerror()));
  resolve(module.handle, "entry_point", module.entry_point);
  resolve(module.handle, "help", module.help);
  resolve(module.handle, "__fuel_remaining", module.fuel_remaining);
  resolve(module.handle, "__runtime_signature", module.runtime_signature);
  resolve(module.handle, "__curr_memory_usage", module.curr_memory_usage);
  resolve(module.handle, "__max_memory_usage", module.max_memory_usage);
  resolve(module.handle, "__total_memory_usage", module.total_memory_usage);
  // Comes after the resolves, because it reads through the counter pointers they fill in.
  module.at_load = read_counters(module);
  return module;
}

Counters read_counters(const Module& module) {
  return {*module.fuel_remaining, *module.runtime_signature, *module.curr_memory_usage,
          *module.max_memory_usage, *module.total_memory_usage};
}

ChallengeView view_of(const zel_challenges::satisfiability::Challenge& challenge) {
  ChallengeView view;
  std::memcpy(view.challenge.seed, challenge.seed.data(), sizeof view.challenge.seed);
  view.challenge.num_variables = challenge.num_variables;
  view.challenge.clauses = challenge.clauses.views();
  view.challenge.num_clauses = challenge.clauses.size();
  return view;
}

// The result keeps a pointer to the log, which must outlive its use.
zel_save_solution recorder(ReportLog& log) {
  return {record, &log};
}

zel_text host_text(std::string_view text) {
  if (text.empty()) return {reinterpret_cast<std::uint8_t*>(const_cast<char*>("")), 0};
  auto* bytes = static_cast<std::uint8_t*>(zel_host_allocate(text.size(), 1));
  // Ends the process, so the copy below never sees a null pointer.
  if (bytes == nullptr) zel_host_allocation_failed(text.size(), 1);
  std::memcpy(bytes, text.data(), text.size());
  return {bytes, text.size()};
}

std::string error_message(zel_result error) {
  const auto* value = reinterpret_cast<const zel_error*>(error);
  return {value->message, value->message_length};
}

// Calls the error's own function, so whichever side allocated it also frees it.
void release_error(zel_result error) {
  auto* value = reinterpret_cast<zel_error*>(error);
  value->release(value);
}

zel_result host_error(std::string_view message) {
  char* text = new char[message.size()];
  std::memcpy(text, message.data(), message.size());
  return reinterpret_cast<zel_result>(new zel_error{text, message.size(), release_host_error});
}

} // namespace zel_host
