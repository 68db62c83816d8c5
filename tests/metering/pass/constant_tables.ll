; Signature constants are read from a table of the function's own, never
; built in the code: the flush before the call loads the entry's constant
; k0, and the exit of the counted loop loads one of two neighbouring
; entries by the parity of the completed iterations: k1 (the loop body's
; constant, charged once more by the iteration that leaves) after an even
; number, k1 ^ k1 = 0 after an odd one. The values are the immediates that
; -metering-immediate-constants leaves in the code instead. The loads
; start from one copy of the table's address made at the entry, on every
; target.
;
; RUN: %opt -passes=zel-metering -metering-loop-forms=resolved -S %s | FileCheck %s
; RUN: %opt -passes=zel-metering -metering-loop-forms=resolved -mtriple=aarch64-linux-gnu -S %s \
; RUN:   | FileCheck %s
; RUN: %opt -passes=zel-metering -metering-immediate-constants -metering-loop-forms=resolved \
; RUN:   -S %s | FileCheck %s --check-prefix=IMMEDIATE

source_filename = "metering/tables.cpp"

declare i32 @g(i32)

; CHECK: @call_then_loop.metering.constants = private unnamed_addr constant [3 x i64] [i64 1782461125056620064, i64 0, i64 -3878742860704378327], align 8
; CHECK-LABEL: define i32 @call_then_loop(
; CHECK-NEXT:  entry:
; CHECK-NEXT:    [[BASE:%.*]] = call ptr asm "", "=r,0"(ptr @call_then_loop.metering.constants)
; CHECK:         [[K0_AT:%.*]] = getelementptr inbounds i64, ptr [[BASE]], i64 2
; CHECK-NEXT:    [[K0:%.*]] = load i64, ptr [[K0_AT]], align 8, !invariant.load
; CHECK-NEXT:    xor i64 %{{.*}}, [[K0]]
; CHECK:         %x = call i32 @g(i32 %n)
; CHECK:       body.done_crit_edge:
; CHECK:         [[ODD:%.*]] = zext i1 %{{.*}} to i64
; CHECK-NEXT:    [[SLOT:%.*]] = add i64 0, [[ODD]]
; CHECK-NEXT:    [[ADDRESS:%.*]] = getelementptr inbounds i64, ptr [[BASE]], i64 [[SLOT]]
; CHECK-NEXT:    [[EXIT:%.*]] = load i64, ptr [[ADDRESS]], align 8, !invariant.load
; CHECK:       done:
; CHECK-NEXT:    phi i64 [ 0, %entry ], [ [[EXIT]], %body.done_crit_edge ]
; CHECK-NOT:     xor i64 %{{.*}}, {{-?[0-9]+$}}
; CHECK:         ret i32 %x

; IMMEDIATE-NOT: metering.constants
; IMMEDIATE:     xor i64 %{{.*}}, -3878742860704378327
; IMMEDIATE:     select i1 %{{.*}}, i64 0, i64 1782461125056620064
define i32 @call_then_loop(i32 %n, ptr %p) {
entry:
  %x = call i32 @g(i32 %n)
  %small = icmp slt i32 %x, 1
  br i1 %small, label %done, label %body
body:
  %i = phi i32 [ 0, %entry ], [ %i.next, %body ]
  %i.next = add i32 %i, 1
  store i32 %i, ptr %p
  %more = icmp slt i32 %i.next, %x
  br i1 %more, label %body, label %done
done:
  ret i32 %x
}
