; Block charges: the cost follows the documented weights, the constant is the
; one derived from the source name, the function name and the block's
; ordinal, and a block of cost 0 charges nothing.
;
; A function keeps its running sums in registers and adds them to the
; thread's accumulators before each call and return, so what a flush adds is
; the sum of the costs, and the XOR of the constants, of the blocks run since
; the previous flush. The constants below are XORs of
; block_constant(function_key("metering/sample.cpp", NAME), ORDINAL), worked
; out from the definitions in block_constant.h.
;
; RUN: %opt -passes=zel-metering -metering-immediate-constants -metering-loop-forms=resolved -S %s \
; RUN:   | FileCheck %s

source_filename = "metering/sample.cpp"

declare i32 @g(i32)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.assume(i1)

; CHECK: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
; CHECK: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64

; Block costs: entry (ordinal 0): icmp 1 = 1;
; divide (1): sdiv 4 + urem 4 + call 5 = 13;
; memory (2): atomicrmw 4 + memcpy 5 + zext 1 + store 2 = 12, where ptrtoint,
; freeze and assume weigh 0; join (3): phi and ret, 0.
define i32 @weights(i32 %x, ptr %p, ptr %q) {
; CHECK-LABEL: define i32 @weights(
; CHECK-NEXT:  entry:
; CHECK-NEXT:    %negative = icmp slt i32 %x, 0
; CHECK-NEXT:    br i1 %negative
entry:
  %negative = icmp slt i32 %x, 0
  br i1 %negative, label %divide, label %memory

; Before the call: entry 1 + divide 13, k0 ^ k1.
; CHECK:       divide:
; CHECK-NEXT:    %quotient = sdiv
; CHECK-NEXT:    %rest = urem
; CHECK-NEXT:    [[FUEL:%.*]] = load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[FUEL_SUM:%.*]] = add i64 [[FUEL]], 14
; CHECK-NEXT:    store i64 [[FUEL_SUM]], ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[SIG:%.*]] = load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    [[SIG_MIX:%.*]] = xor i64 [[SIG]], 8872601144294784011
; CHECK-NEXT:    store i64 [[SIG_MIX]], ptr @__thread_local_runtime_signature
; CHECK-NEXT:    %called = call i32 @g(i32 %rest)
divide:
  %quotient = sdiv i32 %x, 3
  %rest = urem i32 %quotient, 5
  %called = call i32 @g(i32 %rest)
  br label %join

; Intrinsics run no module code: no flush here.
; CHECK:       memory:
; CHECK-NOT:     @__thread_local
; CHECK:       join:
memory:
  %old = atomicrmw add ptr %p, i32 1 monotonic
  call void @llvm.memcpy.p0.p0.i64(ptr %p, ptr %q, i64 16, i1 false)
  %wide = zext i32 %old to i64
  %address = ptrtoint ptr %q to i64
  %frozen = freeze i64 %wide
  call void @llvm.assume(i1 true)
  store i64 %address, ptr %q
  br label %join

; Before the return: nothing after divide's flush; entry 1 + memory 12 and
; k0 ^ k2 after memory.
; CHECK-DAG:     [[SIG_PENDING:%.*]] = phi i64 [ 0, %divide ], [ -6344193913988547738, %memory ]
; CHECK-DAG:     [[FUEL_PENDING:%.*]] = phi i64 [ 0, %divide ], [ 13, %memory ]
; CHECK:         [[FUEL:%.*]] = load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[FUEL_SUM:%.*]] = add i64 [[FUEL]], [[FUEL_PENDING]]
; CHECK-NEXT:    store i64 [[FUEL_SUM]], ptr @__thread_local_fuel_used
; CHECK-NEXT:    [[SIG:%.*]] = load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    [[SIG_MIX:%.*]] = xor i64 [[SIG]], [[SIG_PENDING]]
; CHECK-NEXT:    store i64 [[SIG_MIX]], ptr @__thread_local_runtime_signature
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %value
join:
  %value = phi i32 [ %called, %divide ], [ %old, %memory ]
  ret i32 %value
}

