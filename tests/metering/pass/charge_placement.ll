; Charges on the chords of a spanning tree: the running sums carry a
; constant offset per block (its potential), so that the edges of a tree
; that holds the most frequent ones add nothing, the other edges add the
; difference, and every flush sees exactly what the blocks since the last
; one charged. The constants are XORs of block_constant(
; function_key("metering/placement.cpp", NAME), ORDINAL) (block_constant.h).
;
; RUN: %opt -passes=zel-metering -metering-immediate-constants -metering-loop-forms=resolved -S %s \
; RUN:   | FileCheck %s

source_filename = "metering/placement.cpp"

declare i32 @g(i32)

; entry (0): icmp 1; then (1), else (2): store 2; join (3): load 2. Both
; ways charge 5, so the flush adds the immediate; the signature is k0 ^ k1 ^
; k3 one way and k0 ^ k2 ^ k3 the other, joined from constants, with no
; charge in any block.
; CHECK-LABEL: define i32 @diamond(
; CHECK:       then:
; CHECK-NEXT:    store i32 1
; CHECK:       join:
; CHECK-NEXT:    phi i64 [ -1579904994760628369, %then ], [ -8838748993038278793, %else ]
; CHECK-NEXT:    %v = load i32
; CHECK:         add i64 %{{.*}}, 5
define i32 @diamond(i32 %x, ptr %p) {
entry:
  %c = icmp slt i32 %x, 0
  br i1 %c, label %then, label %else
then:
  store i32 1, ptr %p
  br label %join
else:
  store i32 2, ptr %p
  br label %join
join:
  %v = load i32, ptr %p
  ret i32 %v
}

; A call on one way: it flushes entry and then (1 + 5, k0 ^ k1) and the
; sums restart there; the join adds its own 2 after the call, 3 without.
; CHECK-LABEL: define i32 @diamond_with_call(
; CHECK:       then:
; CHECK:         add i64 %{{.*}}, 6
; CHECK:         %r = call i32 @g(
; CHECK:       join:
; CHECK-NEXT:    phi i64
; CHECK-NEXT:    phi i64 [ 2, %then ], [ 5, %else ]
define i32 @diamond_with_call(i32 %x, ptr %p) {
entry:
  %c = icmp slt i32 %x, 0
  br i1 %c, label %then, label %else
then:
  %r = call i32 @g(i32 %x)
  br label %join
else:
  store i32 2, ptr %p
  br label %join
join:
  %v = load i32, ptr %p
  ret i32 %v
}

; Two latches, so no counted loop: each of the two cycles needs a chord.
; %back charges the cycle head -> step -> back (step's 2, k2), %last the
; cycle through it (step's 2 and its own 3, k2 ^ k4); head and step carry
; nothing.
; CHECK-LABEL: define void @around(
; CHECK:       step:
; CHECK-NEXT:    %next = add i32
; CHECK-NEXT:    %again = icmp
; CHECK-NEXT:    br i1
; CHECK:       back:
; CHECK-NEXT:    add i64 %{{.*}}, 2
; CHECK-NEXT:    xor i64 %{{.*}}, 2941987658624137913
; CHECK:       last:
; CHECK-NEXT:    add i64 %{{.*}}, 5
; CHECK-NEXT:    xor i64 %{{.*}}, 3462734765353801815
define void @around(i32 %n, ptr %p) {
entry:
  br label %head
head:
  %i = phi i32 [ 0, %entry ], [ %next, %back ], [ %next, %last ]
  br label %step
step:
  %next = add i32 %i, 1
  %again = icmp ult i32 %next, %n
  br i1 %again, label %back, label %last
back:
  br label %head
last:
  store i32 %next, ptr %p
  %more = icmp ult i32 %next, 100
  br i1 %more, label %head, label %done
done:
  ret void
}

; A counted loop with a rarely taken branch: the spine (head, latch) is
; charged at the exit from the iteration count, and the rare block, off the
; spine, charges itself (store 2, k2); the frequent way round adds nothing.
; CHECK-LABEL: define void @cold_branch(
; CHECK:       head:
; CHECK-NOT:     add i64
; CHECK:       cold:
; CHECK-NEXT:    add i64 %{{.*}}, 2
; CHECK-NEXT:    xor i64 %{{.*}}, 3866100954495877045
; CHECK:       latch:
; CHECK-NOT:     add i64 %fuel
; CHECK:         %iterations.next = add i64 %iterations, 1
define void @cold_branch(i32 %n, ptr %p) {
entry:
  br label %head
head:
  %i = phi i32 [ 0, %entry ], [ %next, %latch ]
  %x = load i32, ptr %p
  %rare = icmp eq i32 %x, %i
  br i1 %rare, label %cold, label %latch, !prof !0
cold:
  store i32 %i, ptr %p
  br label %latch
latch:
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, %n
  br i1 %more, label %head, label %done
done:
  ret void
}

; A counted loop that walks an array has its count already: the exit
; reads it from the address, (at - begin) / 8, and the loop gets no counter
; of its own. head: load 2, add 1, getelementptr 1, icmp 1.
; CHECK-LABEL: define i64 @walk(
; CHECK-NOT:     %iterations = phi
; CHECK:       done:
; CHECK:         sub i64
; CHECK-NEXT:    %iterations = sdiv exact i64 %{{.*}}, 8
; CHECK-NEXT:    mul i64 %iterations, 5
define i64 @walk(ptr %begin, ptr %end) {
entry:
  br label %head
head:
  %at = phi ptr [ %begin, %entry ], [ %next, %head ]
  %sum = phi i64 [ 0, %entry ], [ %added, %head ]
  %value = load i64, ptr %at
  %added = add i64 %sum, %value
  %next = getelementptr inbounds i64, ptr %at, i64 1
  %more = icmp ne ptr %next, %end
  br i1 %more, label %head, label %done
done:
  ret i64 %added
}

!0 = !{!"branch_weights", i32 1, i32 1000}
