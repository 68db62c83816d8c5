; Charges moved up: a block that always follows its immediate dominator,
; with no call and no back edge between, charges there, added to the
; dominator's own charge. The constants are XORs of block_constant(
; function_key("metering/placement.cpp", NAME), ORDINAL) (block_constant.h).
;
; RUN: %opt -passes=zel-metering -metering-immediate-constants -S %s | FileCheck %s

source_filename = "metering/placement.cpp"

declare i32 @g(i32)

; entry (0): icmp 1; then (1), else (2): store 2; join (3): load 2. The join
; charges with the entry: 3 and k0 ^ k3, and each side adds its own.
; CHECK-LABEL: define i32 @diamond(
; CHECK:       join:
; CHECK-DAG:     phi i64 [ -1579904994760628369, %then ], [ -8838748993038278793, %else ]
; CHECK-DAG:     phi i64 [ 5, %then ], [ 5, %else ]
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

; A call on one way: the join keeps its charge, load 2 and k3.
; CHECK-LABEL: define i32 @diamond_with_call(
; CHECK:       join:
; CHECK:         add i64 %{{.*}}, 2
; CHECK-NEXT:    xor i64 %{{.*}}, 4955550455441977247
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

; %last follows %step (the only way out of the loop), but %step may go
; round the loop first: a back edge lies between them, and %last keeps its
; own charge (store 2 + icmp 1, k4). %step (add and icmp 2, k2) always
; follows %head, which charges for it.
; CHECK-LABEL: define void @around(
; CHECK:       head:
; CHECK:         add i64 %{{.*}}, 2
; CHECK-NEXT:    xor i64 %{{.*}}, 2941987658624137913
; CHECK:       last:
; CHECK-NEXT:    add i64 %{{.*}}, 3
; CHECK-NEXT:    xor i64 %{{.*}}, 1790762339273859822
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
