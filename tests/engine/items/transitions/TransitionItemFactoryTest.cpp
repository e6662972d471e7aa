// The queue player's transition factory: which item each transition
// dictionary gives, its duration and mix points, and what it refuses.
#include <gtest/gtest.h>

#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNMovieTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "engine/items/transitions/TransitionItemFactory.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/engine/items/ScriptedSession.h"
#include "tests/common/TemporaryDirectory.h"

namespace engine::items {
namespace {

using platform::Dictionary;
using platform::Value;

Dictionary with(Dictionary dictionary, const Dictionary& extra) {
  for (const auto& [key, value] : extra) dictionary[key] = value;
  return dictionary;
}

Dictionary without(Dictionary dictionary, const char* key) {
  dictionary.erase(key);
  return dictionary;
}

// The base the other dictionaries are built from at start-up. Constants in one source file are
// initialised from top to bottom, so this one has to stay above kShader and kAlphaMovie, and
// kAlphaMovie above kMaskAtCut.
const Dictionary kLayer{{"uniqueID", Value("CrossFade")},  {"displayName", Value("Cross Fade")},
                        {"transitionType", Value("layer")}, {"duration", Value(2.0)},
                        {"itemAEndOffset", Value(1.5)},     {"itemBStartOffset", Value(0.5)}};
const Dictionary kShader = with(kLayer, {{"uniqueID", Value("WipeSingleBox_topLeft")},
                                         {"transitionType", Value("shader")},
                                         {"duration", Value(0.8)},
                                         {"itemAEndOffset", Value(0.6)},
                                         {"itemBStartOffset", Value(0.2)},
                                         {"ShaderAnimationType", Value("WipeSingleBox")},
                                         {"ShaderAnimationOption", Value("topCenter")}});
const Dictionary kAlphaMovie = with(kLayer, {{"uniqueID", Value("Burst")},
                                             {"displayName", Value("Burst")},
                                             {"transitionType", Value("alphaMovie")},
                                             {"duration", Value(1.2)},
                                             {"itemAEndOffset", Value(0.3)},
                                             {"itemBStartOffset", Value(0.9)},
                                             {"TransitionFilePath", Value("/media/transitions/burst.mov")},
                                             {"ShouldPremultiplyByAlpha", Value(true)}});
// A cut on frame 12, at 25 frames a second of output.
const Dictionary kMaskAtCut = with(without(without(kAlphaMovie, "itemAEndOffset"), "itemBStartOffset"),
                                   {{"transitionType", Value("maskingMovie")},
                                    {"CutFrameNumber", Value(12)},
                                    {"ShouldPremultiplyByAlpha", Value(false)}});

// None stands both for no item and for an item of a class that kindOf does not know.
enum class Kind { None, Layer, Shader, AlphaMovie, MaskingMovie };

// Goes by the item's runtime class, not by anything in its dictionary. The two movie kinds share
// one class, so isMask() has to tell them apart.
Kind kindOf(const CVNQueuePlayerItem* item) {
  if (!item) return Kind::None;
  if (dynamic_cast<const CVNLayerTransitionQueuePlayerItem*>(item)) return Kind::Layer;
  if (dynamic_cast<const CVNShaderTransitionQueuePlayerItem*>(item)) return Kind::Shader;
  const auto* movie = dynamic_cast<const CVNMovieTransitionQueuePlayerItem*>(item);
  if (!movie) return Kind::None;
  return movie->isMask() ? Kind::MaskingMovie : Kind::AlphaMovie;
}

// The times are in seconds. The defaults let a row that expects no item stop after its kind.
struct FactoryCase {
  const char* what;
  Dictionary dictionary;
  Kind kind;
  double duration = 0;
  double aEnd = 0;
  double bStart = 0;
  bool premultiplies = false;
};

// Members are built in the order they are declared, and that order matters here: the folder before
// the defaults file inside it, and the log level before the log capture that is given those
// defaults.
class TransitionItemFactoryTest : public ::testing::Test {
 protected:
  // Calls the factory on the delegate's queue and brings the item back to the test's thread. The
  // mode, pixel format and delegate passed here are the ones the tests later read back from the
  // item.
  std::shared_ptr<CVNQueuePlayerItem> make(const Dictionary& dictionary) {
    std::shared_ptr<CVNQueuePlayerItem> item;
    // The lambda captures the local item by reference, so the call must have finished before make
    // returns.
    delegate_.runOnQueue([&] {
      item = transitionFromDictionary(dictionary, {nullptr, mode_, k2vuy, {}, &delegate_},
                                      item_fakes::scriptedFactory({}, &session_));
    });
    return item;
  }

