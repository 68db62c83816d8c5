/*
 * Runs numbered tasks in forked processes, a limited number at once, and hands the captured output
 * and end of each to a callback in the parent. run_workers repeats one round: fill the free
 * places, wait for output, kill overdue workers, reap the ended ones, tick. A worker is reaped
 * only after both its pipes have reached their end, so its WorkerEnd holds everything read from
 * them. A signal only sets a flag that ends the loop; destructors then clean up. Handlers and flag
 * belong to the whole process, so calls of run_workers must not overlap.
 */
#include "host/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "challenges/failure.h"

namespace zel_host {
namespace {

using Clock = std::chrono::steady_clock;
using zel_challenges::raise_failure;

// How often tick() runs, and how long to wait before looking again for a
// worker that has closed its output but is not yet reaped.
constexpr int tick_milliseconds = 200;
constexpr int reap_retry_milliseconds = 1;

volatile std::sig_atomic_t interrupt_signal = 0;
void note_interrupt(int signal) {
  interrupt_signal = signal;
}

// SIGINT and SIGTERM interrupt poll() and are noted while workers run.
struct InterruptHandlers {
  struct sigaction old_int {
  }, old_term{};
  InterruptHandlers() {
    // Cleared before the handlers go in: a value left from an earlier run would end the new loop
    // at once, and clearing later could lose a fresh signal.
    interrupt_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
  }
  ~InterruptHandlers() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  }
};

struct Worker {
  pid_t pid = -1;
  std::size_t index = 0;
  int fds[2] = {-1, -1}; // standard output and error; -1 once at their end
  Clock::time_point start;
  // Lets reap() tell a timeout from another fatal signal, and keeps the passed deadline from
  // shortening further polls.
  bool killed_for_time = false;
  WorkerEnd end;

