#include "host/run/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "common/failure.h"

namespace zel_host {
namespace {

using Clock = std::chrono::steady_clock;
using zel_common::raise_failure;

// How often tick() runs, at the longest; poll() never waits longer, so a
// timeout of any size is one bounded wait after another.
constexpr double tick_milliseconds = 200;
// How long the rest of a worker's output may take to arrive once it has
// ended and its group is killed (only a process that left the group can
// still hold its pipes then).
constexpr double drain_milliseconds = 500;
// How long starting a worker is retried while the system refuses every
// process and none runs.
constexpr double refused_start_seconds = 30;

// Signals reach the loop through a pipe that the handlers write a byte to,
// so that poll() wakes at once for an interrupt and for a worker's end.
volatile std::sig_atomic_t interrupt_signal = 0;
int wake_fds[2] = {-1, -1};

void wake() {
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = write(wake_fds[1], "", 1);
  errno = saved;
}
void note_interrupt(int signal) {
  interrupt_signal = signal;
  wake();
}
void note_child(int) {
  wake();
}

// The signals that would end the caller by default, apart from those that a
// fault of its own raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) and SIGPIPE, which a write to a reader that has gone raises: each
// ends the run as an interrupt, with the workers killed and the caller's
// answer written. Those but SIGINT and SIGTERM only while they have their
// default action: one ignored (SIGHUP under nohup) or handled by someone
// else (a profiler's SIGPROF) is left so.
std::vector<int> interrupting_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    signals.push_back(signal);
  return signals;
}

struct SignalHandlers {
  std::vector<int> interrupting = interrupting_signals();
  std::vector<struct sigaction> old_interrupting =
      std::vector<struct sigaction>(interrupting.size());
  struct sigaction old_child {};
  SignalHandlers() {
    interrupt_signal = 0;
    if (pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
      raise_failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = note_interrupt;
    // A signal that cannot be caught here (one an emulator keeps for itself)
    // keeps its old action too.
    for (std::size_t i = 0; i < interrupting.size(); ++i) {
      struct sigaction& old = old_interrupting[i];
      const int signal = interrupting[i];
      if (sigaction(signal, nullptr, &old) == 0 &&
          (signal == SIGINT || signal == SIGTERM ||
           (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)))
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = note_child;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, &old_child);
  }
  ~SignalHandlers() {
    for (std::size_t i = 0; i < interrupting.size(); ++i)
      sigaction(interrupting[i], &old_interrupting[i], nullptr);
    sigaction(SIGCHLD, &old_child, nullptr);
    close(wake_fds[0]);
    close(wake_fds[1]);
    wake_fds[0] = wake_fds[1] = -1;
  }
};

void empty_wake_pipe() {
  char bytes[64];
  while (read(wake_fds[0], bytes, sizeof bytes) > 0) {
  }
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A worker and its caller talk over a socket of sequenced packets, one
// message a packet: the caller sends the index of the worker's next task (or
// stop_task), the worker a note (note_frame and its text) or the end of a
// task that leaves it ready for another (done_frame).
constexpr std::uint64_t stop_task = ~std::uint64_t{0};
constexpr char note_frame = 'n', done_frame = 'd';
constexpr std::size_t note_limit = 4096;

// In a worker: its end of the socket.
int caller_channel = -1;

struct Worker {
  pid_t pid = -1;                   // also its process group
  std::optional<std::size_t> index; // of the task it runs; none once told to stop
  int fds[2] = {-1, -1};            // standard output and error; -1 once at their end
  int channel = -1;                 // the socket to the worker; -1 once at its end
  Clock::time_point start;          // of the task
  std::optional<double> time_limit; // of its task
  bool killed_for_time = false;
  bool done = false; // the task ended and the worker waits for another
  WorkerEnd end;

  double seconds() const { return milliseconds_since(start) / 1000; }
};

void close_output(Worker& worker) {
  for (int* fd : {&worker.fds[0], &worker.fds[1], &worker.channel})
    if (*fd >= 0) close(*fd), *fd = -1;
}

// The workers still running; any left when it goes (an interrupt, a failure
// of the caller's callback) are killed with their groups and reaped.
struct RunningWorkers {
  std::vector<Worker> workers;
  ~RunningWorkers() {
    for (Worker& worker : workers) {
      kill(-worker.pid, SIGKILL);
      waitpid(worker.pid, nullptr, 0);
      close_output(worker);
    }
  }
};

// A worker asked to end (by the caller's death, or by anyone) ends its whole
// group: what it started goes with it.
void end_group(int) {
  kill(0, SIGKILL);
}

// In the new process: its own group, death with the caller, the signals and
// pipes of the caller's loop given up, the output redirected.
void become_worker(pid_t caller, int out, int err) {
  setpgid(0, 0);
  std::signal(SIGCHLD, SIG_DFL);
  // What the caller's loop handles goes back to its default action.
  for (int signal : interrupting_signals()) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == note_interrupt)
      std::signal(signal, SIG_DFL);
  }
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, end_group);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The caller may have ended before the line above took effect.
  if (getppid() != caller) end_group(SIGTERM);
  close(wake_fds[0]);
  close(wake_fds[1]);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
}

