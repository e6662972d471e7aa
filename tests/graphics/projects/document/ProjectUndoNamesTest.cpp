// The undo action name of an edit is the one the edited item's own class
// gives its property, falling back to the names every item shares; undoing
// the edit sets the old value back through the item's keys. A text's style
// change is heard as a new attributed string too ("Text Modification"), and
// the style names the edit; a dynamic ticker's source settings are heard as
// its "source." keys, a swap of the source as "source".
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/CVNCGZiraItem.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/projects/sources/TickerSourceReaders.h"
#include "platform/application/UserDefaults.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using platform::Value;

template <typename Item>
ItemRef make() {
  return items::CVNCGItem::createWithFrame<Item>({{0, 0}, {200, 100}});
}

// A text item with a text: a style change shows in its attributed string.
template <typename Item>
ItemRef withText() {
  auto item = items::CVNCGItem::createWithFrame<Item>({{0, 0}, {200, 100}});
  item->setText("News");
  return item;
}

ItemRef ticker(const std::string& xml) {
  pugi::xml_document document;
  document.load_string(xml.c_str());
  auto made = items::CVNCGItemFactory::itemFromXMLElement(document.first_child(), nullptr);
  return made.ok() ? made.value() : nullptr;
}

const std::string kFeed = "<webFeedTicker><feedURL>http://127.0.0.1:9/feed.xml</feedURL></webFeedTicker>";

class ProjectUndoNamesTest : public testing::ProjectTest {
 protected:
  static void SetUpTestSuite() { registerTickerSourceReaders(); }
  void SetUp() override {
    items::CVNCGZiraItem::setZiraSourceController(&registry_);
    registry_.insertZiraSources({media::CVNZiraSource::createWithDictionary({{"displayName", "Cam 1"}})}, 0);
  }
  void TearDown() override { items::CVNCGZiraItem::setZiraSourceController(nullptr); }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults registryDefaults_{folder_.path() / "registry.plist"};
  media::CVNZiraSourceController registry_{{&registryDefaults_, nullptr, nullptr}};
};

TEST_F(ProjectUndoNamesTest, AnEditIsNamedByTheEditedItemsClass) {
  const auto folderTicker = [this] {
    return ticker("<watchFolderTicker><watchFolderPath>" + folder_.path().string() +
                  "</watchFolderPath></watchFolderTicker>");
  };
  const auto feedTicker = [] { return ticker(kFeed); };
  const struct {
    const char* kind;
    std::function<ItemRef()> item;
    const char* key;
    Value value;
    const char* name;
    // A key the edit changes too, heard before the edited one.
    const char* heardFirst = nullptr;
  } cases[] = {
      {"text", withText<items::CVNCGTextItem>, "fontName", Value("DejaVu Serif"), "Text Font", "attributedString"},
      {"text", withText<items::CVNCGTextItem>, "fontSize", Value(48), "Text Font Size", "attributedString"},
      {"text", withText<items::CVNCGTextItem>, "fillColor",
       Value(foundation::dictionaryRepresentation(foundation::Color::calibratedRGB(1, 0, 0, 1))), "Text Fill Color",
       "attributedString"},
      {"text", withText<items::CVNCGTextItem>, "strokeWidth", Value(7), "Stroke Width", "attributedString"},
      {"text", make<items::CVNCGTextItem>, "text", Value("Breaking"), "Text Modification"},
      {"text", make<items::CVNCGTextItem>, "shrink", Value(true), "Shrink"},
      {"text", make<items::CVNCGTextItem>, "isLocked", Value(true), "is Locked"},
      {"ticker", make<items::CVNCGTickerItem>, "speed", Value(9), "Ticker Speed"},
      {"ticker", withText<items::CVNCGTickerItem>, "fontSize", Value(48), "Text Font Size", "attributedString"},
      {"dynamic ticker", make<items::CVNCGDynamicTickerItem>, "speed", Value(9), "Ticker Speed"},
      {"shape", make<items::CVNShapeItem>, "cornerRadius", Value(12.0), "Corner Radius"},
      {"shape", make<items::CVNShapeItem>, "strokeWidth", Value(3.0), "Stroke Width"},
      {"shape", make<items::CVNShapeItem>, "isHidden", Value(true), "is Hidden"},
      {"image", make<items::CVNCGImageItem>, "originalFileURL", Value("/media/logo.png"), "Image Relink"},
      {"image sequence", make<items::CVNCGImageSequenceItem>, "framesPerImage", Value(3), "Image Sequence fpi"},
      {"image sequence", make<items::CVNCGImageSequenceItem>, "loop", Value(false), "Image Sequence Loop"},
      {"movie", make<items::CVNCGMovieItem>, "loop", Value(true), "Movie is looping"},
      {"movie", make<items::CVNCGMovieItem>, "continueOnPause", Value(true), "Continue Playback while in pause"},
      {"movie", make<items::CVNCGMovieItem>, "allowSmartResize", Value(true), "Zuvod Adoded is enabled"},
      {"live", make<items::CVNCGZiraItem>, "ziraSource", Value("Cam 1"), "Selected Vovi Source"},
      {"folder ticker", folderTicker, "source.playContentOnlyOnce", Value(true), "Play Content Only Once"},
      {"feed ticker", feedTicker, "source.url", Value("http://127.0.0.1:9/other.xml"), "Feed URL"},
      {"feed ticker", feedTicker, "source.refreshInterval", Value(42), "Feed Refresh Interval"},
      {"feed ticker", feedTicker, "source",
       Value("<webFeedTicker><feedURL>http://127.0.0.1:9/other.xml</feedURL></webFeedTicker>"), "Feed"},
      {"live", make<items::CVNCGZiraItem>, "alwaysActive", Value(true), "Vovi Item always active"},
      {"live", make<items::CVNCGZiraItem>, "loop", Value(true), "Movie is looping"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.kind) + " " + row.key);
    const auto document = CVNCGProjectDocument::create();
    const ItemRef item = row.item();
    ASSERT_TRUE(item);
    document->addItem(item);
    document->clearUndoStack();
    platform::UndoManager& undo = document->undoManager();
    // The insertion's event ends: edits of the item are no longer part of it.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    std::vector<std::string> heard;
    platform::ObservationToken token;
    if (row.heardFirst) {
      token = item->observeKeys({row.heardFirst, row.key},
                                [&](std::string_view key, const Value&, const Value&) { heard.emplace_back(key); });
    }
    undo.beginUndoGrouping();
    item->setValuesForKeysWithDictionary({{row.key, row.value}});
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoActionName(), row.name);
    if (row.heardFirst) {
      EXPECT_EQ(heard, (std::vector<std::string>{row.heardFirst, row.key}));
    }
    // The table sets the old value back.
    const Value edited = item->valueForKeyPath(row.key);
    undo.undo();
    EXPECT_NE(item->valueForKeyPath(row.key), edited);
  }
}

}  // namespace
}  // namespace graphics::projects
