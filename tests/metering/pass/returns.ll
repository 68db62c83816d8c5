; Commits: one call of __commit_tls as the last action before every return,
; before a tail call that stands in for the return, none on the paths that
; unwind and none in a function that never returns.
;
; RUN: %opt -passes=zel-metering -S %s | FileCheck %s

source_filename = "metering/returns.cpp"

declare i32 @g(i32)
declare void @release(ptr)
declare void @stop() noreturn
declare i32 @__gxx_personality_v0(...)

; Cost 0 throughout: no updates, yet a commit.
; CHECK-LABEL: define i32 @passes_on(
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %x
define i32 @passes_on(i32 %x) {
  ret i32 %x
}

; CHECK-LABEL: define i32 @two_returns(
; CHECK:       small:
; CHECK:         store i64 %{{.*}}, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 0
; CHECK:       large:
; CHECK:         store i64 %{{.*}}, ptr @__thread_local_runtime_signature
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %doubled
define i32 @two_returns(i32 %x) {
  %is_small = icmp ult i32 %x, 10
  br i1 %is_small, label %small, label %large
small:
  ret i32 0
large:
  %doubled = mul i32 %x, 2
  ret i32 %doubled
}

; A call whose result is returned and that may become a jump.
; CHECK-LABEL: define i32 @tail_call(
; CHECK:         tail call void @__commit_tls()
; CHECK-NEXT:    %result = tail call i32 @g(i32 %x)
; CHECK-NEXT:    ret i32 %result
define i32 @tail_call(i32 %x) {
  %result = tail call i32 @g(i32 %x)
  ret i32 %result
}

; CHECK-LABEL: define i32 @must_tail_call(
; CHECK:         tail call void @__commit_tls()
; CHECK-NEXT:    %result = musttail call i32 @g(i32 %x)
; CHECK-NEXT:    ret i32 %result
define i32 @must_tail_call(i32 %x) {
  %result = musttail call i32 @g(i32 %x)
  ret i32 %result
}

; CHECK-LABEL: define void @void_tail_call(
; CHECK:         tail call void @__commit_tls()
; CHECK-NEXT:    tail call void @release(ptr %p)
; CHECK-NEXT:    ret void
define void @void_tail_call(ptr %p) {
  tail call void @release(ptr %p)
  ret void
}

; Calls that are not in tail position of the return: the commit follows them.
; CHECK-LABEL: define i32 @result_dropped(
; CHECK:         %ignored = tail call i32 @g(i32 %x)
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 0
define i32 @result_dropped(i32 %x) {
  %ignored = tail call i32 @g(i32 %x)
  ret i32 0
}

; CHECK-LABEL: define i32 @ordinary_call(
; CHECK:         %result = call i32 @g(i32 %x)
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %result
define i32 @ordinary_call(i32 %x) {
  %result = call i32 @g(i32 %x)
  ret i32 %result
}

; The clean-up blocks are charged like any other, and what they charged
; reaches the accumulators before the failure leaves the function, but the
; path that unwinds ends in resume without a commit.
; CHECK-LABEL: define i32 @unwinds(
; CHECK-NOT:     __commit_tls
; CHECK:       done:
; CHECK-NEXT:    tail call void @__commit_tls()
; CHECK-NEXT:    ret i32 %result
; CHECK:       cleanup:
; CHECK-NEXT:    %pad = landingpad
; CHECK-NEXT:      cleanup
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 5
; CHECK-NOT:     __commit_tls
; CHECK:       rethrow:
; CHECK-NEXT:    store i32 0, ptr %p
; CHECK-NEXT:    load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT:    add i64 %{{.*}}, 2
; CHECK-NOT:     __commit_tls
; CHECK:         resume
; CHECK-NEXT:  {{^}}}
define i32 @unwinds(i32 %x, ptr %p) personality ptr @__gxx_personality_v0 {
  %result = invoke i32 @g(i32 %x) to label %done unwind label %cleanup
done:
  ret i32 %result
cleanup:
  %pad = landingpad { ptr, i32 } cleanup
  call void @release(ptr %p)
  br label %rethrow
rethrow:
  store i32 0, ptr %p
  resume { ptr, i32 } %pad
}

; Charged, never returns: no commit.
; CHECK-LABEL: define void @never_returns(
; CHECK:         add i64 %{{.*}}, 5
; CHECK-NOT:     __commit_tls
; CHECK:         unreachable
; CHECK-NEXT:  {{^}}}
define void @never_returns() {
  call void @stop()
  unreachable
}
