/*
 * The host contract of a satisfiability solver module.
 *
 * A host loads the module (dlopen), writes a fuel budget into
 * __fuel_remaining, calls entry_point with one challenge, and afterwards reads
 * the five counters below. Everything crosses the boundary as plain C data.
 *
 * Memory. The module takes every byte it uses from the host through the five
 * zel_host_* functions, which the host must export (link it with -rdynamic or
 * an export list) so that they resolve when the module is loaded. A size is
 * never 0; alignment is a power of two.
 *
 * Null pointers. These may be null: zel_text.bytes (no text),
 * zel_save_solution.context (handed back to save as it is), zel_challenge.clauses
 * when num_clauses is 0, zel_clause.literals when num_literals is 0, and, from
 * the module, zel_solution.variables when num_variables is 0. Every other
 * pointer must not be: a null challenge, save_solution or save_solution->save,
 * or a null clause or literal array that should hold elements, makes
 * entry_point fail as any contained failure does (a report naming the
 * argument on standard error, the error "Panic occurred calling
 * solve_challenge"), after releasing the hyperparameter text.
 */
#ifndef ZEL_MODULE_H
#define ZEL_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One machine word: 0 for success, otherwise a pointer to a zel_error. */
typedef uintptr_t zel_result;

/* An error value. Whoever owns it releases it by calling release(error). */
typedef struct zel_error zel_error;
struct zel_error {
  const char* message; /* UTF-8, not NUL-terminated */
  size_t message_length;
  void (*release)(zel_error* error);
};

/* A clause: literal L stands for variable |L| - 1, positive for true. */
typedef struct zel_clause {
  const int32_t* literals;
  size_t num_literals;
} zel_clause;

/* One challenge, read-only and borrowed for the duration of a call. */
typedef struct zel_challenge {
  uint8_t seed[32];
  uint64_t num_variables;
  const zel_clause* clauses;
  size_t num_clauses;
} zel_challenge;

/* One truth assignment: variables[i] is 0 (false) or 1 (true). Valid only
 * during the save_solution invocation that receives it. */
typedef struct zel_solution {
  const uint8_t* variables;
  uint64_t num_variables;
} zel_solution;

/* The host's callback. A non-zero result is a zel_error of the host's, which
 * the module releases through its release function.
 *
 * save must return. A C++ exception thrown out of it never unwinds into the
 * module: the host's own runtime finds no handler and ends the process with
 * std::terminate. A longjmp out of it abandons the call for good: what the
 * call holds at that moment stays held (at the first report, the
 * assignment's num_variables bytes and the parsed hyperparameters; at the
 * last, the solver's whole working state), and the fuel charged since the
 * call last committed (26 at the first report, on x86_64 and aarch64) is
 * charged to the next call on that thread. */
typedef struct zel_save_solution {
  zel_result (*save)(void* context, const zel_solution* solution);
  void* context;
} zel_save_solution;

/* Optional UTF-8 text. bytes == NULL means absent. Otherwise the module owns
 * the block from the call on and releases it with
 * zel_host_release(bytes, length, 1) (a length of 0 holds no block). */
typedef struct zel_text {
  uint8_t* bytes;
  size_t length;
} zel_text;

/* The module's exports.
 *
 * Threads. A thread that calls entry_point uses about 21 KiB of stack
 * (measured, the thread's start included: 19.9 KiB on x86_64, 21.4 KiB on
 * aarch64, alike for 20 and 2000 variables and with hyperparameters nested
 * 127 deep); give it at least 32 KiB (glibc gives no thread on aarch64 less
 * than 128 KiB).
 *
 * Copies. The module's per-thread counters are initial-exec TLS, which a
 * module loaded with dlopen takes from the C library's small reserve of
 * static TLS: about 40 copies of the module (distinct files; one file opened
 * twice is one copy) can be loaded at once in one process (41 measured with
 * glibc 2.36 on x86_64 and aarch64); the next dlopen fails with "cannot
 * allocate memory in static TLS block". The glibc tunable
 * glibc.rtld.optional_static_tls raises the reserve (4096 bytes: 131
 * copies). */
zel_result entry_point(const zel_challenge* challenge, const zel_save_solution* save_solution,
                       zel_text hyperparameters);
void help(void);

/* Exported counters (load-time values in brackets). */
extern int64_t __fuel_remaining;     /* [10000] fuel budget left */
extern uint64_t __runtime_signature; /* [fixed per build] signature of executed code */
extern int64_t __curr_memory_usage;  /* [0] bytes held */
extern int64_t __max_memory_usage;   /* [0] peak, sampled before each allocation */
extern int64_t __total_memory_usage; /* [0] bytes obtained in all */

/* What the host provides. allocate and friends return NULL when they refuse;
 * the module then calls zel_host_allocation_failed, which must not return. */
void* zel_host_allocate(size_t size, size_t alignment);
void* zel_host_allocate_zeroed(size_t size, size_t alignment);
void* zel_host_reallocate(void* block, size_t old_size, size_t alignment, size_t new_size);
void zel_host_release(void* block, size_t size, size_t alignment);
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void zel_host_allocation_failed(size_t size, size_t alignment);

#ifdef __cplusplus
}
#endif

#endif
