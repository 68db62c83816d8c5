// Loops charged through an iteration counter, and charges on the chords of
// a spanning tree of the control-flow graph, charge exactly what the blocks charge one by
// one: the same program, built so and with plain per-block charges, ends
// with the same fuel and signature. The loops cover the shapes the counters
// meet: one block, a branch off the spine, several exits (from the spine and
// off it, to shared and to own exit blocks), a switch, a return from inside,
// no iteration at all, and nesting; the branches, joins with and without a
// call on the way, chains of them, and a counted loop between a block and
// its join; calls, throws, catches and rethrows inside loops, and clean-ups
// on the way out; a switch naming one block for several cases, computed
// jumps, and a cycle with two entries (no natural loop). An observer built without the metering records the exported
// counters after the commits, so that each commit is compared, not only the
// last. Every counted loop is built in each of its forms too (charged at
// its exits, deferred to the flushes through a total in the frame or in a
// register, charged per block), whatever the cost model would choose: the
// totals meet loops left by a break, with two exits, nested, flushed by a
// call that returns, by a throw and by the function's return.
//
// RUN: %metering_runtime -o %t.runtime.o
// RUN: %clang_unmetered -O2 -c -DOBSERVER %s -o %t.observer.o
// RUN: %clang_metered -O2 -c %s -o %t.counted.o
// RUN: %clang_metered -O2 -c -mllvm -metering-plain-charges %s -o %t.plain.o
// RUN: %link %t.counted.o %t.observer.o %t.runtime.o -o %t.counted
// RUN: %link %t.plain.o %t.observer.o %t.runtime.o -o %t.plain
// RUN: %run %t.counted > %t.counted.txt
// RUN: %run %t.plain > %t.plain.txt
// RUN: diff %t.counted.txt %t.plain.txt
// RUN: FileCheck %s --check-prefix=RESULT < %t.counted.txt
//
// RUN: %clang_metered -O2 -c -mllvm -metering-loop-forms=resolved %s -o %t.resolved.o
// RUN: %link %t.resolved.o %t.observer.o %t.runtime.o -o %t.resolved
// RUN: %run %t.resolved | diff - %t.plain.txt
// RUN: %clang_metered -O2 -c -mllvm -metering-loop-forms=deferred %s -o %t.deferred.o
// RUN: %link %t.deferred.o %t.observer.o %t.runtime.o -o %t.deferred
// RUN: %run %t.deferred | diff - %t.plain.txt
// RUN: %clang_metered -O2 -c -mllvm -metering-loop-forms=deferred-in-registers %s \
// RUN:   -o %t.registers.o
// RUN: %link %t.registers.o %t.observer.o %t.runtime.o -o %t.registers
// RUN: %run %t.registers | diff - %t.plain.txt
// RUN: %clang_metered -O2 -c -mllvm -metering-loop-forms=per-block %s -o %t.per_block.o
// RUN: %link %t.per_block.o %t.observer.o %t.runtime.o -o %t.per_block
// RUN: %run %t.per_block | diff - %t.plain.txt
//
// The placed build has the counter, the plain one does not.
// RUN: %clang_metered -O2 -S -emit-llvm -fno-discard-value-names \
// RUN:   -mllvm -metering-loop-forms=resolved %s -o - | FileCheck %s --check-prefix=COUNTED
// COUNTED: %iterations = phi i64
// RUN: %clang_metered -O2 -S -emit-llvm -fno-discard-value-names \
// RUN:   -mllvm -metering-plain-charges %s -o - \
// RUN:   | FileCheck %s --check-prefix=PLAIN
// PLAIN-NOT: %iterations

#include <cstdint>
#include <cstdio>
#include <initializer_list>

extern "C" std::int64_t __fuel_remaining;
extern "C" std::uint64_t __runtime_signature;
extern "C" std::uint64_t observed;
extern "C" void observe();

#ifdef OBSERVER
// Hashes the exported counters as they are at each call: what the commits
// so far have left there.
std::uint64_t observed = 0;
void observe() {
  observed = (observed ^ static_cast<std::uint64_t>(__fuel_remaining)) * 0x100000001b3;
  observed = (observed ^ __runtime_signature) * 0x100000001b3;
}
#else
namespace {

constexpr int size = 4096;
std::uint32_t data[size];

[[gnu::noinline]] std::uint64_t sum_all(int n) {
  std::uint64_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += data[i];
  return sum;
}

// Records of 12 bytes, walked from the back: a step that is negative and no
// power of two.
struct Record {
  std::uint32_t key, left, right;
};
Record records[size / 4];

[[gnu::noinline]] std::uint64_t backwards(int n, std::uint32_t stop) {
  std::uint64_t sum = 0;
  for (const Record* r = records + n / 4; r != records;) {
    --r;
    if ((r->key & 0xff) == stop) break;
    sum += r->left ^ r->right;
  }
  return sum;
}

[[gnu::noinline]] std::uint64_t branchy(int n) {
  std::uint64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (data[i] % 3 == 0)
      sum += data[i] / 7;
    else
      sum ^= data[i];
  }
  return sum;
}

[[gnu::noinline]] int first_match(int n, std::uint32_t mask) {
  int i = 0;
  while (i < n) {
    if ((data[i] & mask) == mask) break;
    if (data[i] % 97 == 5) return -i;
    ++i;
  }
  return i;
}

[[gnu::noinline]] std::uint64_t switching(int n) {
  std::uint64_t state = 1;
  for (int i = 0; i < n; ++i) {
    switch (data[i] % 5) {
      case 0:
        state += 3;
        break;
      case 1:
        state *= 5;
        break;
      case 2:
        return state ^ i;
      case 3:
        state -= data[i];
        break;
      default:
        state ^= state >> 3;
    }
  }
  return state;
}