  bool output_closed() const { return fds[0] < 0 && fds[1] < 0; }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// The workers still running; any left when it goes (an interrupt, a failure
// of the caller's callback) are killed and reaped.
struct RunningWorkers {
  std::vector<Worker> workers;
  ~RunningWorkers() {
    for (Worker& worker : workers) {
      kill(worker.pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this blocking wait does not depend on the task's
      // cooperation; it keeps the child from staying a zombie.
      waitpid(worker.pid, nullptr, 0);
      for (int fd : worker.fds)
        if (fd >= 0) close(fd);
    }
  }
};

[[noreturn]] void run_in_child(int out, int err, const std::function<int(std::size_t)>& task,
                               std::size_t index) {
  // Ctrl-C reaches the whole foreground process group; the child ignores it and leaves the
  // decision to the parent. SIGTERM must lose the inherited handler, which would only set the
  // child's copy of the flag.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
  int status = 1;
  try {
    status = task(index);
  } catch (const zel_challenges::Failure& failure) {
    std::cerr << failure.message << '\n';
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
  }
  // _exit flushes nothing, so the buffers are emptied by hand. exit() would instead run the
  // parent's atexit handlers and static destructors in the child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

Worker start_worker(std::size_t index, const std::function<int(std::size_t)>& task) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    raise_failure(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
  // Anything still buffered would be written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) raise_failure(std::string("cannot start a worker: ") + std::strerror(errno));
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    run_in_child(out[1], err[1], task, index);
  }
  // While the parent held a write end, read() would never report the end of the output and the
  // worker would never be reaped.
  close(out[1]);
  close(err[1]);
  Worker worker;
  worker.pid = pid, worker.index = index, worker.start = Clock::now();
  worker.fds[0] = out[0], worker.fds[1] = err[0];
  return worker;
}

void read_output(Worker& worker, int which) {
  char buffer[1 << 16];
  const ssize_t length = read(worker.fds[which], buffer, sizeof buffer);
  if (length < 0 && errno == EINTR) return;
  // A length of 0 is the end of the output; a read error other than EINTR is treated alike. The -1
  // takes the descriptor out of later polls.
  if (length <= 0) {
    close(worker.fds[which]);
    worker.fds[which] = -1;
    return;
  }
  (which == 0 ? worker.end.out : worker.end.err).append(buffer, static_cast<std::size_t>(length));
}

// True once the worker is reaped, with its end filled in.
bool reap(Worker& worker) {
  if (!worker.output_closed()) return false;
  int status = 0;
  // A worker can close its output shortly before it exits; WNOHANG then returns 0 and the next
  // round tries again.
  if (waitpid(worker.pid, &status, WNOHANG) != worker.pid) return false;
  worker.end.seconds = worker.seconds();
  // A worker that exits just before its timeout kill lands still counts as exited.
  if (WIFEXITED(status)) {
    worker.end.kind = WorkerEnd::Kind::exited;
    worker.end.code = WEXITSTATUS(status);
  } else {
    worker.end.kind =
        worker.killed_for_time ? WorkerEnd::Kind::timed_out : WorkerEnd::Kind::signalled;
    worker.end.code = WTERMSIG(status);
  }
  return true;
}

// How long poll() may wait: until the next tick, the next deadline, or (for a
// worker whose output is closed) a moment.
int poll_milliseconds(const std::vector<Worker>& workers, const WorkerOptions& options) {
  int wait = tick_milliseconds;
  for (const Worker& worker : workers) {
    if (worker.output_closed()) wait = std::min(wait, reap_retry_milliseconds);
    if (options.timeout && !worker.killed_for_time) {
      const double left = *options.timeout - worker.seconds();
      // The 1 rounds up, so that poll() does not wake just short of the deadline and spin: 0.0504
      // s left gives 51 ms. A deadline 0.25 s past gives -249, raised to 0.
      wait = std::min(wait, std::max(0, static_cast<int>(left * 1000) + 1));
    }
  }
  return wait;
}

void wait_for_output(std::vector<Worker>& workers, const WorkerOptions& options) {
  std::vector<pollfd> fds;
  std::vector<std::pair<Worker*, int>> owners;
  for (Worker& worker : workers)
    for (int which = 0; which < 2; ++which)
      if (worker.fds[which] >= 0) {
        fds.push_back({worker.fds[which], POLLIN, 0});
        owners.emplace_back(&worker, which);
      }
  if (poll(fds.data(), fds.size(), poll_milliseconds(workers, options)) <= 0) return;
  // Any event counts, not just POLLIN: a pipe closed with nothing left to read may report only
  // POLLHUP, and read_output must see that end.
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) read_output(*owners[i].first, owners[i].second);
}

// Only sends the signal; the worker keeps its place until its pipes close and reap() collects it.
void kill_overdue(std::vector<Worker>& workers, const WorkerOptions& options) {
  if (!options.timeout) return;
  for (Worker& worker : workers)
    if (!worker.killed_for_time && worker.seconds() > *options.timeout) {
      kill(worker.pid, SIGKILL);
      worker.killed_for_time = true;
    }
}

} // namespace

unsigned processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

int run_workers(std::size_t count, const WorkerOptions& options,
                const std::function<int(std::size_t)>& task,
                const std::function<void(std::size_t, const WorkerEnd&)>& finished,
                const std::function<void()>& tick) {
  // Declared before running, so it is destroyed after it: leftover workers are killed and reaped
  // before the old handlers return.
  const InterruptHandlers handlers;
  RunningWorkers running;
  std::vector<Worker>& workers = running.workers;
  std::size_t next = 0;
  Clock::time_point last_tick = Clock::now();
  while ((next < count || !workers.empty()) && interrupt_signal == 0) {
    // A jobs value of 0 counts as 1; otherwise no worker would start and the loop would not end.
    while (workers.size() < std::max(options.jobs, 1u) && next < count)
      workers.push_back(start_worker(next++, task));
    wait_for_output(workers, options);
    kill_overdue(workers, options);
    for (auto worker = workers.begin(); worker != workers.end();) {
      if (!reap(*worker)) {
        ++worker;
        continue;
      }
      const Worker ended = std::move(*worker);
      // Removed before the callback runs: if finished throws, ~RunningWorkers must not signal a
      // pid already reaped, which the system may have reused.
      worker = workers.erase(worker);
      finished(ended.index, ended.end);
    }
    if (Clock::now() - last_tick >= std::chrono::milliseconds(tick_milliseconds)) {
      tick();
      last_tick = Clock::now();
    }
  }
  // 0, or the signal noted, even if it came in the last round with every task ended.
  return interrupt_signal;
}

} // namespace zel_host
