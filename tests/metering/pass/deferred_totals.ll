; Counted loops whose exits only add their progress to a total of the
; function's, which the flushes it reaches resolve into fuel and signature:
; n * C, and K when n is odd, where n is the total over the step of the
; loop's induction variable.
;
; RUN: %opt -passes=zel-metering -metering-immediate-constants -metering-loop-forms=deferred \
; RUN:   -S %s | FileCheck %s
; RUN: %opt -passes=zel-metering -metering-explain-loops -disable-output %s 2>&1 \
; RUN:   | FileCheck %s --check-prefix=MODEL

source_filename = "metering/deferred.cpp"

declare void @g()

; The exit from the latch reads the advanced pointer, n + 1 steps of 4
; bytes, so nothing else is charged there; the total lives in the frame. The
; call resolves it (the loop's spine costs 7), the return after it has
; nothing left to resolve.
; CHECK-LABEL: define void @walk(
; CHECK:       entry:
; CHECK-NEXT:    %total.pending = alloca i64
; CHECK-NEXT:    store i64 0, ptr %total.pending
; CHECK:       loop.done_crit_edge:
; CHECK-NEXT:    %[[NEXT:.*]] = freeze ptr %next
; CHECK-NEXT:    %[[X:.*]] = ptrtoint ptr %[[NEXT]] to i64
; CHECK-NEXT:    %[[START:.*]] = ptrtoint ptr %a to i64
; CHECK-NEXT:    %[[T:.*]] = load i64, ptr %total.pending
; CHECK-NEXT:    %[[SUM:.*]] = add i64 %[[T]], %[[X]]
; CHECK-NEXT:    %[[PROGRESS:.*]] = sub i64 %[[SUM]], %[[START]]
; CHECK-NEXT:    store i64 %[[PROGRESS]], ptr %total.pending
; CHECK:       done:
; CHECK-NEXT:    %[[TOTAL:.*]] = load i64, ptr %total.pending
; CHECK-NEXT:    %[[N:.*]] = ashr i64 %[[TOTAL]], 2
; CHECK-NEXT:    %[[FUEL:.*]] = mul i64 %[[N]], 7
; CHECK-NEXT:    %[[ODD:.*]] = trunc i64 %[[N]] to i1
; CHECK-NEXT:    select i1 %[[ODD]], i64 {{-?[0-9]+}}, i64 0
; CHECK:         store i64 0, ptr %total.pending
; CHECK:         call void @g()
; CHECK-NOT:     %total.pending
; CHECK:         ret void
define void @walk(ptr %a, ptr %end) {
entry:
  %empty = icmp eq ptr %a, %end
  br i1 %empty, label %done, label %loop
loop:
  %p = phi ptr [ %a, %entry ], [ %next, %loop ]
  %v = load i32, ptr %p
  %w = add i32 %v, 1
  store i32 %w, ptr %p
  %next = getelementptr inbounds i32, ptr %p, i64 1
  %more = icmp ne ptr %next, %end
  br i1 %more, label %loop, label %done
done:
  call void @g()
  ret void
}

; The cost model: a loop that runs in every round of an outer loop, whose
; total only the return resolves, defers, and with registers to spare (few
; values live across the rounds) keeps the total in one; the same loop with
; a call after it in every round resolves its count at its exit.
; MODEL: metering loop often at block 2 {{.*}}: deferred, in a register
; MODEL: metering loop between_calls at block 2 {{.*}}: resolved
define void @often(ptr %a, ptr %end, i32 %rounds) {
entry:
  br label %round
round:
  %r = phi i32 [ 0, %entry ], [ %r.next, %round.end ]
  br label %loop
loop:
  %p = phi ptr [ %a, %round ], [ %next, %loop ]
  %v = load i32, ptr %p
  %w = add i32 %v, 1
  store i32 %w, ptr %p
  %next = getelementptr inbounds i32, ptr %p, i64 1
  %more = icmp ne ptr %next, %end
  br i1 %more, label %loop, label %round.end
round.end:
  %r.next = add i32 %r, 1
  %again = icmp slt i32 %r.next, %rounds
  br i1 %again, label %round, label %done
done:
  ret void
}

define void @between_calls(ptr %a, ptr %end, i32 %rounds) {
entry:
  br label %round
round:
  %r = phi i32 [ 0, %entry ], [ %r.next, %round.end ]
  br label %loop
loop:
  %p = phi ptr [ %a, %round ], [ %next, %loop ]
  %v = load i32, ptr %p
  %w = add i32 %v, 1
  store i32 %w, ptr %p
  %next = getelementptr inbounds i32, ptr %p, i64 1
  %more = icmp ne ptr %next, %end
  br i1 %more, label %loop, label %round.end
round.end:
  call void @g()
  %r.next = add i32 %r, 1
  %again = icmp slt i32 %r.next, %rounds
  br i1 %again, label %round, label %done
done:
  ret void
}
