; What the pass leaves alone, and what it fixes up around the code it meters.
;
; Scheduled twice, the pass meters the module once.
; RUN: %opt -passes=zel-metering -S %s | FileCheck %s
; RUN: %opt -passes=zel-metering,zel-metering -S %s | FileCheck %s

source_filename = "metering/exempt.cpp"

; A declaration of the default (general-dynamic) model, as a C++ extern
; __thread would give, is moved to initial-exec.
; CHECK: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64
@__thread_local_runtime_signature = external thread_local global i64
@counter = global i32 0

declare void @__check_fuel(i64)
declare i32 @g(i32)

; The runtime's own functions neither charge nor commit.
; CHECK-LABEL: define void @__commit_tls(
; CHECK-NEXT:    %pending = load i64, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    call void @__check_fuel(i64 %pending)
; CHECK-NEXT:    ret void
define void @__commit_tls() {
  %pending = load i64, ptr @__thread_local_runtime_signature
  call void @__check_fuel(i64 %pending)
  ret void
}

; Compiler-made code: outlined fragments, static constructor glue.
; CHECK-LABEL: define internal void @outlined_ir_func_0(
; CHECK-NEXT:    store i32 1, ptr @counter
; CHECK-NEXT:    ret void
define internal void @outlined_ir_func_0() {
  store i32 1, ptr @counter
  ret void
}

; CHECK-LABEL: define internal void @__cxx_global_var_init(
; CHECK-NEXT:    store i32 2, ptr @counter
; CHECK-NEXT:    ret void
define internal void @__cxx_global_var_init() {
  store i32 2, ptr @counter
  ret void
}

; CHECK-LABEL: define internal void @_GLOBAL__sub_I_exempt.cpp(
; CHECK-NEXT:    call void @__cxx_global_var_init()
; CHECK-NEXT:    ret void
define internal void @_GLOBAL__sub_I_exempt.cpp() {
  call void @__cxx_global_var_init()
  ret void
}

; A body that is never emitted.
; CHECK-LABEL: define available_externally i32 @elsewhere(
; CHECK-NEXT:    %y = add i32 %x, 1
; CHECK-NEXT:    ret i32 %y
define available_externally i32 @elsewhere(i32 %x) {
  %y = add i32 %x, 1
  ret i32 %y
}

; A metered function writes memory and may end the process: the claims to
; the contrary go, on the function and on the calls of it; others stay.
; CHECK:       define i32 @pure(i32 %x) #[[PURE:[0-9]+]]
; CHECK-COUNT-1: add i64 %{{.*}}, 1
; CHECK-NOT:     add i64
; CHECK:         ret i32 %y
define i32 @pure(i32 %x) nounwind willreturn nosync nofree memory(none) {
  %y = add i32 %x, 1
  ret i32 %y
}

; CHECK-LABEL: define i32 @caller(
; CHECK:         call i32 @pure(i32 %x) #[[PURE]]
define i32 @caller(i32 %x) {
  %y = call i32 @pure(i32 %x) willreturn nosync nofree memory(none) nounwind
  ret i32 %y
}

; CHECK: attributes #[[PURE]] = { nounwind }
; CHECK: !{i32 7, !"zel.metered", i32 1}