// The task's status, with everything it wrote out of the buffers.
int run_task(const std::function<int(std::size_t)>& task, std::size_t index) {
  int status = 1;
  try {
    status = task(index);
  } catch (const zel_common::Failure& failure) {
    std::cerr << failure.message << '\n';
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return status;
}

// The worker's life: its first task, then, while it may be reused, the ones
// the caller sends. Everything a task wrote is in the pipes before its done
// frame is sent, so the caller has it all once it reads the frame.
[[noreturn]] void serve(const std::function<int(std::size_t)>& task, std::size_t index,
                        const std::function<bool()>& reuse) {
  for (;;) {
    const int status = run_task(task, index);
    if (status != 0 || !reuse || !reuse()) _exit(status);
    std::uint64_t next = stop_task;
    if (send(caller_channel, &done_frame, 1, MSG_NOSIGNAL) != 1 ||
        recv(caller_channel, &next, sizeof next, 0) != sizeof next || next == stop_task)
      _exit(0);
    index = static_cast<std::size_t>(next);
  }
}

void close_pairs(std::initializer_list<int*> pairs) {
  for (int* pair : pairs)
    close(pair[0]), close(pair[1]);
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A worker, or nothing when the system has no process for it now (the
// limit of processes, or memory, reached): that is worth a retry, as a
// missing pipe is not.
std::optional<Worker> start_worker(std::size_t index, const std::function<int(std::size_t)>& task,
                                   const std::function<bool()>& reuse,
                                   const std::vector<Worker>& others) {
  int out[2], err[2], channel[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    raise_failure(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close_pairs({out});
    raise_failure(std::string("cannot make a pipe for a worker: ") + std::strerror(errno));
  }
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
    close_pairs({out, err});
    raise_failure(std::string("cannot make a socket for a worker: ") + std::strerror(errno));
  }
  // Anything still buffered would be written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t caller = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close_pairs({out, err, channel});
    errno = error;
    if (error == EAGAIN || error == ENOMEM) return std::nullopt;
    raise_failure(std::string("cannot start a worker: ") + std::strerror(error));
  }
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    close(channel[0]);
    // The other workers' ends: held here, they would keep those workers'
    // channels open past their caller's close.
    for (const Worker& other : others)
      for (int fd : {other.fds[0], other.fds[1], other.channel})
        if (fd >= 0) close(fd);
    become_worker(caller, out[1], err[1]);
    caller_channel = channel[1];
    serve(task, index, reuse);
  }
  // Both sides set the group, so that it exists before either relies on it.
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  close(channel[1]);
  Worker worker;
  worker.pid = pid, worker.index = index, worker.start = Clock::now();
  worker.fds[0] = out[0], worker.fds[1] = err[0], worker.channel = channel[0];
  // Read until nothing is left when a task is done, never waited on.
  for (int fd : {out[0], err[0], channel[0]})
    set_nonblocking(fd);
  return worker;
}

// Reads what one stream has; at its end the stream is closed. Past the
// limit the bytes are read (so that the worker is not blocked) and dropped.
// True when it read something (there may be more).
bool read_output(Worker& worker, int which, std::size_t limit) {
  char buffer[1 << 16];
  const ssize_t length = read(worker.fds[which], buffer, sizeof buffer);
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (length <= 0) {
    close(worker.fds[which]);
    worker.fds[which] = -1;
    return false;
  }
  std::string& text = which == 0 ? worker.end.out : worker.end.err;
  const std::size_t kept = std::min(static_cast<std::size_t>(length), limit - text.size());
  text.append(buffer, kept);
  if (kept < static_cast<std::size_t>(length))
    (which == 0 ? worker.end.out_cut : worker.end.err_cut) = true;
  return true;
}

// Reads the messages the worker sent: its notes, and whether its task is done.
void read_channel(Worker& worker) {
  char message[note_limit + 1];
  for (;;) {
    const ssize_t length = recv(worker.channel, message, sizeof message, 0);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && errno == EAGAIN) return;
    if (length <= 0) {
      close(worker.channel);
      worker.channel = -1;
      return;
    }
    if (message[0] == note_frame)
      worker.end.note.assign(message + 1, static_cast<std::size_t>(length) - 1);
    else if (message[0] == done_frame)
      worker.done = true;
  }
}

