/*
 * The smallest host: loads the installed module with dlopen, gives it a
 * budget, solves one challenge and checks what the module reported.
 * Built against the installed header only (pkg-config or CMake package).
 *
 *   host MODULE_PATH
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zel/module.h>

/* The allocator the module takes its memory from. */
void* zel_host_allocate(size_t size, size_t alignment) {
  void* block = NULL;
  /* posix_memalign takes only a power of two that is also a multiple of the pointer size. With
     8-byte pointers a request for alignment 1 or 4 becomes 8; larger alignments pass unchanged. */
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&block, alignment, size) == 0 ? block : NULL;
}

void* zel_host_allocate_zeroed(size_t size, size_t alignment) {
  void* block = zel_host_allocate(size, alignment);
  if (block != NULL) memset(block, 0, size);
  return block;
}

/* Built from a fresh block and a copy because plain realloc would not keep an alignment above the
   default. On failure the old block is neither freed nor changed, so it still belongs to the
   caller. */
void* zel_host_reallocate(void* block, size_t old_size, size_t alignment, size_t new_size) {
  void* moved = zel_host_allocate(new_size, alignment);
  if (moved == NULL) return NULL;
  /* Copying the smaller size stays inside both blocks: growing 100 to 160 copies 100 bytes, and so
     does shrinking 160 to 100. */
  memcpy(moved, block, old_size < new_size ? old_size : new_size);
  free(block);
  return moved;
}

void zel_host_release(void* block, size_t size, size_t alignment) {
  (void)size, (void)alignment;
  free(block);
}

/* Does not return. Status 3 keeps a refused allocation apart from the failed checks, which end
   with 1. */
void zel_host_allocation_failed(size_t size, size_t alignment) {
  fprintf(stderr, "host: allocation of %zu bytes (alignment %zu) refused\n", size, alignment);
  exit(3);
}

/* The reports of one solve: the module reports an all-false assignment
 * first and the satisfying one last. */
enum { max_reports = 4, num_variables = 3 };
struct reports {
  int count;
  uint8_t values[max_reports][num_variables];
};

static zel_result save(void* context, const zel_solution* solution) {
  struct reports* reports = context;
  /* A report of another size or beyond the fourth is not copied but still counted, so the array
     cannot overflow and main sees the true number of calls. */
  if (solution->num_variables == num_variables && reports->count < max_reports)
    memcpy(reports->values[reports->count], solution->variables, num_variables);
  reports->count++;
  return 0;
}

static void* resolve(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (symbol == NULL) {
    fprintf(stderr, "host: the module does not export %s\n", name);
    exit(1);
  }
  return symbol;
}

static int fail(const char* what) {
  fprintf(stderr, "host: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: host MODULE_PATH");
  /* RTLD_NOW binds the module's undefined functions here, so an unresolved one fails the load
     instead of the solve. RTLD_LOCAL keeps its symbols out of the global scope, hence the lookups
     by handle below. */
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 1;
  }
  zel_result (*solve)(const zel_challenge*, const zel_save_solution*, zel_text) = (zel_result(*)(
      const zel_challenge*, const zel_save_solution*, zel_text))resolve(module, "entry_point");
  /* These point at the module's own variables, so they may be used only until dlclose. */
  int64_t* fuel_remaining = resolve(module, "__fuel_remaining");
  int64_t* curr_memory = resolve(module, "__curr_memory_usage");
  int64_t* total_memory = resolve(module, "__total_memory_usage");

  /* Three variables, six clauses, seed 0: the search flips the variable of
   * literal 2 by a random walk, then that of literal 1 by a free move. */
  static const int32_t literals[6][3] = {{-2, 1, 3}, {2, 1, 3},  {-1, -2, -3},
                                         {1, -3, 2}, {2, 3, -1}, {-2, -1, -3}};
  zel_clause clauses[6];
  for (int c = 0; c < 6; ++c)
    clauses[c] = (zel_clause){literals[c], 3};
  zel_challenge challenge = {{0}, num_variables, clauses, 6};

  struct reports reports = {0};
  zel_save_solution save_solution = {save, &reports};
  const int64_t budget = 1000000;
  *fuel_remaining = budget;
  zel_result result = solve(&challenge, &save_solution, (zel_text){NULL, 0});

  if (result != 0) return fail("entry_point returned an error");
  if (reports.count != 2) return fail("expected two reports");
  static const uint8_t all_false[num_variables] = {0, 0, 0};
  /* Literals 1 and 2 satisfy the four clauses that hold either one unnegated; the other two, all
     negative, are satisfied by -3. */
  static const uint8_t expected[num_variables] = {1, 1, 0};
  if (memcmp(reports.values[0], all_false, num_variables) != 0)
    return fail("the first report is not all false");
  if (memcmp(reports.values[1], expected, num_variables) != 0)
    return fail("the final report is not (true, true, false)");
  for (int c = 0; c < 6; ++c) {
    int satisfied = 0;
    for (int i = 0; i < 3; ++i) {
      const int32_t literal = literals[c][i];
      /* Literals count variables from 1 and carry the negation in their sign: -3 reads index 2,
         and a value of 0 there makes both comparisons below false, hence equal, so the clause
         holds. */
      const int v = (literal < 0 ? -literal : literal) - 1;
      satisfied |= (literal > 0) == (reports.values[1][v] == 1);
    }
    if (!satisfied) return fail("the final report leaves a clause unsatisfied");
  }
  if (*fuel_remaining <= 0 || *fuel_remaining >= budget)
    return fail("the solve charged no fuel, or more than its budget");
  if (*curr_memory != 0 || *total_memory <= 0)
    return fail("the module still holds memory, or took none");
  /* Printed before dlclose, since both counters live in the module. */
  printf("solved: fuel used %lld, memory obtained %lld bytes\n",
         (long long)(budget - *fuel_remaining), (long long)*total_memory);
  return dlclose(module) == 0 ? 0 : fail("dlclose failed");
}
