/*
 * Holds clauses in two flat arrays, the literals and the views that point into them, and keeps
 * those pointers right whenever the literal array is replaced. Additions make room first, through
 * grow_literals, which rebases the existing views; only then are literals written and views
 * recorded. closed_literals_ marks where the last closed clause ends, so literals added one by one
 * stay open until end_clause. A copy must rebase its views, while a move hands over both blocks.
 */
#include "challenges/satisfiability/clause_list.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace zel_challenges::satisfiability {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

// An exact multiple stays as it is; 2 MiB + 1 byte becomes 4 MiB.
std::size_t rounded_to_huge_pages(std::size_t bytes) {
  return (bytes + huge_page - 1) / huge_page * huge_page;
}

} // namespace

// Through the global operator new, so that a host that counts its memory
// (zel-run) counts these arrays too.
template <class T> void* LargeArrayAllocator<T>::allocate_array(std::size_t bytes) {
  if (bytes < huge_page) return ::operator new(bytes);
  // Huge pages for the whole ones only: the tail would fill a huge page of
  // its own, mostly unused.
  void* array = ::operator new (rounded_to_huge_pages(bytes), std::align_val_t{huge_page});
  // For 5 MiB the block is 6 MiB and the advice covers the first 4 MiB. The result is ignored
  // because the array is usable either way.
  madvise(array, bytes / huge_page * huge_page, MADV_HUGEPAGE); // advice only
  return array;
}

// The size must be the one given to allocate_array: it alone tells which form of operator new was
// used, and memory from the aligned form must go back through the aligned delete.
template <class T> void LargeArrayAllocator<T>::release_array(void* array, std::size_t bytes) {
  if (bytes < huge_page)
    ::operator delete(array);
  else
    ::operator delete (array, std::align_val_t{huge_page});
}

// The member templates are defined here and not in the header, so another element type needs its
// own line to link.
template struct LargeArrayAllocator<std::int32_t>;
template struct LargeArrayAllocator<zel_clause>;

ClauseList::ClauseList(std::initializer_list<std::initializer_list<std::int32_t>> clauses) {
  std::size_t literals = 0;
  for (const auto& clause : clauses)
    literals += clause.size();
  // Counting first gives each array its final size at once, so no view is rebased while the list
  // fills.
  reserve(clauses.size(), literals);
  for (const auto& clause : clauses)
    push_back(clause);
}

ClauseList::ClauseList(const std::vector<std::vector<std::int32_t>>& clauses) {
  std::size_t literals = 0;
  for (const auto& clause : clauses)
    literals += clause.size();
  reserve(clauses.size(), literals);
  for (const auto& clause : clauses)
    push_back(Clause(clause));
}

ClauseList::ClauseList(const ClauseList& other)
    : literals_(other.literals_), views_(other.views_), closed_literals_(other.closed_literals_) {
  // The copied views still point into the other list's literals, so the offsets are taken from its
  // base.
  point_views_into(other.literals_.data());
}

ClauseList& ClauseList::operator=(const ClauseList& other) {
  // Copying before touching this list leaves it unchanged if an allocation throws, and makes
  // self-assignment work.
  ClauseList copy(other);
  return *this = std::move(copy);
}

ClauseList::ClauseList(ClauseList&& other) noexcept
    : literals_(std::move(other.literals_)), views_(std::move(other.views_)),
      closed_literals_(std::exchange(other.closed_literals_, 0)) {
  other.literals_.clear();
  other.views_.clear();
}

ClauseList& ClauseList::operator=(ClauseList&& other) noexcept {
  literals_ = std::move(other.literals_);
  views_ = std::move(other.views_);
  closed_literals_ = std::exchange(other.closed_literals_, 0);
  other.literals_.clear();
  other.views_.clear();
  return *this;
}

void ClauseList::reserve(std::size_t clauses, std::size_t literals) {
  views_.reserve(clauses);
  if (literals > literals_.capacity()) grow_literals(literals);
}

// The views point into the literal array: when it moves, they are set to the
// same offsets in the new one (computed while the old one is still held).
void ClauseList::grow_literals(std::size_t capacity) {
  std::vector<std::int32_t, LargeArrayAllocator<std::int32_t>> grown;
  grown.reserve(capacity);
  grown.assign(literals_.begin(), literals_.end());
  std::swap(grown, literals_);
  point_views_into(grown.data());
}

void ClauseList::point_views_into(const std::int32_t* old_literals) {
  // A view 6 literals into the old array ends up 6 literals into the current one.
  for (zel_clause& view : views_)
    view.literals = literals_.data() + (view.literals - old_literals);
}

void ClauseList::push_back(Clause clause) {
  const std::size_t needed = literals_.size() + clause.size();
  // With capacity 8, size 7 and a clause of 3, needed is 10 and the array grows to 16. The insert
  // below then never reallocates, which would leave the views dangling.
  if (needed > literals_.capacity()) grow_literals(std::max(needed, 2 * literals_.capacity()));
  literals_.insert(literals_.end(), clause.begin(), clause.end());
  end_clause();
}

void ClauseList::add_literal(std::int32_t literal) {
  // The floor of 16 gets an empty list started, since doubling a capacity of 0 stays 0.
  if (literals_.size() == literals_.capacity())
    grow_literals(std::max<std::size_t>(16, 2 * literals_.capacity()));
  literals_.push_back(literal);
}

void ClauseList::end_clause() {
  // With 6 literals closed and 9 held, the view starts at offset 6 and has length 3. With nothing
  // added since the last call, it is an empty clause.
  views_.push_back({literals_.data() + closed_literals_, literals_.size() - closed_literals_});
  closed_literals_ = literals_.size();
}

std::span<std::int32_t> ClauseList::append_clauses(std::size_t count, std::size_t length) {
  const std::size_t first_literal = literals_.size();
  const std::size_t first_view = views_.size();
  // Must come before the pointers below are taken: after it neither resize moves its array.
  reserve(first_view + count, first_literal + count * length);
  literals_.resize(first_literal + count * length);
  views_.resize(first_view + count);
  const std::int32_t* literals = literals_.data() + first_literal;
  zel_clause* views = views_.data() + first_view;
  for (std::size_t c = 0; c < count; ++c)
    views[c] = {literals + c * length, length};
  closed_literals_ = literals_.size();
  return {literals_.data() + first_literal, count * length};
}

bool ClauseList::operator==(const ClauseList& other) const {
  // Compares contents, since the views of equal lists hold different pointers. Clause boundaries
  // count, so {1, 2}, {3} differs from {1}, {2, 3}; open literals do not.
  return std::equal(begin(), end(), other.begin(), other.end(),
                    [](Clause a, Clause b) { return std::ranges::equal(a, b); });
}

} // namespace zel_challenges::satisfiability
