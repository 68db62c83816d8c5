// The clauses of a challenge, held flat: every literal in one array and, per
// clause, a view of its literals in the form the module reads (zel_clause).
// However many clauses there are, the list is two blocks, and the module's
// clause array is the list's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "zel/module.h"

namespace zel_challenges::satisfiability {

// The allocator of the list's two arrays. From 2 MiB on, an array starts on a
// huge-page boundary and asks to be backed by huge pages, so that a large
// challenge is made with a few hundred page faults instead of tens of
// thousands. Elements are left as they are until written: growing an array
// does not zero it first.
template <class T> struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <class U> LargeArrayAllocator(const LargeArrayAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_array(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { release_array(p, n * sizeof(T)); }
  template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U> bool operator==(const LargeArrayAllocator<U>&) const { return true; }

  static void* allocate_array(std::size_t bytes);
  static void release_array(void* array, std::size_t bytes);
};

class ClauseList {
public:
  using Clause = std::span<const std::int32_t>;

  // Walks the views, giving each clause as a span of its literals.
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Clause;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Clause;

    iterator() = default;
    explicit iterator(const zel_clause* view) : view_(view) {}
    Clause operator*() const { return {view_->literals, view_->num_literals}; }
    Clause operator[](difference_type i) const { return *(*this + i); }
    iterator& operator++() { return ++view_, *this; }
    iterator operator++(int) { return iterator(view_++); }
    iterator& operator--() { return --view_, *this; }
    iterator operator--(int) { return iterator(view_--); }
    iterator& operator+=(difference_type n) { return view_ += n, *this; }
    iterator& operator-=(difference_type n) { return view_ -= n, *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(iterator a, iterator b) { return a.view_ - b.view_; }
    friend auto operator<=>(iterator a, iterator b) = default;

  private:
    const zel_clause* view_ = nullptr;
  };
  using const_iterator = iterator;
  using value_type = Clause;
  using size_type = std::size_t;

  ClauseList() = default;
  ClauseList(std::initializer_list<std::initializer_list<std::int32_t>> clauses);
  ClauseList(const std::vector<std::vector<std::int32_t>>& clauses);
  ClauseList(const ClauseList& other);
  ClauseList& operator=(const ClauseList& other);
  // A move keeps the literal array where it is, and so the views valid; the
  // list moved from is left empty.
  ClauseList(ClauseList&& other) noexcept;
  ClauseList& operator=(ClauseList&& other) noexcept;

  std::size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  Clause operator[](std::size_t i) const { return begin()[static_cast<std::ptrdiff_t>(i)]; }
  iterator begin() const { return iterator(views_.data()); }
  iterator end() const { return iterator(views_.data() + views_.size()); }
  Clause back() const { return *(end() - 1); }

  // The module's clause array: size() views into the literal array.
  const zel_clause* views() const { return views_.data(); }
  std::size_t num_literals() const { return literals_.size(); }

  // Room for this many clauses and literals in all, so that filling the list
  // moves nothing.
  void reserve(std::size_t clauses, std::size_t literals);

  void push_back(Clause clause);
  void push_back(std::initializer_list<std::int32_t> clause) { push_back(Clause(clause)); }

  // A clause made literal by literal, as a reader meets them: the literals
  // added since the last end_clause() are the next clause.
  void add_literal(std::int32_t literal);
  void end_clause();
  std::size_t open_literals() const { return literals_.size() - closed_literals_; }

  // Appends `count` clauses of `length` literals each, all 0, and gives their
  // literals for writing in place.
  std::span<std::int32_t> append_clauses(std::size_t count, std::size_t length);

  bool operator==(const ClauseList& other) const;

private:
  void grow_literals(std::size_t capacity);
  void point_views_into(const std::int32_t* old_literals);

  std::vector<std::int32_t, LargeArrayAllocator<std::int32_t>> literals_;
  std::vector<zel_clause, LargeArrayAllocator<zel_clause>> views_;
  std::size_t closed_literals_ = 0; // literals of the clauses in views_
};

} // namespace zel_challenges::satisfiability
