/*
 * Copies the wanted indexes into a vector once, then serves both the stepping and the positional
 * reads from that copy. The two share no cursor: indexAtIndex leaves the position of nextIndex
 * alone.
 */
#include "foundation/categories/NSIndexSetEnumerator.h"

#include <limits>

namespace foundation {

NSIndexSetEnumerator NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet(const IndexSet& indexes) {
  // Starts empty (length 0) and then copies the whole set. A location and a length could not say
  // "everything": from 0, the largest length ends one short of the largest 64-bit index.
  NSIndexSetEnumerator enumerator(indexes, 0, 0);
  enumerator.copyIndexes(indexes.begin(), indexes.end());
  return enumerator;
}

NSIndexSetEnumerator NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet(const IndexSet& indexes,
                                                                          std::uint64_t location,
                                                                          std::uint64_t length) {
  return NSIndexSetEnumerator(indexes, location, length);
}

NSIndexSetEnumerator::NSIndexSetEnumerator(const IndexSet& indexes, std::uint64_t location, std::uint64_t length) {
  if (length == 0) return;
  // The range's last index, saturated instead of wrapping past the top.
  const std::uint64_t last =
      length - 1 > std::numeric_limits<std::uint64_t>::max() - location ? std::numeric_limits<std::uint64_t>::max()
                                                                         : location + (length - 1);
  // Both ends are inclusive: location 5 and length 3 give last = 7, so the set {3, 5, 7, 9} yields
  // 5 and 7.
  copyIndexes(indexes.lower_bound(location), indexes.upper_bound(last));
}

void NSIndexSetEnumerator::copyIndexes(IndexSet::const_iterator begin, IndexSet::const_iterator end) {
  // Positions are 32-bit and kNoIndex means "none", so the copy stops short of it.
  for (auto it = begin; it != end && indexes_.size() < kNoIndex - 1; ++it) indexes_.push_back(*it);
}

bool NSIndexSetEnumerator::nextIndex(std::uint32_t& index) {
  const std::uint32_t next = position_ + 1;  // wraps from "before the first" to 0
  // Leaves position_ and `index` untouched at the end, so further calls keep returning false until
  // reset().
  if (next >= count()) return false;
  position_ = next;
  index = static_cast<std::uint32_t>(indexes_[next]);
  return true;
}

std::uint32_t NSIndexSetEnumerator::indexAtIndex(std::uint32_t position) const {
  if (position >= count()) return kNoIndex;
  return static_cast<std::uint32_t>(indexes_[position]);
}

}  // namespace foundation
