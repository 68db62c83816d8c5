// Worker processes: tasks run in processes forked from the caller (so they
// inherit a loaded module without loading it again), a given number at once,
// each worker taking one task or, when reused, one after another. A task that
// ends its process (the module does on fuel exhaustion), crashes, hangs or
// floods its output cannot take the caller down with it, and no worker
// outlives the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  std::string note = {}; // what the task last passed to note_for_caller
};

// What one stream of a worker may bring into the caller, by default: far
// more than a line of a run with the assignment of 10^7 variables.
constexpr std::size_t default_output_limit = std::size_t{16} << 20;

struct WorkerOptions {
  unsigned jobs = 1;                // workers at once
  std::optional<double> time_limit; // seconds of wall-clock time before a worker is killed
  std::size_t output_limit = default_output_limit; // bytes kept of each stream
  // Empty: a process per task. Otherwise a worker whose task returned 0
  // takes the next one when this, run in the worker after the task, says
  // so; a task that returns another status, or ends its process, ends the
  // worker, and the next task gets a new one.
  std::function<bool()> reuse = {};
  // Told when fewer workers run at once than `jobs` asks (the system's limit
  // of processes reached): one line, without the command's name.
  std::function<void(const std::string&)> note = nullptr;
  // When set, the time limit of task i, in place of time_limit (asked in
  // the caller as the task starts).
  std::function<std::optional<double>(std::size_t)> time_limit_of = nullptr;
};

// The number of processors online, the default number of jobs.
unsigned processor_count();

// Runs task(i) for i = 0 to count - 1 in worker processes; the task's result
// is its exit status (a reused worker's, when it goes on, is 0), and its
// standard output and error are captured, each task's apart. finished(i, end)
// runs in the calling process as each task ends, in the order they end;
// tick() runs there a few times a second. A timeout counts from the task's
// start.
//
// Each worker leads a process group of its own, so that a terminal's
// interrupt reaches the caller only, and it is killed when the thread that
// called run_workers ends (the caller killed, crashed or gone). The time limit,
// an interrupt and a worker's own end kill its whole group: nothing it
// started runs on or holds its pipes. When the system refuses a process (the
// limit of processes, RLIMIT_NPROC, reached), no more than the running
// workers run at once from then on; with none running, one is tried again
// every 100 ms for 30 s. On SIGINT, SIGTERM or any other signal that would
// end the caller from outside (SIGHUP, SIGUSR1, SIGALRM, ...; not SIGPIPE,
// nor the signals of a fault) the running workers are killed, not reported,
// and the result is the signal; it is 0 when every task has run.
int run_workers(std::size_t count, const WorkerOptions& options,
                const std::function<int(std::size_t)>& task,
                const std::function<void(std::size_t, const WorkerEnd&)>& finished,
                const std::function<void()>& tick);

// In a task: `text` reaches the caller as the task's WorkerEnd::note, however
// the task ends (the last note wins). Outside a worker it does nothing.
void note_for_caller(std::string_view text);

} // namespace zel_host
