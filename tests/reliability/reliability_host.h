// What the reliability tests share: the module's memory counters, a check of
// a reported assignment against the clauses as the host gave them, and a way
// to run a call in a child process that may end it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/module/module_host.h"

namespace zel_test {

struct MemoryCounters {
  std::int64_t current;
  std::int64_t peak;
  std::int64_t total;
};

inline MemoryCounters memory_counters() {
  return {*module().curr_memory_usage, *module().max_memory_usage, *module().total_memory_usage};
}

// Whether the assignment has a true literal in every clause. A literal that
// names no variable of the assignment is never true.
inline bool satisfies(const std::vector<std::uint8_t>& assignment, const Clauses& clauses) {
  for (const auto& clause : clauses) {
    bool satisfied = false;
    for (std::int32_t literal : clause) {
      const std::int64_t magnitude = literal < 0 ? -std::int64_t{literal} : literal;
      const auto v = static_cast<std::uint64_t>(magnitude - 1);
      if (magnitude == 0 || v >= assignment.size()) continue;
      satisfied = satisfied || (literal > 0) == (assignment[v] == 1);
    }
    if (!satisfied) return false;
  }
  return true;
}

// A report of the host: one value, 0 or 1, for each of n variables.
inline bool is_assignment(const std::vector<std::uint8_t>& report, std::uint64_t n) {
  if (report.size() != n) return false;
  for (std::uint8_t value : report)
    if (value > 1) return false;
  return true;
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