// Waits at most `milliseconds` for output of `workers` or a signal, and
// reads what came.
void wait_for_output(std::vector<Worker*>& workers, double milliseconds, std::size_t limit) {
  std::vector<pollfd> fds = {{wake_fds[0], POLLIN, 0}};
  std::vector<std::pair<Worker*, int>> owners = {{nullptr, 0}};
  for (Worker* worker : workers)
    for (int which = 0; which < 3; ++which)
      if (const int fd = which < 2 ? worker->fds[which] : worker->channel; fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
        owners.emplace_back(worker, which);
      }
  const int wait = static_cast<int>(std::clamp(milliseconds, 0.0, tick_milliseconds));
  if (poll(fds.data(), fds.size(), wait) <= 0) return;
  empty_wake_pipe();
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (owners[i].second == 2)
      read_channel(*owners[i].first);
    else
      read_output(*owners[i].first, owners[i].second, limit);
  }
}

// Sets the time limit of the task the worker has been given.
void limit_time(Worker& worker, const WorkerOptions& options) {
  if (!worker.index) return;
  worker.time_limit =
      options.time_limit_of ? options.time_limit_of(*worker.index) : options.time_limit;
}

// How long poll() may wait: until the next tick or the next deadline.
double poll_milliseconds(const std::vector<Worker>& workers) {
  double wait = tick_milliseconds;
  for (const Worker& worker : workers)
    if (worker.time_limit && worker.index && !worker.killed_for_time) {
      const double left = *worker.time_limit * 1000 - milliseconds_since(worker.start);
      if (left + 1 < wait) wait = std::max(left + 1, 0.0);
    }
  return wait;
}

void kill_overdue(std::vector<Worker>& workers) {
  for (Worker& worker : workers)
    if (worker.time_limit && worker.index && !worker.killed_for_time &&
        worker.seconds() > *worker.time_limit) {
      kill(-worker.pid, SIGKILL);
      worker.killed_for_time = true;
    }
}

// A task done in a worker that waits for another: what the task wrote is
// all in the pipes (the worker sent the frame after it), so it is read to
// their end as they stand.
WorkerEnd take_done(Worker& worker, std::size_t limit) {
  for (int which = 0; which < 2; ++which)
    while (worker.fds[which] >= 0 && read_output(worker, which, limit)) {
    }
  worker.end.seconds = worker.seconds();
  worker.done = false;
  return std::exchange(worker.end, WorkerEnd{});
}

// Gives a waiting worker its next task, or tells it to stop.
void give_task(Worker& worker, std::optional<std::size_t> index) {
  const std::uint64_t message = index ? *index : stop_task;
  worker.index = index;
  worker.start = Clock::now();
  // A worker gone meanwhile is found by reap(); the task is then its end.
  [[maybe_unused]] const ssize_t sent =
      send(worker.channel, &message, sizeof message, MSG_NOSIGNAL);
}

// True once the worker has ended, with its end filled in: what it started is
// killed, the rest of its output read, and it is reaped. It is looked at
// before it is reaped, so that its group's number cannot pass to another.
bool reap(Worker& worker, std::size_t limit) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(worker.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != worker.pid)
    return false;
  worker.end.seconds = worker.seconds();
  kill(-worker.pid, SIGKILL);
  const Clock::time_point ended = Clock::now();
  std::vector<Worker*> one = {&worker};
  for (double left = drain_milliseconds;
       left > 0 && (worker.fds[0] >= 0 || worker.fds[1] >= 0 || worker.channel >= 0);
       left = drain_milliseconds - milliseconds_since(ended))
    wait_for_output(one, left, limit);
  close_output(worker);
  int status = 0;
  waitpid(worker.pid, &status, 0);
  if (worker.done) {
    // Its task ended, whatever ended the worker before it was read.
    worker.end.kind = WorkerEnd::Kind::exited;
    worker.end.code = 0;
  } else if (WIFEXITED(status)) {
    worker.end.kind = WorkerEnd::Kind::exited;
    worker.end.code = WEXITSTATUS(status);
  } else {
    worker.end.kind =
        worker.killed_for_time ? WorkerEnd::Kind::timed_out : WorkerEnd::Kind::signalled;
    worker.end.code = WTERMSIG(status);
  }
  return true;
}

