// Worker processes: each task runs in a process of its own, forked from the
// caller (so it inherits a loaded module without loading it again), a given
// number at once. A task that ends its process (the module does on fuel
// exhaustion), crashes, hangs or floods its output cannot take the caller
// down with it, and no worker outlives the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zel_host {

// How one worker ended.
struct WorkerEnd {
  enum class Kind { exited, signalled, timed_out };
  Kind kind = Kind::exited;
  int code = 0;    // the exit status, or the signal that ended it
  std::string out; // what it wrote on standard output
  std::string err; // and on standard error
  double seconds = 0;
  // Set when the stream wrote more than WorkerOptions::output_limit: the
  // text holds only its start, the rest was read and dropped.
  bool out_cut = false, err_cut = false;
};

// What one stream of a worker may bring into the caller, by default: far
// more than a line of a run with the assignment of 10^7 variables.
constexpr std::size_t default_output_limit = std::size_t{16} << 20;

struct WorkerOptions {
  unsigned jobs = 1;             // workers at once
  std::optional<double> timeout; // seconds of wall-clock time before a worker is killed
  std::size_t output_limit = default_output_limit; // bytes kept of each stream
};

// The number of processors online, the default number of jobs.
unsigned processor_count();

// Runs task(i) for i = 0 to count - 1, each in its own process; the task's
// result is the worker's exit status, and its standard output and error are
// captured. finished(i, end) runs in the calling process as each worker
// ends, in the order they end; tick() runs there a few times a second.
//
// Each worker leads a process group of its own, so that a terminal's
// interrupt reaches the caller only, and it is killed when the thread that
// called run_workers ends (the caller killed, crashed or gone). A timeout,
// an interrupt and a worker's own end kill its whole group: nothing it
// started runs on or holds its pipes. On SIGINT or SIGTERM the running
// workers are killed, not reported, and the result is the signal; it is 0
// when every task has run.
int run_workers(std::size_t count, const WorkerOptions& options,
                const std::function<int(std::size_t)>& task,
                const std::function<void(std::size_t, const WorkerEnd&)>& finished,
                const std::function<void()>& tick);

} // namespace zel_host
