; Per-block updates: the cost follows the documented weights, the constant
; is the one derived from the source name, the function name and the block's
; ordinal, and a block of cost 0 is left alone.
;
; The constants below are block_constant(function_key("metering/sample.cpp",
; NAME), ORDINAL), worked out from the definitions in block_constant.h.
;
; RUN: %opt -passes=zel-metering -S %s | FileCheck %s

source_filename = "metering/sample.cpp"

declare i32 @g(i32)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.assume(i1)

; CHECK: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
; CHECK: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64

define i32 @weights(i32 %x, ptr %p, ptr %q) {
; icmp 1 = 1
; CHECK-LABEL: define i32 @weights(
; CHECK-NEXT:  entry:
; CHECK-NEXT:    [[FUEL:%.*]] = load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[SUM:%.*]] = add i64 [[FUEL]], 1
; CHECK-NEXT:    store i64 [[SUM]], ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[SIG:%.*]] = load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    [[MIX:%.*]] = xor i64 [[SIG]], -612316004715458115
; CHECK-NEXT:    store i64 [[MIX]], ptr @__thread_local_runtime_signature
; CHECK-NEXT:    %negative = icmp slt i32 %x, 0
entry:
  %negative = icmp slt i32 %x, 0
  br i1 %negative, label %divide, label %memory

; sdiv 4 + urem 4 + call 5 = 13
; CHECK:       divide:
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 13
; CHECK-NEXT:    store i64
; CHECK-NEXT:    load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    xor i64 %{{.*}}, -8313272805558047306
; CHECK-NEXT:    store i64
; CHECK-NEXT:    %quotient = sdiv
divide:
  %quotient = sdiv i32 %x, 3
  %rest = urem i32 %quotient, 5
  %called = call i32 @g(i32 %rest)
  br label %join

; atomicrmw 4 + memcpy 5 + zext 1 + store 2; ptrtoint, freeze, assume 0 = 12
; CHECK:       memory:
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 12
; CHECK-NEXT:    store i64
; CHECK-NEXT:    load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    xor i64 %{{.*}}, 5797391562625411803
; CHECK-NEXT:    store i64
; CHECK-NEXT:    %old = atomicrmw
memory:
  %old = atomicrmw add ptr %p, i32 1 monotonic
  call void @llvm.memcpy.p0.p0.i64(ptr %p, ptr %q, i64 16, i1 false)
  %wide = zext i32 %old to i64
  %address = ptrtoint ptr %q to i64
  %frozen = freeze i64 %wide
  call void @llvm.assume(i1 true)
  store i64 %address, ptr %q
  br label %join

; phi and ret only: cost 0, no updates, only the commit.
; CHECK:       join:
; CHECK-NEXT:    %value = phi i32
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %value
join:
  %value = phi i32 [ %called, %divide ], [ %old, %memory ]
  ret i32 %value
}

; The updates go after the static allocas that open the entry block.
; load 2 + store 2 = 4
define void @frame(i32 %x) {
; CHECK-LABEL: define void @frame(
; CHECK-NEXT:    %slot = alloca i32
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 4
; CHECK:         xor i64 %{{.*}}, 5390865770769178041
; CHECK-NEXT:    store i64
; CHECK-NEXT:    store i32 %x, ptr %slot
  %slot = alloca i32
  store i32 %x, ptr %slot
  %back = load volatile i32, ptr %slot
  ret void
}

; A loop body charges on every iteration: its block carries the update.
; CHECK-LABEL: define void @loop(
; CHECK:       body:
; CHECK-NEXT:    %i = phi i32
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 2
; CHECK:       done:
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret void
define void @loop(i32 %n) {
entry:
  br label %body
body:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %n
  br i1 %more, label %body, label %done
done:
  ret void
}

; Inline assembly is not a call: it weighs 1, like one instruction.
; CHECK-LABEL: define void @barrier(
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 1
define void @barrier() {
  call void asm sideeffect "", ""()
  ret void
}
