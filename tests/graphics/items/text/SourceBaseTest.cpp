// The base data source and its entries: times, representations, the entry
// list's copies and the answers of a source that produces nothing.

#include <gtest/gtest.h>

#include "graphics/items/text/CVNCGSource.h"

namespace graphics::items {
namespace {

// Drives a source entry's setters and getters, then a bare source's list and its null answers. The
// tests share no state, as each makes its own objects and needs no device or run loop. The first
// follows times and play flags from the setters into the dictionary and description; the second
// passes a list in and out of the source and then asks it for output.
TEST(SourceBaseTest, ItemsKeepTheirFirstTimes) {
  CVNCGSourceItem item;
  EXPECT_EQ(item.firstStartTime(), -1.0);
  EXPECT_EQ(item.startTime(), -1.0);
  EXPECT_EQ(item.firstEndTime(), -1.0);
  EXPECT_EQ(item.endTime(), -1.0);
  EXPECT_EQ(item.textWidth(), 1.0);
  // The first set fills both values and the second moves the current one alone: 2.0 then 5.0
  // leaves first 2.0, current 5.0. Until then both read -1.0.
  item.setStartTime(2.0);
  item.setStartTime(5.0);
  item.setEndTime(7.0);
  item.setEndTime(9.0);
  EXPECT_EQ(item.firstStartTime(), 2.0);
  EXPECT_EQ(item.startTime(), 5.0);
  EXPECT_EQ(item.firstEndTime(), 7.0);
  EXPECT_EQ(item.endTime(), 9.0);

  item.setTitle("Headline");
  item.setString("Headline: text");
  item.setPlaying(true);
  // The whole dictionary is compared, so an added key fails here; the string and the times are not
  // part of it.
  EXPECT_EQ(item.dictionaryRepresentation(),
            (platform::Dictionary{{"Title", platform::Value("Headline")},
                                  {"Played", platform::Value(false)},
                                  {"Playing", platform::Value(true)}}));
  EXPECT_TRUE(item.description().ends_with(" - Headline: text"));
}

TEST(SourceBaseTest, TheBaseHandsOutCopiesAndProducesNothing) {
  auto source = std::make_shared<CVNCGSource>();
  EXPECT_FALSE(source->contentAvailable());
  auto entry = std::make_shared<CVNCGSourceItem>();
  CVNCGSource::SourceItems items{entry};
  source->setSourceItems(items);
  // Emptying the caller's vector after the call must not empty the source.
  items.clear();
  EXPECT_TRUE(source->contentAvailable());
  CVNCGSource::SourceItems copy = source->sourceItems();
  copy.clear();
  ASSERT_EQ(source->sourceItems().size(), 1u);
  // The list is copied but its entries are shared, hence the same pointer.
  EXPECT_EQ(source->sourceItems()[0], entry);

  std::optional<platform::Error> error;
  EXPECT_EQ(source->nextSourceItem(&error), nullptr);
  // Null without an error means there is nothing to give, not that producing failed.
  EXPECT_FALSE(error);
  EXPECT_EQ(source->errorDescription(), "");
  EXPECT_EQ(source->warningDescription(), "");
  EXPECT_TRUE(source->keysForValuesToObserveForUndo().empty());
  EXPECT_FALSE(source->url());
  EXPECT_FALSE(source->dictionaryRepresentation());
  pugi::xml_document document;
  EXPECT_FALSE(source->XMLElement(document));
  EXPECT_FALSE(document.first_child());
}

}  // namespace
}  // namespace graphics::items
