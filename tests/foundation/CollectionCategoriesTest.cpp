/*
 * Checks array helpers, an enumerator over part of an index set, a boxed pair of numbers and
 * observation by key path. The enumerator carries a position: nextIndex moves it forward until the
 * range is exhausted, reset puts it back, and lookup by position works regardless of it.
 * Observation follows a life cycle of adding, notifying and removing, with the registration count
 * checked along the way. Each test builds its own objects, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <utility>
#include <vector>

#include "foundation/categories/ArrayCategory.h"
#include "foundation/categories/KeyPathObserving.h"
#include "foundation/categories/NSIndexSetEnumerator.h"
#include "foundation/media/PreviewBufferValue.h"

namespace foundation {
namespace {

using platform::Value;

TEST(CollectionCategoriesTest, ArrayHelpers) {
  const platform::Array values{Value(1), Value("a"), Value(1), Value(2)};
  EXPECT_EQ(reversedArray(values), (platform::Array{Value(2), Value(1), Value("a"), Value(1)}));
  // Removal drops all equal elements, here both the first and the third.
  EXPECT_EQ(arrayByRemovingObject(values, Value(1)), (platform::Array{Value("a"), Value(2)}));
  EXPECT_EQ(firstObject(values), Value(1));
  EXPECT_EQ(firstObject(platform::Array{}), std::nullopt);
  EXPECT_EQ(myMutableArrayWithObject(Value("x"), 3), (platform::Array{Value("x"), Value("x"), Value("x")}));
  EXPECT_TRUE(myMutableArrayWithObject(Value("x"), 0).empty());
  // A negative count gives an empty array instead of turning into a huge unsigned size.
  EXPECT_TRUE(myMutableArrayWithObject(Value("x"), -3).empty());
}

// Collects what is left from the current position and leaves the enumerator exhausted, so a second
// drain needs reset first.
std::vector<std::uint32_t> drain(NSIndexSetEnumerator& enumerator) {
  std::vector<std::uint32_t> out;
  // There is no step expression because nextIndex, in the condition, both advances and fills in
  // index.
  for (std::uint32_t index = 0; enumerator.nextIndex(index);) out.push_back(index);
  return out;
}

TEST(CollectionCategoriesTest, IndexSetEnumeratorWalksTheIndexesInRange) {
  struct Case {
    NSIndexSetEnumerator::IndexSet set;
    // The range is half open: location 3 with length 5 covers 3 to 7, which leaves only 5 of {2,
    // 5, 9}. In the last case location + length would wrap to 0xFFFFFFFF, below the location, so
    // an end computed that way would select nothing.
    std::uint64_t location, length;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {{2, 5, 9}, 3, 5, {5}},
      {{2, 5, 9}, 0, 100, {2, 5, 9}},
      {{2, 5, 9}, 9, 1, {9}},
      {{2, 5, 9}, 6, 0, {}},
      {{}, 0, 10, {}},
      {{0x1'0000'0007, UINT64_MAX}, 0x1'0000'0000, UINT64_MAX, {7, 0xFFFFFFFF}},  // low 32 bits; no wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + "+" + std::to_string(c.length));
    auto enumerator = NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet(c.set, c.location, c.length);
    EXPECT_EQ(enumerator.count(), c.expected.size());
    EXPECT_EQ(drain(enumerator), c.expected);
  }
}

TEST(CollectionCategoriesTest, IndexSetEnumeratorPositionsAndReset) {
  auto empty = NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet({});
  // The 42 is a marker: a failed nextIndex must leave the caller's variable untouched.
  std::uint32_t index = 42;
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_FALSE(empty.nextIndex(index));
  EXPECT_EQ(index, 42u);
  EXPECT_EQ(empty.indexAtIndex(0), NSIndexSetEnumerator::kNoIndex);

  auto enumerator = NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet({4, 8});
  EXPECT_EQ(drain(enumerator), (std::vector<std::uint32_t>{4, 8}));
  EXPECT_FALSE(enumerator.nextIndex(index));  // stays exhausted
  // Lookup by position still works after the enumerator has run out.
  EXPECT_EQ(enumerator.indexAtIndex(1), 8u);
  EXPECT_EQ(enumerator.indexAtIndex(2), NSIndexSetEnumerator::kNoIndex);
  enumerator.reset();
  EXPECT_EQ(drain(enumerator), (std::vector<std::uint32_t>{4, 8}));
}

// The boxed pair comes back whole, and only from its own box.
TEST(CollectionCategoriesTest, PreviewBufferValueUnboxesOnlyItsOwnBox) {
  // Both numbers use the full 32 bits and differ, so a narrower box or swapped halves would change
  // the result.
  const foundation::PreviewBuffer largest{0xFFFFFFFFu, 0x80000001u};
  EXPECT_EQ(foundation::previewBuffer(foundation::valueWithPreviewBuffer(largest)), largest);
  // A plain pair of the same shape is a different type from the box, so it is refused.
  EXPECT_EQ(foundation::previewBuffer(std::any(std::pair<unsigned, unsigned>(1, 2))), std::nullopt);
  EXPECT_EQ(foundation::previewBuffer(std::any()), std::nullopt);
}

TEST(CollectionCategoriesTest, KeyPathObservingAddsAndRemovesPerKeyPathInOrder) {
  platform::ObservableObject object;
  std::vector<std::string> seen;
  // Declared after object and seen, so it is destroyed before the object it observes and the
  // vector its callback writes to.
  KeyPathObserving observing;
  // A key path listed twice is registered twice, so one change of "name" calls the observer two
  // times.
  observing.addObserver(object, {"name", "rate", "name"},
                        [&](std::string_view keyPath, const Value&, const Value& now) {
                          seen.push_back(std::string(keyPath) + "=" + now.stringOr("?"));
                        });
  EXPECT_EQ(observing.registrationCount(), 3u);
  object.didChangeValueForKey("name", Value("a"), Value("b"));
  object.didChangeValueForKey("rate", Value("25"), Value("50"));
  EXPECT_EQ(seen, (std::vector<std::string>{"name=b", "name=b", "rate=50"}));

  // Removing a key path once drops both of its registrations, taking the count from 3 to 1.
  observing.removeObserver({"name"});
  EXPECT_EQ(observing.registrationCount(), 1u);
  seen.clear();
  object.didChangeValueForKey("name", Value("b"), Value("c"));
  object.didChangeValueForKey("rate", Value("50"), Value("30"));
  EXPECT_EQ(seen, (std::vector<std::string>{"rate=30"}));

  observing.removeAll();
  EXPECT_FALSE(object.hasObserversForKey("rate"));
}

}  // namespace
}  // namespace foundation
