// The command line of zel-run on argument vectors made from any bytes: the
// first byte picks the subcommand (or none, the arguments then going to
// zel-run itself), the rest are its arguments, split at NUL bytes. Each is
// read and prepared as zel-run does, and its work never run. The status is
// 0 with the work ready or after --help and --version, or 2 with one line
// "zel-run NAME: MESSAGE" last on standard error; it leaves no descriptor
// open and starts no process.
//
// Preparing reads files (DIMACS, batch lines, the module) and may create
// one (batch --out): it runs in a folder of the fuzzer's own, laid out anew
// for each input, with a small DIMACS file, a folder of them and a file of
// batch lines. Arguments that hold a '/' are not tried, so that no path
// leads out of it (".." is a folder that holds only it); standard input is
// empty.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/batch/batch_run.h"
#include "host/cli/subcommands.h"
#include "host/run/solve_run.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t most_arguments = 64;

// The folder each input runs in, and its files.
struct Sandbox {
  fs::path home;   // where the fuzzer was started
  fs::path parent; // holds only `work`
  fs::path work;
  std::vector<std::pair<std::string, std::string>> files; // name, content
  int captured = -1;                                      // standard error, while an input runs
} sandbox;

// Lines of a batch of three nonces, as the module beside zel-run makes them.
std::string batch_lines() {
  zel_host::BatchSettings settings;
  settings.seed[0] = 1;
  settings.track = {20, 4000};
  settings.fuel = 1000000;
  settings.extent = zel_host::BatchExtent{};
  settings.extent->nonces = {0, 3};
  settings.module = zel_host::identify_module(zel_host::default_module_path());
  std::string lines;
  for (std::uint64_t nonce = 0; nonce < 3; ++nonce) {
    const zel_host::WorkerEnd crashed{zel_host::WorkerEnd::Kind::signalled, SIGSEGV, "", "", 0.5};
    lines += zel_host::line_of(settings, zel_host::Instance(nonce), crashed).dump() + "\n";
  }
  return lines;
}

void lay_out_files() {
  for (const auto& entry : fs::directory_iterator(sandbox.work))
    fs::remove_all(entry.path());
  fs::create_directory(sandbox.work / "cnf");
  for (const auto& [name, content] : sandbox.files)
    std::ofstream(sandbox.work / name, std::ios::binary) << content;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (readdir(folder) != nullptr)
    ++count;
  closedir(folder);
  return count;
}

// What the input asks zel-run to read, or nothing when an argument holds a
// '/' or there are too many.
std::optional<std::vector<std::string>> arguments_of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"zel-run"};
  const std::size_t pick = data[0] % (std::size(zel_host::subcommands) + 1);
  if (pick < std::size(zel_host::subcommands))
    arguments.emplace_back(zel_host::subcommands[pick]->name);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find('\0', start), rest.size());
    arguments.emplace_back(rest.substr(start, end - start));
    if (arguments.back().find('/') != std::string::npos || arguments.size() > most_arguments)
      return std::nullopt;
    start = end + 1;
  }
  if (rest.empty()) arguments.pop_back(); // no argument, rather than an empty one
  return arguments;
}

// The process's children (the sanitizers' symbolizer among them), as the
// kernel lists them.
std::string child_processes() {
  std::string children;
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    children += (std::ostringstream() << std::ifstream(task.path() / "children").rdbuf()).str();
  return children;
}

std::string captured_error() {
  std::string text(static_cast<std::size_t>(lseek(sandbox.captured, 0, SEEK_CUR)), '\0');
  ZEL_FUZZ_CHECK(pread(sandbox.captured, text.data(), text.size(), 0) ==
                 static_cast<ssize_t>(text.size()));
  ZEL_FUZZ_CHECK(ftruncate(sandbox.captured, 0) == 0 && lseek(sandbox.captured, 0, SEEK_SET) == 0);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Reports of the sanitizers and of the checks go where standard error was.
  __sanitizer_set_report_fd(
      reinterpret_cast<void*>(static_cast<std::intptr_t>(zel_fuzz::report_fd)));
  sandbox.home = fs::current_path();
  std::string parent = (fs::canonical("/proc/self/exe").parent_path() / "command_line.XXXXXX");
  ZEL_FUZZ_CHECK(mkdtemp(parent.data()) != nullptr);
  sandbox.parent = parent;
  sandbox.work = sandbox.parent / "work";
  fs::create_directory(sandbox.work);
  std::atexit([] { fs::remove_all(sandbox.parent); });
  const std::string dimacs = "p cnf 3 2\n1 -2 0\n2 3 0\n";
  sandbox.files = {{"a.cnf", dimacs},
                   {"cnf/b.cnf", dimacs},
                   {"cnf/c.cnf.gz", ""},
                   {"lines.jsonl", batch_lines()}};
  lay_out_files();
  const int empty = open("/dev/null", O_RDWR);
  ZEL_FUZZ_CHECK(empty >= 0 && dup2(empty, STDIN_FILENO) >= 0 && dup2(empty, STDOUT_FILENO) >= 0);
  close(empty);
  sandbox.captured = memfd_create("standard_error", 0);
  ZEL_FUZZ_CHECK(sandbox.captured >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::optional<std::vector<std::string>> arguments = arguments_of(data, size);
  if (!arguments) return -1;
  std::vector<const char*> argv;
  for (const std::string& argument : *arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const std::size_t descriptors = open_descriptors();
  const std::string children = child_processes();
  const int error = dup(STDERR_FILENO);
  ZEL_FUZZ_CHECK(error >= 0 && dup2(sandbox.captured, STDERR_FILENO) >= 0);
  fs::current_path(sandbox.work);
  zel_host::PreparedCommand prepared = zel_host::prepare_command_line(
      zel_host::subcommands, static_cast<int>(arguments->size()), argv.data());
  const bool ready = static_cast<bool>(prepared.work);
  prepared.work = nullptr; // never run
  fs::current_path(sandbox.home);
  std::cerr.flush();
  ZEL_FUZZ_CHECK(dup2(error, STDERR_FILENO) >= 0 && close(error) == 0);
  const std::string said = captured_error();

  ZEL_FUZZ_CHECK(ready ? prepared.status == zel_host::exit_success && !prepared.name.empty()
                       : prepared.status == zel_host::exit_success ||
                             prepared.status == zel_host::exit_usage);
  if (prepared.status == zel_host::exit_usage) {
    ZEL_FUZZ_CHECK(said.size() >= 2 && said.ends_with('\n'));
    const std::size_t last = said.rfind('\n', said.size() - 2) + 1; // 0 when there is one line
    const std::string prefix =
        prepared.name.empty() ? "zel-run: " : "zel-run " + prepared.name + ": ";
    ZEL_FUZZ_CHECK(said.compare(last, prefix.size(), prefix) == 0);
  }
  ZEL_FUZZ_CHECK(open_descriptors() == descriptors);
  ZEL_FUZZ_CHECK(child_processes() == children);
  lay_out_files();
  return 0;
}