// How many workers may run at once, cut when the system refuses a process:
// to the number running, so that those keep the batch going, or, with none
// running, to one that is tried again a while later (other processes of the
// user may end), up to refused_start_seconds.
struct StartLimit {
  unsigned jobs;
  std::optional<Clock::time_point> refused_since = std::nullopt; // with no worker running
  Clock::time_point next_try = Clock::now();

  bool may_try() const { return Clock::now() >= next_try; }
  // How long the loop may sleep before the next try, when one is due.
  double wait_milliseconds() const {
    if (!refused_since) return tick_milliseconds;
    return std::max(0.0,
                    std::chrono::duration<double, std::milli>(next_try - Clock::now()).count());
  }
  void started() { refused_since.reset(); }
  void refused(std::size_t running, int error, const WorkerOptions& options) {
    const std::string why = std::strerror(error);
    if (running > 0) {
      if (options.note)
        options.note("the system refused worker " + std::to_string(running + 1) + " (" + why +
                     "); running " + std::to_string(running) + " at once");
      jobs = static_cast<unsigned>(running);
      return;
    }
    const Clock::time_point now = Clock::now();
    if (!refused_since) refused_since = now;
    if (now - *refused_since > std::chrono::duration<double>(refused_start_seconds))
      raise_failure("cannot start a worker: " + why + " (for " +
                    std::to_string(static_cast<int>(refused_start_seconds)) +
                    " s, with no other worker running)");
    jobs = 1;
    next_try = now + std::chrono::milliseconds(100);
  }
};

} // namespace

void note_for_caller(std::string_view text) {
  if (caller_channel < 0) return;
  std::string message(1, note_frame);
  message.append(text.substr(0, note_limit));
  [[maybe_unused]] const ssize_t sent =
      send(caller_channel, message.data(), message.size(), MSG_NOSIGNAL);
}

unsigned processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

int run_workers(std::size_t count, const WorkerOptions& options,
                const std::function<int(std::size_t)>& task,
                const std::function<void(std::size_t, const WorkerEnd&)>& finished,
                const std::function<void()>& tick) {
  const SignalHandlers handlers;
  RunningWorkers running;
  std::vector<Worker>& workers = running.workers;
  std::size_t next = 0;
  Clock::time_point last_tick = Clock::now();
  const auto next_task = [&]() -> std::optional<std::size_t> {
    if (next < count) return next++;
    return std::nullopt;
  };
  StartLimit limit{std::max(options.jobs, 1u)};
  while ((next < count || !workers.empty()) && interrupt_signal == 0) {
    while (workers.size() < limit.jobs && next < count && limit.may_try())
      if (std::optional<Worker> started = start_worker(next, task, options.reuse, workers)) {
        limit_time(*started, options);
        workers.push_back(std::move(*started));
        ++next;
        limit.started();
      } else {
        limit.refused(workers.size(), errno, options);
      }
    std::vector<Worker*> all;
    for (Worker& worker : workers)
      all.push_back(&worker);
    wait_for_output(all, std::min(poll_milliseconds(workers), limit.wait_milliseconds()),
                    options.output_limit);
    kill_overdue(workers);
    for (Worker& worker : workers)
      if (worker.done && worker.index) {
        const std::size_t index = *worker.index;
        const WorkerEnd end = take_done(worker, options.output_limit);
        give_task(worker, next_task());
        limit_time(worker, options);
        finished(index, end);
      }
    for (auto worker = workers.begin(); worker != workers.end();) {
      if (!reap(*worker, options.output_limit)) {
        ++worker;
        continue;
      }
      const Worker ended = std::move(*worker);
      worker = workers.erase(worker);
      if (ended.index) finished(*ended.index, ended.end);
    }
    if (milliseconds_since(last_tick) >= tick_milliseconds) {
      tick();
      last_tick = Clock::now();
    }
  }
  return interrupt_signal;
}

} // namespace zel_host
