// The undo action name of an edit is the one the edited item's own class
// gives its property, falling back to the names every item shares; undoing
// the edit sets the old value back through the item's keys.
#include <gtest/gtest.h>

#include <functional>

#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/CVNCGZiraItem.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using platform::Value;

template <typename Item>
ItemRef make() {
  return items::CVNCGItem::createWithFrame<Item>({{0, 0}, {200, 100}});
}

class ProjectUndoNamesTest : public testing::ProjectTest {};

TEST_F(ProjectUndoNamesTest, AnEditIsNamedByTheEditedItemsClass) {
  const struct {
    const char* kind;
    std::function<ItemRef()> item;
    const char* key;
    Value value;
    const char* name;
  } cases[] = {
      {"text", make<items::CVNCGTextItem>, "fontName", Value("DejaVu Serif"), "Text Font"},
      {"text", make<items::CVNCGTextItem>, "fontSize", Value(48), "Text Font Size"},
      {"text", make<items::CVNCGTextItem>, "shrink", Value(true), "Shrink"},
      {"text", make<items::CVNCGTextItem>, "isLocked", Value(true), "is Locked"},
      {"ticker", make<items::CVNCGTickerItem>, "speed", Value(9), "Ticker Speed"},
      {"ticker", make<items::CVNCGTickerItem>, "fontSize", Value(48), "Text Font Size"},
      {"dynamic ticker", make<items::CVNCGDynamicTickerItem>, "speed", Value(9), "Ticker Speed"},
      {"shape", make<items::CVNShapeItem>, "cornerRadius", Value(12.0), "Corner Radius"},
      {"shape", make<items::CVNShapeItem>, "strokeWidth", Value(3.0), "Stroke Width"},
      {"shape", make<items::CVNShapeItem>, "isHidden", Value(true), "is Hidden"},
      {"image", make<items::CVNCGImageItem>, "originalFileURL", Value("/media/logo.png"), "Image Relink"},
      {"image sequence", make<items::CVNCGImageSequenceItem>, "framesPerImage", Value(3), "Image Sequence fpi"},
      {"image sequence", make<items::CVNCGImageSequenceItem>, "loop", Value(false), "Image Sequence Loop"},
      {"movie", make<items::CVNCGMovieItem>, "loop", Value(true), "Movie is looping"},
      {"movie", make<items::CVNCGMovieItem>, "continueOnPause", Value(true), "Continue Playback while in pause"},
      {"live", make<items::CVNCGZiraItem>, "alwaysActive", Value(true), "Vovi Item always active"},
      {"live", make<items::CVNCGZiraItem>, "loop", Value(true), "Movie is looping"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.kind) + " " + row.key);
    const auto document = CVNCGProjectDocument::create();
    const ItemRef item = row.item();
    document->addItem(item);
    document->clearUndoStack();
    platform::UndoManager& undo = document->undoManager();
    // The insertion's event ends: edits of the item are no longer part of it.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    item->setValuesForKeysWithDictionary({{row.key, row.value}});
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoActionName(), row.name);
    // The table sets the old value back.
    const Value edited = item->valueForKey(row.key);
    undo.undo();
    EXPECT_NE(item->valueForKey(row.key), edited);
  }
}

}  // namespace
}  // namespace graphics::projects