[[gnu::noinline]] std::uint64_t nested(int n) {
  std::uint64_t sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < (data[i] & 7); ++j)
      sum += data[(i + j) % size] >> j;
  return sum;
}

[[gnu::noinline]] void note(std::uint64_t& total, std::uint64_t value) {
  total += value;
}

[[gnu::noinline]] void maybe_throw(std::uint32_t value) {
  if ((value & 3) == 0) throw static_cast<int>(value & 0xff);
}

// Adds one on the way out of its scope, also while unwinding.
struct Tally {
  std::uint64_t& total;
  ~Tally() { total += 1; }
};

[[gnu::noinline]] std::uint64_t unwinding(int n) {
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    try {
      Tally tally{total};
      if (data[i] & 4) maybe_throw(data[i]);
      total += data[i] & 0xf;
      observe();
      maybe_throw(data[i] >> 3);
      if (data[i] & 8) total ^= data[i];
    } catch (int caught) {
      total += caught;
      observe();
    }
  }
  return total;
}

[[gnu::noinline]] std::uint64_t joins(int n) {
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t value = data[i];
    std::uint64_t step = value & 0xff;
    if (value & 1)
      step = step * 3 + 1;
    else
      step >>= 1;
    if (value & 2) {
      step ^= value >> 8;
      if (value & 4) step += 7;
    } else if (value & 8) {
      note(total, step); // a call on one way to the join
    }
    if (value & 16)
      for (int j = 0; j < int(value >> 28); ++j) step += data[(i + j) % size] & 3;
    total += step;
  }
  return total;
}

[[gnu::noinline]] std::uint64_t rethrowing(int n) {
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    try {
      try {
        Tally tally{total};
        maybe_throw(data[i] >> 1);
      } catch (int caught) {
        total += caught;
        if (caught & 1) throw;
      }
    } catch (int again) {
      total ^= again;
    }
  }
  return total;
}

[[gnu::noinline]] std::uint64_t shared_cases(int n) {
  std::uint64_t x = 0;
  for (int i = 0; i < n; ++i) {
    switch (data[i] % 9) {
      case 1:
      case 4:
      case 7:
        x += data[i] & 0xf;
        break;
      case 2:
      case 8:
        x *= 3;
        [[fallthrough]];
      case 5:
        x ^= x >> 5;
        break;
      default:
        if (data[i] & 16) return x;
    }
  }
  return x;
}

// Jumps through a table of label addresses (an indirect branch).
[[gnu::noinline]] std::uint64_t computed(int n) {
  static void* const targets[] = {&&add, &&mix, &&shift};
  std::uint64_t x = 1;
  int i = 0;
  if (n <= 0) return x;
  goto* targets[data[0] % 3];
add:
  x += data[i];
  if (++i >= n) return x;
  goto* targets[data[i] % 3];
mix:
  x ^= x << 7;
  if (++i >= n) return x;
  goto* targets[data[i] % 3];
shift:
  x ^= x >> 9;
  if (++i >= n) return x;
  goto* targets[data[i] % 3];
}

// Deferred totals between flushes: the first loop is left by a break or at
// its end, a call that returns flushes its total, the second loop (two
// exits, one from inside) reaches a throw or the next round, and what is
// left reaches the return.
[[gnu::noinline]] std::uint64_t totals_across_flushes(int n) {
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t* p = data;
    const std::uint32_t* end = data + (data[i % size] & 15);
    while (p != end && (*p & 3) != 1)
      ++p;
    if (data[i % size] & 16) note(total, static_cast<std::uint64_t>(p - data));
    for (int j = 0; j < (i & 31); j += 2) {
      if (data[j] % 11 == 3) break;
      total ^= data[j];
    }
    try {
      if (i % 64 == 63) maybe_throw(data[i % size]);
    } catch (int caught) {
      total += caught;
    }
  }
  return total;
}

// A cycle entered at two places.
[[gnu::noinline]] std::uint64_t two_entries(int n) {
  std::uint64_t x = 0;
  int i = 0;
  if (data[n % size] & 1) goto second;
first:
  x += data[i] & 7;
  if (++i >= n) return x;
second:
  x ^= data[(i * 7) % size];
  if (++i < n) goto first;
  return x;
}

} // namespace

int main() {
  std::uint32_t x = 2463534242u;
  for (std::uint32_t& value : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    value = x;
  }
  for (int i = 0; i < size / 4; ++i)
    records[i] = {data[i], data[i + 1], data[i + 2]};
  __fuel_remaining = std::int64_t{1} << 60;
  std::uint64_t results = 0;
  for (int n : {0, 1, 2, 3, 17, 1000, size}) {
    for (auto* run : {sum_all, branchy, switching, nested, joins, unwinding, rethrowing,
                      shared_cases, computed, two_entries, totals_across_flushes}) {
      results += run(n);
      observe();
    }
    for (std::uint32_t mask : {0u, 1u, 0x10101u, 0xffffu}) {
      results += first_match(n, mask) + backwards(n, mask & 0xff);
      observe();
    }
  }
  // The optimiser, which runs before the metering, would take the budget
  // for the value stored above.
  const std::int64_t remaining = *static_cast<volatile std::int64_t*>(&__fuel_remaining);
  std::printf("results %llu\nfuel %lld\nsignature %llu\nobserved %llu\n",
              (unsigned long long)results, (long long)((std::int64_t{1} << 60) - remaining),
              (unsigned long long)__runtime_signature, (unsigned long long)observed);
}
#endif
// RESULT: results
// RESULT-NEXT: fuel {{[1-9][0-9]+}}
// RESULT-NEXT: signature {{[1-9][0-9]+}}
// RESULT-NEXT: observed {{[1-9][0-9]+}}
