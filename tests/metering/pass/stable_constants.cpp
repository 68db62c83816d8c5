// Two builds of the same source in different checkouts give the same block
// constants: they hash the file name relative to the source root. The two
// paths to the return mix k0 ^ k1 and k0 ^ k2, the constants of the blocks
// block_constant(function_key("src/stable.cpp", "_Z6scaledii"), ORDINAL).
//
// RUN: rm -rf %t && mkdir -p %t/one/src %t/elsewhere/two/src
// RUN: cp %s %t/one/src/stable.cpp && cp %s %t/elsewhere/two/src/stable.cpp
// RUN: %clang_metered -O2 -S -emit-llvm -mllvm -metering-immediate-constants \
// RUN:   -mllvm -metering-source-root=%t/one/ %t/one/src/stable.cpp -o - \
// RUN:   | grep -v -e ModuleID -e source_filename > %t/one.ll
// RUN: %clang_metered -O2 -S -emit-llvm -mllvm -metering-immediate-constants \
// RUN:   -mllvm -metering-source-root=%t/elsewhere/two/ \
// RUN:   %t/elsewhere/two/src/stable.cpp -o - | grep -v -e ModuleID -e source_filename > %t/two.ll
// RUN: diff %t/one.ll %t/two.ll
// RUN: FileCheck %s < %t/one.ll

// CHECK-LABEL: define {{.*}}@_Z6scaledii(
// CHECK:         phi i64 [ -324176584961161087, %{{.*}} ], [ -2643228334570539910, %{{.*}} ]
int scaled(int x, int y) { return y > 0 ? x / y : x * 7 - y; }