  static constexpr std::uint32_t k2vuy = platform::media::kPixelFormat422YpCbCr8;
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  // The comma expression stores the level and then yields true. The bool exists to give that call
  // its place between defaults_ and log_.
  bool levelSet_ = (defaults_.setObject(Value(3), "technicalLogLevel"), true);
  testing_support::CapturedTechnicalLog log_{defaults_};
  item_fakes::RecordingItemDelegate delegate_;
  CVNQueuePlayerItem::DisplayModeRef mode_ = item_fakes::displayMode(1920, 1080);
  // Filled through the pointer given to scriptedFactory. A test can check it to see that a movie
  // item did ask for a session.
  std::shared_ptr<item_fakes::ScriptedSession> session_;
};

// With a cut frame, both mix points become frame / 25: frame 12 gives 0.48 s, and frame 5 gives
// 0.2 s in place of the offsets 0.3 and 0.9. The layer row has the same cut frame 5 and still
// keeps 1.5 and 0.5.
TEST_F(TransitionItemFactoryTest, GivesTheItemOfEachTypeTimedAndMixedByItsTransition) {
  const FactoryCase cases[] = {
      {"layer", kLayer, Kind::Layer, 2.0, 1.5, 0.5},
      {"shader, its duration over the item's 1.0 s", kShader, Kind::Shader, 0.8, 0.6, 0.2},
      {"alpha movie", kAlphaMovie, Kind::AlphaMovie, 1.2, 0.3, 0.9, true},
      {"masking movie cut on a frame", kMaskAtCut, Kind::MaskingMovie, 1.2, 0.48, 0.48},
      {"the cut frame wins over the offsets", with(kAlphaMovie, {{"CutFrameNumber", Value(5)}}), Kind::AlphaMovie, 1.2,
       0.2, 0.2, true},
      {"a layer's cut frame is not read", with(kLayer, {{"CutFrameNumber", Value(5)}}), Kind::Layer, 2.0, 1.5, 0.5},
      {"unknown type", with(kLayer, {{"transitionType", Value("wipe")}}), Kind::None},
      {"type not a string", with(kLayer, {{"transitionType", Value(3)}}), Kind::None},
      {"no type", without(kLayer, "transitionType"), Kind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto item = make(c.dictionary);
    // A wrong kind ends the whole test, not just this row, because the checks below would then be
    // asked of the wrong item.
    ASSERT_EQ(kindOf(item.get()), c.kind);
    // The rows that expect None end here, as there is no item to question.
    if (!item) continue;
    EXPECT_TRUE(item->isTransition());
    EXPECT_EQ(item->delegate(), &delegate_);
    EXPECT_EQ(item->outputDisplayMode(), mode_);
    EXPECT_DOUBLE_EQ(item->playbackDuration(), c.duration);
    EXPECT_TRUE(item->hasPreviousItemMixPoint());
    EXPECT_TRUE(item->hasNextItemMixPoint());
    // The previous item's mix point comes from itemAEndOffset and the next item's from
    // itemBStartOffset, so swapping them would show: the layer row expects 1.5 and then 0.5.
    EXPECT_DOUBLE_EQ(item->previousItemMixPointFromInPoint(), c.aEnd);
    EXPECT_DOUBLE_EQ(item->nextItemMixPointFromInPoint(), c.bStart);
    EXPECT_EQ(item->shouldPremultiplyByAlpha(), c.premultiplies);
  }
}

TEST_F(TransitionItemFactoryTest, MovieItemPlaysTheTransitionFileWhateverSettingsItIsGiven) {
  // The cast gives null both for a missing item and for one of another class, so the assertion
  // below covers the two.
  const auto item = std::dynamic_pointer_cast<CVNMovieTransitionQueuePlayerItem>(make(kAlphaMovie));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(session_, nullptr);
  EXPECT_EQ(item->transitionType(), TransitionType::AlphaMovie);
  EXPECT_EQ(item->URL()->path(), "/media/transitions/burst.mov");
  EXPECT_EQ(item->displayName(), "Burst");
  EXPECT_EQ(item->outputBufferFormat(), k2vuy);
  // A missing key counts as false, so the item has to put this entry in its dictionary itself.
  EXPECT_TRUE(boolForKey(item->itemDictionary(), "itemAllowSmartResize").value_or(false));

  // The player's own settings (end behaviour, another file) do not reach the movie.
  const auto second = CVNMovieTransitionQueuePlayerItem::create(item->transition(), item_fakes::scriptedFactory({}, &session_));
  // This item is made without the factory, so the test sets the delegate and mode that make would
  // have passed, before any settings are applied.
  second->setDelegate(&delegate_);
  second->setOutputDisplayMode(mode_);
  delegate_.runOnQueue([&] {
    second->applySettingsFromDictionary({{"itemEndBehaviour", Value(2)}, {"itemURL", Value("/media/other.mov")}});
  });
  // The value 2 passed above is dropped, and the line for itemDictionary() shows that it is not
  // kept there either.
  EXPECT_EQ(second->endBehaviour(), 0);
  EXPECT_EQ(second->URL()->path(), "/media/transitions/burst.mov");
  EXPECT_FALSE(second->itemDictionary().contains("itemEndBehaviour"));
}

// Each dictionary lacks one key that its own type needs: the shader its animation type, the movie
// its premultiply flag.
TEST_F(TransitionItemFactoryTest, ATransitionThatCannotBeReadIsLoggedAndGivesNoItem) {
  EXPECT_EQ(make(without(kShader, "ShaderAnimationType")), nullptr);
  EXPECT_EQ(make(without(kAlphaMovie, "ShouldPremultiplyByAlpha")), nullptr);
  // The count is exact: one refused dictionary leaves one line, and that line names the missing
  // key.
  EXPECT_EQ(log_.linesWith("ShaderAnimationType"), 1u);
  EXPECT_EQ(log_.linesWith("ShouldPremultiplyByAlpha"), 1u);
}

}  // namespace
}  // namespace engine::items
