/*
 * Checks how transitions are read from dictionaries and XML, copied, written back and turned into
 * animations, with no fixture shared between the tests. The dictionary tests begin with one valid
 * layer dictionary and add or drop keys, so a refusal can be traced to the key that was changed.
 * What is read successfully is then followed through copies and the dictionary form. The remaining
 * tests cover what a transition derives or keeps: offsets scaled with the duration, the animations
 * of both items, the shader catalogue, the offline state of a movie and the thumbnail bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <typeinfo>

#include "engine/transitions/CVNLayerTransition.h"
#include "engine/transitions/CVNMovieTransition.h"
#include "engine/transitions/CVNShaderTransition.h"
#include "platform/media/PixelBuffer.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/stills/StillPictures.h"

namespace engine {
namespace {

using platform::Dictionary;
using platform::Value;

// Holds every key a layer transition needs, so a test can break one thing at a time. Item A ends
// at 1.0, the full duration, and item B starts at 0.0.
Dictionary layerDictionary(const char* uniqueID = "Push") {
  return {{"uniqueID", Value(uniqueID)},  {"displayName", Value("Push")},   {"transitionType", Value("layer")},
          {"duration", Value(1.0)},       {"itemAEndOffset", Value(1.0)}, {"itemBStartOffset", Value(0.0)},
          {"option", Value("topRight")}};
}

// Works on its by-value parameter, so the caller's base dictionary stays intact for the next case.
// Erasing a key that is absent does nothing.
Dictionary without(Dictionary dictionary, std::initializer_list<const char*> keys) {
  for (const char* key : keys) dictionary.erase(key);
  return dictionary;
}

// Entries in extra replace those with the same key, which is how a case swaps a valid value for a
// bad one.
Dictionary with(Dictionary dictionary, const Dictionary& extra) {
  for (const auto& [key, value] : extra) dictionary[key] = value;
  return dictionary;
}

// One input with its expected outcome. itemAEndOffset is compared only when the dictionary is
// read, so refused cases leave it at 0.
struct DictionaryCase {
  const char* what;
  Dictionary dictionary;
  std::string error;  // empty: read
  double itemAEndOffset = 0;
};

TEST(TransitionDictionaryTest, ReadsOffsetsAndNamesEveryMissingKey) {
  const Dictionary base = layerDictionary();
  // Several missing keys are named together in one message, while a single missing or bad one gets
  // a message of its own. Frame offsets are divided by the frame rate: 25 frames at 25 fps give
  // 1.0 second, but at 1 fps they give 25 seconds against a duration of 1.0, and the error then
  // names itemAEndOffset rather than the frame key. The cut frame case supplies no offsets and no
  // frame rate, and item A ends at 1.0, the whole duration.
  const DictionaryCase cases[] = {
      {"only a type", {{"transitionType", Value("layer")}},
       "Some required values are missing for keys: uniqueID,displayName,duration,itemAEndOffset,itemBStartOffset"},
      {"no duration", without(base, {"duration"}), "Value for key: duration is missing or invalid"},
      {"unknown type", with(base, {{"transitionType", Value("wipe")}}),
       "Value for key: transitionType is missing or invalid"},
      {"duration of the wrong kind", with(base, {{"duration", Value("1.0")}}),
       "Value for key: duration is missing or invalid"},
      {"frames at 25 fps",
       with(without(base, {"itemAEndOffset"}), {{"itemAEndFrameOffset", Value(25)}, {"movieFrameRate", Value(25)}}),
       "", 1.0},
      {"frames at 1 fps",
       with(without(base, {"itemAEndOffset"}), {{"itemAEndFrameOffset", Value(25)}, {"movieFrameRate", Value(1)}}),
       "Value for key: itemAEndOffset is missing or invalid"},
      {"frames of the wrong kind",
       with(without(base, {"itemAEndOffset"}),
            {{"itemAEndFrameOffset", Value("25")}, {"movieFrameRate", Value(25.0)}}),
       "Value for key: itemAEndFrameOffset is missing or invalid"},
      {"cut frame instead of offsets",
       with(without(base, {"itemAEndOffset", "itemBStartOffset"}), {{"CutFrameNumber", Value(12)}}), "", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so a successful read also proves that it leaves the error empty.
    std::string error;
    auto transition = CVNLayerTransition::initWithDictionary(c.dictionary, &error);
    EXPECT_EQ(error, c.error);
    // A null result must go with an expected error and a transition with none. ASSERT leaves the
    // whole test here, so later cases do not run after a mismatch.
    ASSERT_EQ(transition == nullptr, !c.error.empty());
    if (transition) {
      EXPECT_DOUBLE_EQ(transition->itemAEndOffset(), c.itemAEndOffset);
    }
  }
}

TEST(TransitionDictionaryTest, SubclassesAddTheirRequiredKeys) {
  // The layer keys are all present, so the message can name only what a movie needs in addition.
  Dictionary movie = with(layerDictionary("Burst"), {{"transitionType", Value("alphaMovie")}});
  std::string error;
  EXPECT_FALSE(CVNMovieTransition::initWithDictionary(movie, &error));
  EXPECT_EQ(error, "Some required values are missing for keys: TransitionFileURL,ShouldPremultiplyByAlpha");

  // A layer type is no movie; the path wins over the URL.
  movie = with(movie, {{"TransitionFileURL", Value("file:///url.mov")},
                       {"TransitionFilePath", Value("/path.mov")},
                       {"ShouldPremultiplyByAlpha", Value(true)}});
  // All movie keys are present by now, which leaves the type as the one reason to refuse.
  EXPECT_FALSE(CVNMovieTransition::initWithDictionary(with(movie, {{"transitionType", Value("layer")}}), &error));
  EXPECT_EQ(error, "Value for key: transitionType is missing or invalid");
  auto read = CVNMovieTransition::initWithDictionary(with(movie, {{"transitionType", Value("maskingMovie")}}), &error);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->movieFilePath(), "/path.mov");
  EXPECT_TRUE(read->isMaskingMovie());
  EXPECT_TRUE(read->shouldPremultiplyByAlpha());

  // The animation type is present but names no known animation, and it is reported as missing
  // along with the option, which really is absent.
  Dictionary shader = with(layerDictionary("Wipe"), {{"transitionType", Value("shader")},
                                                     {"ShaderAnimationType", Value("NoSuchWipe")}});
  EXPECT_FALSE(CVNShaderTransition::initWithDictionary(shader, &error));
  EXPECT_EQ(error, "Some required values are missing for keys: ShaderAnimationType,ShaderAnimationOption");
}

// Copies go through the dictionary form, so whatever it forgets a copy loses.
TEST(TransitionDictionaryTest, CopiesAndRoundTripsKeepEveryClassAndField) {
  testing_support::CapturedDiagnostics diagnostics;  // the catalogue logs its IDs when first made
  auto push = CVNLayerTransition::pushLayerTransition();
  auto movie = CVNMovieTransition::initWithDictionary(
      with(layerDictionary("Burst"), {{"transitionType", Value("maskingMovie")},
                                      {"TransitionFilePath", Value("/movies/burst.mov")},
                                      {"ShouldPremultiplyByAlpha", Value(true)},
                                      {"userTransition", Value(true)},
                                      {"thumbnail", Value(platform::Data{1, 2, 3})}}),
      nullptr);
  auto shader = CVNShaderTransition::availableTransitions().at(5);
  // Held through the base class, so copy() has to find the right class by itself. The typeid check
  // then compares the dynamic types and would catch a copy reduced to the base.
  const std::shared_ptr<CVNTransition> originals[] = {push, CVNLayerTransition::fadeOutFadeInTransition(), movie,
                                                      shader};
  for (const auto& original : originals) {
    SCOPED_TRACE(original->uniqueID().value_or(""));
    auto copy = original->copy();
    ASSERT_TRUE(copy);
    // Comparing shared pointers compares addresses, so this demands a second object and not
    // another handle to the first.
    EXPECT_NE(copy, original);
    EXPECT_EQ(typeid(*copy), typeid(*original));
    EXPECT_EQ(copy->dictionaryRepresentation(), original->dictionaryRepresentation());
  }
  // Equal dictionaries prove nothing about a field that both of them omit, so the type, option and
  // thumbnail are also read directly from the copies.
  auto pushCopy = std::dynamic_pointer_cast<CVNLayerTransition>(push->copy());
  EXPECT_EQ(pushCopy->transitionType(), LayerTransitionType::Push);
  EXPECT_EQ(pushCopy->option(), kAnimationOptionLeft);
  EXPECT_EQ(movie->copy()->thumbnailAsData(), (platform::Data{1, 2, 3}));
  EXPECT_EQ(push->dictionaryRepresentation()["option"], Value("left"));
}

TEST(TransitionXMLTest, WritesAttributesAndReadsDefaults) {
  pugi::xml_document document;
  auto transition = CVNLayerTransition::crossFadeTransition();
  // The control character must vanish from the written attribute, since XML 1.0 cannot hold it.
  // The space after the escape also ends it; a hex digit there would be taken into the escape.
  transition->setName(std::string("Cross\x01 Fade"));
  pugi::xml_node element = transition->XMLElement(document);
  EXPECT_STREQ(element.name(), "transition");
  EXPECT_STREQ(element.attribute("displayName").value(), "Cross Fade");
  EXPECT_STREQ(element.attribute("transitionType").value(), "layer");
  EXPECT_STREQ(element.attribute("duration").value(), "1.000000");
  EXPECT_STREQ(element.attribute("itemAEndOffset").value(), "1.000000");
  EXPECT_STREQ(element.attribute("userTransition").value(), "false");

  // Loading replaces the whole tree, so the element handle from above must not be used after this.
  ASSERT_TRUE(document.load_string(R"(<transition uniqueID="X" transitionType="shader" duration="2.5"
                                      itemBStartOffset="0.25" userTransition="true"/>)"));
  // The element has no itemAEndOffset, so item A ends at the duration, 2.5. The missing
  // displayName leaves the name unset rather than empty, and userTransition="true" is not taken
  // over from the XML.
  auto read = CVNTransition::initWithXMLElement(document.child("transition"));
  EXPECT_EQ(read->uniqueID(), "X");
  EXPECT_EQ(read->type(), TransitionType::Shader);
  EXPECT_DOUBLE_EQ(read->itemAEndOffset(), 2.5);
  EXPECT_DOUBLE_EQ(read->itemBStartOffset(), 0.25);
  EXPECT_FALSE(read->isUserTransition());
  EXPECT_FALSE(read->name());
}

TEST(TransitionTimingTest, ScalesOffsetsWithTheDuration) {
  // Offsets are multiplied by to / from when update is set: 1.0 to 0.5 turns an item A end of 1.0
  // into 0.5. Item B starts at 0.0, which stays 0.0 under every ratio. Without update only the
  // duration changes.
  struct Case {
    double from, to;
    bool update;
    double aEnd, bStart;
  } const cases[] = {
      {1.0, 2.0, true, 2.0, 0.0},
      {1.0, 0.5, true, 0.5, 0.0},
      {1.0, 2.0, false, 1.0, 0.0},
      {0.0, 2.0, true, 1.0, 0.0},  // no ratio from 0: the offsets stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    CVNTransition transition(std::string("T"), std::string("T"), TransitionType::Layer, c.from, 1.0, 0.0);
    transition.setDuration(c.to, c.update);
    EXPECT_DOUBLE_EQ(transition.duration(), c.to);
    EXPECT_DOUBLE_EQ(transition.itemAEndOffset(), c.aEnd);
    EXPECT_DOUBLE_EQ(transition.itemBStartOffset(), c.bStart);
  }
}

TEST(LayerTransitionTest, InvertsOptionsAndBuildsTheAnimationsOfEachType) {
  // The options behave as bit sets in which 1 swaps with 4 and 8 with 32, while 2 and 16 stay. So
  // 9 (1 + 8) becomes 36 (4 + 32), and 17 (16 + 1) becomes 20 (16 + 4). A set holding both halves
  // of a pair, such as 5 or 40, maps to itself. Bit 64 is dropped: 66 (64 + 2) becomes 2.
  const std::pair<int, int> inversions[] = {{1, 4}, {8, 32}, {9, 36}, {17, 20}, {10, 34}, {5, 5}, {40, 40}, {64, 0}, {66, 2}};
  for (auto [option, inverted] : inversions) EXPECT_EQ(CVNLayerTransition::invertedOption(option), inverted) << option;

  // Where both items push, optionB is the inversion of optionA: 8 pairs with 32, and reveal has
  // the same pair the other way round. Cover yields no basic animation for either item.
  struct Case {
    std::shared_ptr<CVNLayerTransition> transition;
    BasicAnimationType typeA, typeB;
    int optionA, optionB;
  } const cases[] = {
      // A cross fade draws B in over A, which stays as it is.
      {CVNLayerTransition::crossFadeTransition(), BasicAnimationType::None, BasicAnimationType::Fade, 0, 0},
      {CVNLayerTransition::pushLayerTransition(), BasicAnimationType::Push, BasicAnimationType::Push, 8, 32},
      {CVNLayerTransition::revealTransition(), BasicAnimationType::Push, BasicAnimationType::Push, 32, 8},
      {CVNLayerTransition::fadeOutFadeInTransition(), BasicAnimationType::Fade, BasicAnimationType::Fade, 0, 0},
      {CVNLayerTransition::coverTransition(), BasicAnimationType::None, BasicAnimationType::None, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transition->uniqueID().value_or(""));
    // Set before the animations are asked for, because they take the duration the transition has
    // at that moment. Even an animation of type None carries it.
    c.transition->setDuration(2.0);
    const AnimationPreset a = c.transition->itemABasicAnimation(), b = c.transition->itemBBasicAnimation();
    EXPECT_EQ(a.type(), c.typeA);
    EXPECT_EQ(b.type(), c.typeB);
    EXPECT_EQ(a.option(), c.optionA);
    EXPECT_EQ(b.option(), c.optionB);
    EXPECT_DOUBLE_EQ(a.duration(), 2.0);
    EXPECT_DOUBLE_EQ(b.duration(), 2.0);
  }
  // This type still offers one choice, 0, rather than an empty list.
  EXPECT_EQ(CVNLayerTransition::availableOptionsForTransitionType(LayerTransitionType::FadeOutFadeIn),
            std::vector<int>{0});
  EXPECT_EQ(CVNLayerTransition::availableOptionsForTransitionType(LayerTransitionType::Cover).size(), 14u);
}

TEST(ShaderTransitionTest, CatalogueHoldsEachTypeWithEachOption) {
  // In place before the first call that logs, because the count near the end of the test relies on
  // what it captured.
  testing_support::CapturedDiagnostics diagnostics;
  const auto& catalogue = CVNShaderTransition::availableTransitions();
  // Stops the test on a wrong size, since the checks below index into the catalogue.
  ASSERT_EQ(catalogue.size(), 37u);
  // A set drops duplicates, so reaching 37 entries again proves that no two transitions share an
  // ID.
  std::set<std::string> uniqueIDs;
  for (const auto& transition : catalogue) uniqueIDs.insert(transition->uniqueID().value_or(""));
  EXPECT_EQ(uniqueIDs.size(), 37u);
  // An ID joins the type and the option with an underscore, and the name spells the option out in
  // words: middleLeft becomes "Middle Left".
  EXPECT_EQ(catalogue.front()->uniqueID(), "WipeCornersInFourBoxes_none");
  EXPECT_EQ(catalogue.front()->name(), "WipeCornersInFourBoxes None");
  EXPECT_EQ(catalogue[4]->uniqueID(), "WipeSingleBox_middleLeft");
  EXPECT_EQ(catalogue[4]->name(), "WipeSingleBox Middle Left");
  EXPECT_EQ(catalogue.back()->uniqueID(), "FadeInFadeOut_none");

  // Unknown input gets an answer instead of a failure: -1 for a name, a placeholder text and no
  // options for a number. Only the unknown transition type is also checked for a diagnostic,
  // logged once.
  EXPECT_EQ(CVNShaderTransition::shaderAnimationTypeFromString("WipeCircle"), 8);
  EXPECT_EQ(CVNShaderTransition::shaderAnimationTypeFromString("Wipe"), -1);
  EXPECT_EQ(CVNShaderTransition::stringFromShaderAnimationType(12), "Missing Name (12)");
  EXPECT_TRUE(CVNShaderTransition::availableOptionsForTransitionType(12).empty());
  EXPECT_EQ(CVNTransition::stringFromTransitionType(7), "unknown");
  EXPECT_EQ(diagnostics.count("Missing implementation for stringFromTransitionType: 7"), 1u);
  // Type names are case-sensitive: "layer" is known, "Layer" is not.
  EXPECT_EQ(CVNTransition::transitionTypeFromString("Layer"), TransitionType::Unknown);
}

TEST(MovieTransitionTest, MissingFileMarksItOffline) {
  testing_support::TemporaryDirectory folder;
  CVNMovieTransition transition;
  transition.checkForMissingClip();  // no URL: nothing changes
  EXPECT_TRUE(transition.online());

  const auto path = folder / "burst.mov";
  // Setting the URL is followed by an explicit check, which is what the expected offline state and
  // warning are read after.
  transition.setURL(media::MediaURL::fileURLWithPath(path));
  transition.checkForMissingClip();
  EXPECT_FALSE(transition.online());
  EXPECT_EQ(transition.warning(), "Transition file does not exist at: '" + path.string() + "'");

  // The temporary stream closes at the end of this statement, so the file exists before the next
  // check. Its content is no real movie: being there is enough to come back online and clear the
  // warning.
  std::ofstream(path) << "movie";
  transition.checkForMissingClip();
  EXPECT_TRUE(transition.online());
  EXPECT_FALSE(transition.warning());
}

TEST(TransitionThumbnailTest, StoresImagesAsJpegThatDecodesBack) {
  std::shared_ptr<platform::media::PixelBuffer> image;
  ASSERT_EQ(platform::media::PixelBuffer::create(16, 8, platform::media::kPixelFormat32RGBA, {}, &image),
            platform::media::kCVReturnSuccess);
  CVNTransition transition;
  std::vector<Value> changes;
  // Records each new value. Storing the image and then reading it back as data and as a picture
  // must add up to one notification.
  auto token = transition.observeKey("thumbnail", [&](const Value&, const Value& now) { changes.push_back(now); });
  transition.setCGImageRef(image);
  auto data = transition.thumbnailAsData();
  ASSERT_TRUE(data);
  ASSERT_GT(data->size(), 2u);
  // 0xFF 0xD8 is the marker that opens every JPEG stream. The compression is lossy, so the decoded
  // picture is compared by size and not by pixels.
  EXPECT_EQ((*data)[0], 0xFF);
  EXPECT_EQ((*data)[1], 0xD8);
  ASSERT_TRUE(transition.thumbnail());
  EXPECT_EQ(transition.thumbnail()->width(), 16u);
  EXPECT_EQ(changes.size(), 1u);

  transition.setThumbnailFromBase64String("not base64 !");  // refused: nothing changes
  EXPECT_EQ(transition.thumbnailAsData(), data);

  // A damaged lossy frame declaring 2368 × 15256 pixels over 1,292 bytes: kept as given, not shown, refused
  // as its data runs out rather than decoded whole.
  testing_support::TemporaryDirectory directory;
  const auto damaged = directory.path() / "damaged-huge.webp";
  ASSERT_TRUE(testing_support::copyDamagedHugeWebp(damaged));
  CVNTransition refused;
  // At four bytes a pixel the declared size would take 2368 × 15256 × 4 = 144,504,832 bytes. The
  // setter keeps the raw bytes regardless, so the data is still there while no picture can be had
  // from it.
  refused.setThumbnailAsData(testing_support::readFileBytes(damaged));
  EXPECT_EQ(refused.thumbnailAsData()->size(), 1292u);
  EXPECT_FALSE(refused.thumbnail());
}

}  // namespace
}  // namespace engine
