// What the reliability tests share: the module's memory counters, the checks
// of reported assignments, and a way to run a call in a child process that
// may end it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/module/module_host.h"
#include "tests/reliability/assignment_checks.h"

namespace zel_test {

struct MemoryCounters {
  std::int64_t current;
  std::int64_t peak;
  std::int64_t total;
};

inline MemoryCounters memory_counters() {
  return {*module().curr_memory_usage, *module().max_memory_usage, *module().total_memory_usage};
}

// How a child process ended: its exit status, or 128 + the signal that ended
// it, and everything it wrote to standard error.
struct ChildEnd {
  int status;
  std::string error_output;
};

// Runs `body` in a forked child whose standard error is collected; the child
// exits with 0 if `body` returns.
template <class Body> ChildEnd run_in_child(Body&& body) {
  int channel[2];
  if (pipe(channel) != 0) ADD_FAILURE() << "pipe failed";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    dup2(channel[1], STDERR_FILENO);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(channel[1]);
  ChildEnd end{-1, ""};
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    end.error_output.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return end;
  if (WIFEXITED(wait_status)) end.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) end.status = 128 + WTERMSIG(wait_status);
  return end;
}

} // namespace zel_test
