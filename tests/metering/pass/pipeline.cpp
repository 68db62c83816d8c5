// The pass inside clang, as the module is built: it runs at every
// optimisation level, after the optimiser, for the target of the build, and
// the accumulators are reached through the initial-exec TLS model, with no
// call per block, also in position-independent code for a shared library.
//
// RUN: %clang_metered -O0 -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -O1 -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -O2 -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -O3 -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -Os -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -Oz -S -emit-llvm %s -o - | FileCheck %s --check-prefix=IR
// RUN: %clang_metered -O2 -fPIC -S %s -o - | FileCheck %s --check-prefix=%arch

extern int table[64];

// IR: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
// IR: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64

// IR-LABEL: define {{.*}}@_Z5totali(
// IR:         [[FUEL:%.*]] = load i64, ptr @__thread_local_fuel_used
// IR-NEXT:    [[FUEL_SUM:%.*]] = add i64 [[FUEL]], %{{.*}}
// IR-NEXT:    store i64 [[FUEL_SUM]], ptr @__thread_local_fuel_used
// IR-NEXT:    [[SIG:%.*]] = load i64, ptr @__thread_local_runtime_signature
// IR-NEXT:    [[SIG_MIX:%.*]] = xor i64 [[SIG]], %{{.*}}
// IR-NEXT:    store i64 [[SIG_MIX]], ptr @__thread_local_runtime_signature
// IR-NEXT:    tail call void @__commit_tls()
// IR-NEXT:    ret i32
int total(int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += table[i & 63] / 3;
  return sum;
}

// aarch64-LABEL: _Z5totali:
// aarch64:         adrp {{x[0-9]+}}, :gottprel:__thread_local_fuel_used
// aarch64:         mrs {{x[0-9]+}}, TPIDR_EL0
// aarch64-NOT:     tlsdesc
// aarch64-NOT:     __tls_get_addr
// aarch64:         bl __commit_tls
// aarch64-NOT:     tlsdesc
// aarch64-NOT:     __tls_get_addr

// x86_64-LABEL: _Z5totali:
// x86_64:         __thread_local_fuel_used@GOTTPOFF
// x86_64-NOT:     __tls_get_addr
// x86_64:         __commit_tls
// x86_64-NOT:     __tls_get_addr
