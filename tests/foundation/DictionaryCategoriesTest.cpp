/*
 * Pins down what a value of none does when dictionaries are written, read, merged or used as
 * catalogue attributes. The setters change the dictionary they are given, while the getters and
 * the merge answer with a result to compare. Depending on the call, none is ignored, replaced by
 * an empty string or a default for the key, or removes the entry.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/categories/DictionaryCategories.h"
#include "foundation/categories/ManagedObjectNNV.h"
#include "platform/dispatch/Clock.h"

namespace foundation {
namespace {

using platform::Dictionary;
using platform::Value;

TEST(DictionaryCategoriesTest, NoNilSettersNeverStoreNone) {
  Dictionary dictionary{{"kept", Value(1)}};
  // None leaves an existing entry alone, and on the next line creates no new one.
  setNoNillObject(dictionary, "kept", Value());
  setNoNillObject(dictionary, "absent", Value());
  setNoNillObject(dictionary, "set", Value("x"));
  // Unlike the object setter above, this one stores an empty string in place of none.
  setNoNillValue(dictionary, "empty", Value());
  setNoNillValue(dictionary, "kept", Value(2));
  EXPECT_EQ(dictionary, (Dictionary{{"kept", Value(2)}, {"set", Value("x")}, {"empty", Value("")}}));
}

TEST(DictionaryCategoriesTest, NoNilGettersAnswerEmptyStringForNone) {
  const Dictionary dictionary{{"a", Value(1)}, {"none", Value()}};
  EXPECT_EQ(noNillObjectForKey(dictionary, "a"), Value(1));
  EXPECT_EQ(noNillObjectForKey(dictionary, "missing"), Value(""));
  // A key that is present but holds none reads the same as a missing key.
  EXPECT_EQ(noNillObjectForKey(dictionary, "none"), Value(""));
  EXPECT_EQ(noNillValueForKey(dictionary, "missing"), Value(""));
  EXPECT_EQ(noNillObjectForKey(Value(dictionary), "a"), Value(1));
  EXPECT_EQ(noNillValueForKey(Value("not a dictionary"), "a"), Value(""));
}

TEST(DictionaryCategoriesTest, MergeKeepsMasterOnSharedKeys) {
  const Dictionary master{{"a", Value(1)}};
  const Dictionary other{{"a", Value(2)}, {"b", Value(3)}};
  EXPECT_EQ(mergedDictWithMasterDict(master, other), (Dictionary{{"a", Value(1)}, {"b", Value(3)}}));
  EXPECT_EQ(mergedDictWithMasterDict(std::nullopt, other), other);
  EXPECT_EQ(mergedDictWithMasterDict(master, std::nullopt), master);
  // With neither side given the result is absent, not an empty dictionary.
  EXPECT_EQ(mergedDictWithMasterDict(std::nullopt, std::nullopt), std::nullopt);
}

TEST(DictionaryCategoriesTest, CatalogueWritesReplaceNoneByTheKeysDefault) {
  // The clock moves only when told to, so the date computed below equals the one the setter stores
  // later.
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  const auto now = std::chrono::floor<std::chrono::microseconds>(clock.wallNow());

  struct Case {
    const char* key;
    Value stored;  // none: the attribute is removed
  } cases[] = {
      {"clipInfoOnline", Value(false)},
      {"clipInfoHasInPoint", Value(false)},
      {"clipInfoHasOutPoint", Value(false)},
      {"clipInfoDropFrame", Value(false)},
      {"clipInfoLastModificationDate", Value(now)},
      {"eventInfoColor", Value()},
      {"clipInfoName", Value("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting from 7 makes both outcomes visible: a default must overwrite it, and a removal must
    // take the key away.
    Dictionary attributes{{c.key, Value(7)}};
    setNoNillCatalogueValue(attributes, c.key, Value());
    if (c.stored.isNone()) {
      EXPECT_FALSE(attributes.contains(c.key));
    } else {
      EXPECT_EQ(attributes[c.key], c.stored);
    }
    // A value other than none is stored as given, whatever default the key has.
    setNoNillCatalogueValue(attributes, c.key, Value(true));
    EXPECT_EQ(attributes[c.key], Value(true));
  }
}

}  // namespace
}  // namespace foundation
