/* Counts executed guest instructions under qemu-user: the total, and for
 * each marked address (mark=HEX, up to 16) how often it ran and how many
 * instructions had run before its first execution.
 *   qemu-aarch64 -plugin ./libinsncount.so[,mark=HEX...] -d plugin PROG ...
 * With profile=LO-HI (hexadecimal addresses), also how often each
 * instruction in [LO, HI) ran. With range=LO-HI, also how many of the
 * executed instructions lay in [LO, HI) (a shared object's code, say), in
 * all and before each mark's first execution.
 * Prints "insns N", "range N" with a range, one "mark HEX COUNT BEFORE
 * [BEFORE_IN_RANGE]" line per mark and one "pc HEX COUNT" line per
 * profiled instruction that ran, at exit.
 * Single-threaded guests only: the counters are not per vCPU. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "qemu-plugin-min.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#define MAX_MARKS 16
struct mark {
  uint64_t pc, count, before, before_in_range;
  int seen;
};
/* The instructions of a block are added at its start; a mark's callback
 * takes back those of its block from the mark on. */
struct mark_site {
  struct mark *mark;
  uint64_t rest;          /* instructions of the block from the mark to its end */
  uint64_t rest_in_range; /* those of them in the range */
};

static uint64_t total;
static uint64_t range_low, range_high, in_range;
static struct mark marks[MAX_MARKS];
static size_t mark_count;

/* One counter per 4-byte instruction slot of the profiled range. */
static uint64_t profile_low, profile_high;
static uint64_t *profile_counts;

static void on_mark(unsigned int vcpu, void *data) {
  (void)vcpu;
  struct mark_site *site = data;
  if (!site->mark->seen) {
    site->mark->seen = 1;
    site->mark->before = total - site->rest;
    site->mark->before_in_range = in_range - site->rest_in_range;
  }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &total, n);
  uint64_t inside = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t pc = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, i));
    inside += pc >= range_low && pc < range_high;
  }
  if (inside > 0)
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &in_range, inside);
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    uint64_t pc = qemu_plugin_insn_vaddr(insn);
    if (pc >= profile_low && pc < profile_high)
      qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                 &profile_counts[(pc - profile_low) / 4], 1);
    for (size_t m = 0; m < mark_count; ++m) {
      if (marks[m].pc != pc) continue;
      qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &marks[m].count, 1);
      struct mark_site *site = malloc(sizeof *site); /* lives as long as the block */
      site->mark = &marks[m];
      site->rest = n - i;
      site->rest_in_range = 0;
      for (size_t k = i; k < n; ++k) {
        uint64_t at = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, k));
        site->rest_in_range += at >= range_low && at < range_high;
      }
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS, site);
    }
  }
}

static void at_exit_report(qemu_plugin_id_t id, void *p) {
  (void)id; (void)p;
  char line[128];
  snprintf(line, sizeof line, "insns %llu\n", (unsigned long long)total);
  qemu_plugin_outs(line);
  if (range_high > range_low) {
    snprintf(line, sizeof line, "range %llu\n", (unsigned long long)in_range);
    qemu_plugin_outs(line);
  }
  for (size_t m = 0; m < mark_count; ++m) {
    snprintf(line, sizeof line, "mark %llx %llu %llu %llu\n", (unsigned long long)marks[m].pc,
             (unsigned long long)marks[m].count, (unsigned long long)marks[m].before,
             (unsigned long long)marks[m].before_in_range);
    qemu_plugin_outs(line);
  }
  for (uint64_t pc = profile_low; pc < profile_high; pc += 4) {
    uint64_t count = profile_counts[(pc - profile_low) / 4];
    if (count == 0) continue;
    snprintf(line, sizeof line, "pc %llx %llu\n", (unsigned long long)pc,
             (unsigned long long)count);
    qemu_plugin_outs(line);
  }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                           int argc, char **argv) {
  (void)info;
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], "mark=", 5) == 0 && mark_count < MAX_MARKS)
      marks[mark_count++].pc = strtoull(argv[i] + 5, NULL, 16);
    else if (strncmp(argv[i], "range=", 6) == 0) {
      char *end;
      range_low = strtoull(argv[i] + 6, &end, 16);
      range_high = *end == '-' ? strtoull(end + 1, NULL, 16) : 0;
      if (range_high <= range_low) {
        fprintf(stderr, "insncount: range=LO-HI needs LO < HI\n");
        return -1;
      }
    } else if (strncmp(argv[i], "profile=", 8) == 0) {
      char *end;
      profile_low = strtoull(argv[i] + 8, &end, 16);
      profile_high = *end == '-' ? strtoull(end + 1, NULL, 16) : 0;
      if (profile_high <= profile_low || profile_high - profile_low > (1u << 26)) {
        fprintf(stderr, "insncount: profile=LO-HI needs LO < HI, at most 64 MiB apart\n");
        return -1;
      }
      profile_counts = calloc((profile_high - profile_low) / 4, sizeof *profile_counts);
      if (profile_counts == NULL) return -1;
    }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_exit_report, NULL);
  return 0;
}