; A loop without calls counts its iterations, and its exit charges what
; the blocks that run in every iteration charged: here the body, cost 2 and
; constant k1, once per completed iteration; the parity of the count is bit
; ctz(2) = 1 of count * 2. The last iteration's charge is no part of the
; exit: the exit edge is in the spanning tree, so the potential of the exit
; block holds it, and the flush takes it back (2 and k1 again).
; CHECK-LABEL: define void @loop(
; CHECK:       body:
; CHECK-NEXT:    [[COMPLETED:%.*]] = phi i64 [ [[NEXT:%.*]], %body ], [ 0, %entry ]
; CHECK-NOT:     @__thread_local
; CHECK:         [[NEXT]] = add i64 [[COMPLETED]], 1
; CHECK-NEXT:    br i1 %more, label %body, label %done
; CHECK:       done:
; CHECK-NEXT:    [[SPINE_FUEL:%.*]] = mul i64 [[COMPLETED]], 2
; CHECK-NEXT:    [[HALF:%.*]] = lshr i64 [[SPINE_FUEL]], 1
; CHECK-NEXT:    [[ODD:%.*]] = trunc i64 [[HALF]] to i1
; CHECK-NEXT:    [[SIG_SUM:%.*]] = select i1 [[ODD]], i64 4347220171733070624, i64 0
; CHECK-NEXT:    [[FUEL_SUM:%.*]] = add i64 2, [[SPINE_FUEL]]
; CHECK-NEXT:    [[SIG_ALL:%.*]] = xor i64 4347220171733070624, [[SIG_SUM]]
; CHECK-NEXT:    [[FUEL:%.*]] = load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 [[FUEL]], [[FUEL_SUM]]
; CHECK:         xor i64 %{{.*}}, [[SIG_ALL]]
; CHECK:         tail call void @__commit_tls()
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

; A loop with a call charges block by block, in the running sums.
; CHECK-LABEL: define void @loop_with_call(
; CHECK:       body:
; CHECK-NOT:     %iterations
; CHECK:         add i64 %{{.*}}, 7
; CHECK:         call i32 @g(i32 %i)
define void @loop_with_call(i32 %n) {
entry:
  br label %body
body:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %r = call i32 @g(i32 %i)
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %n
  br i1 %more, label %body, label %done
done:
  ret void
}

; Next to an irreducible cycle (x and s, entered at both) the loop keeps its
; per-block charges.
; CHECK-LABEL: define void @beside_irreducible(
; CHECK:       body:
; CHECK-NOT:     %iterations
; CHECK:         add i64 %{{.*}}, 2
; CHECK-NOT:     %iterations
; CHECK:       {{^}}}
define void @beside_irreducible(i32 %n, i1 %a, i1 %b, ptr %p) {
entry:
  br label %body
body:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %n
  br i1 %more, label %body, label %fork
fork:
  br i1 %a, label %x, label %s
x:
  store i32 1, ptr %p
  br label %s
s:
  store i32 2, ptr %p
  br i1 %b, label %x, label %done
done:
  ret void
}

; Two calls in one block: the block's cost 2 * 5 + store 2 = 12 is flushed
; before the first; before the second there is nothing to add.
; CHECK-LABEL: define void @two_calls(
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 12
; CHECK-NEXT:    store
; CHECK-NEXT:    load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    xor i64 %{{.*}}, 7363855494866862779
; CHECK-NEXT:    store
; CHECK-NEXT:    call i32 @g(i32 1)
; CHECK-NEXT:    store i32 %first, ptr %p
; CHECK-NEXT:    call i32 @g(i32 2)
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret void
define void @two_calls(ptr %p) {
  %first = call i32 @g(i32 1)
  store i32 %first, ptr %p
  %second = call i32 @g(i32 2)
  ret void
}

; Inline assembly is not a call: it weighs 1, like one instruction, and
; needs no flush.
; CHECK-LABEL: define void @barrier(
; CHECK-NEXT:    call void asm sideeffect "", ""()
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 1
; CHECK-NEXT:    store
; CHECK-NEXT:    load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    xor i64 %{{.*}}, 5224684839813304698
define void @barrier() {
  call void asm sideeffect "", ""()
  ret void
}

; The host's allocator runs no code of the module, so its calls need no
; flush: the block's 2 * 5 + store 2 = 12 is flushed once, before the
; return.
; CHECK-LABEL: define void @host_allocator(
; CHECK-NEXT:    %block = call ptr @zel_host_allocate(i64 16, i64 8)
; CHECK-NEXT:    store ptr %block, ptr %p
; CHECK-NEXT:    call void @zel_host_release(ptr %block, i64 16, i64 8)
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 12
declare ptr @zel_host_allocate(i64, i64)
declare void @zel_host_release(ptr, i64, i64)
define void @host_allocator(ptr %p) {
  %block = call ptr @zel_host_allocate(i64 16, i64 8)
  store ptr %block, ptr %p
  call void @zel_host_release(ptr %block, i64 16, i64 8)
  ret void
}
