// Animation presets: vocabulary, setters, XML and REST forms, and their
// expansion into key-frame animations, for an item and for a layer transition.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/graphicsservices/AnimationPreset.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"

namespace graphics::items {
namespace {

using foundation::Point;
using foundation::Rect;

// An item as a preset sees it.
class FakeItem final : public AnimatedItem {
 public:
  // The default refusedType of -1 is outside the type table, so an item left as built accepts the
  // types from 0 to 5.
  bool acceptAnimationType(std::int32_t type) const override { return type != refusedType; }
  Rect frame() const override { return frameRect; }
  Point anchorPoint() const override { return anchor; }
  // A box of four -1 values marks the natural box as unset, and the frame then stands in for it.
  // naturalScissorBox() hands out the marker itself, so a test that looks at the scissor box has
  // to set naturalBox first or be ready for the -1 values.
  Rect animationBox() const override { return naturalBox == Rect{{-1, -1}, {-1, -1}} ? frameRect : naturalBox; }
  Rect naturalScissorBox() const override { return naturalBox; }
  double duration() const override { return itemDuration; }
  bool isTextItem() const override { return text; }

  std::int32_t refusedType = -1;
  Rect frameRect{{10, 20}, {100, 50}};
  // The centre of frameRect: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45. A test that changes the frame
  // must move the anchor too, since nothing here ties them together.
  Point anchor{60, 45};
  Rect naturalBox{{-1, -1}, {-1, -1}};
  double itemDuration = 10;
  bool text = false;
};

// The type goes in before the option because setOption checks the option against the current type,
// and setType replaces an option that does not fit. No item is attached, so no item can refuse the
// type.
std::shared_ptr<CVNBasicAnimation> preset(std::int32_t type, std::int32_t option, double duration,
                                          std::int32_t timingFunction = 0) {
  auto animation = std::make_shared<CVNBasicAnimation>();
  animation->setType(type);
  animation->setOption(option);
  animation->setDuration(duration);
  animation->setTimingFunction(timingFunction);
  return animation;
}

// A missing key is recorded as a failure, and the caller still gets an animation with two keys, so
// the checks after it can go on without a null pointer. The reference points into the dictionary,
// which must therefore be kept in a local for as long as the result is used.
const CVNKeyFrameAnimation& animationOf(const KeyFrameAnimationDictionary& animations, const char* key) {
  static const auto none = CVNKeyFrameAnimation::initWithKey("none", {0, 0}, {{}, {}});
  auto it = animations.find(key);
  const auto* animation = it == animations.end() ? nullptr : it->second.get();
  EXPECT_TRUE(animation) << "no " << key << " animation";
  return animation ? *animation : *none;
}

TEST(BasicAnimationTest, VocabularyComesFromTheOneTableInOrder) {
  EXPECT_EQ(CVNBasicAnimation::typesKeys(),
            (std::vector<std::string>{"none", "fade", "expand", "push", "pushAndCrop", "moveAndScale"}));
  EXPECT_EQ(CVNBasicAnimation::typesReadableStrings()[4], "Push And Crop");
  // Combined options are sums of side bits: topLeft 9 is top 1 plus left 8, and bottomRight 36 is
  // bottom 4 plus right 32. The order is the table's, not numeric, and the index checks on keys
  // and readable strings below rely on it.
  EXPECT_EQ(CVNBasicAnimation::optionsNumbers(),
            (std::vector<std::int32_t>{0, 1, 4, 8, 32, 9, 17, 33, 10, 18, 34, 12, 20, 36, 5, 40, 64}));
  EXPECT_EQ(CVNBasicAnimation::optionsKeys()[14], "top+bottom");
  EXPECT_EQ(CVNBasicAnimation::optionsReadableStrings()[16], "Frame");
  EXPECT_EQ(CVNBasicAnimation::timingFunctionKeys(),
            (std::vector<std::string>{"linear", "easeIn", "easeOut", "easeInAndOut"}));
  EXPECT_EQ(CVNBasicAnimation::timingFunctionReadableStrings()[3], "Ease In and Out");
  // The engine reads the same table.
  EXPECT_EQ(CVNBasicAnimation::optionsKeys().size(), engine::AnimationPreset::animationOptions().size());

  EXPECT_EQ(CVNBasicAnimation::typeFromString("pushAndCrop"), 4);
  // An unknown name gives 0, the same number as "none", so a caller cannot tell the two apart from
  // the result.
  EXPECT_EQ(CVNBasicAnimation::typeFromString("wipe"), 0);
  EXPECT_EQ(CVNBasicAnimation::stringFromAnimationType(5), "Move And Scale");
  // Types past the table name nothing, rather than read past it.
  for (std::int32_t type : {-1, 6, 1000}) {
    EXPECT_FALSE(CVNBasicAnimation::keyFromAnimationType(type)) << type;
    EXPECT_FALSE(CVNBasicAnimation::stringFromAnimationType(type)) << type;
  }
  EXPECT_EQ(CVNBasicAnimation::optionFromString("bottomRight"), 36);
  EXPECT_EQ(CVNBasicAnimation::keyFromAnimationOption(17), "topCenter");
  // 3 would be the top bit 1 plus the bit 2 of the middle options, a pair the table does not hold.
  // A number is looked up whole, not split into its bits.
  EXPECT_FALSE(CVNBasicAnimation::keyFromAnimationOption(3));
  EXPECT_EQ(CVNBasicAnimation::timingFunctionFromString("easeOut"), 2);
  EXPECT_EQ(CVNBasicAnimation::timingFunctionFromString("bounce"), 0);
  EXPECT_EQ(CVNBasicAnimation::stringFromTimingFunction(3), "easeInAndOut");
  // Unlike types and options, a timing function number out of range still gets a name, that of the
  // linear default.
  EXPECT_EQ(CVNBasicAnimation::stringFromTimingFunction(-2), "linear");

  EXPECT_EQ(CVNBasicAnimation::optionsForType(1), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(CVNBasicAnimation::optionsForType(3).size(), 15u);
  EXPECT_EQ(CVNBasicAnimation::optionsForType(3).front(), 1);
  EXPECT_EQ(CVNBasicAnimation::optionsForType(5), (std::vector<std::int32_t>{64}));
  // A type outside the table still gets a list of one option, so code that takes the first entry
  // has something to take.
  EXPECT_EQ(CVNBasicAnimation::optionsForType(9), (std::vector<std::int32_t>{0}));
}

TEST(BasicAnimationTest, SettersKeepTypeAndOptionConsistent) {
  CVNBasicAnimation animation;
  animation.setType(3);
  animation.setOption(1);
  // Option 1 is a side and type 5 takes just 64, so changing the type swaps the option for the new
  // type's first. The same happens on the way to types 1 and 2 below.
  animation.setType(5);
  EXPECT_EQ(animation.option(), 64);
  animation.setType(1);
  EXPECT_EQ(animation.option(), 0);
  animation.setType(2);
  EXPECT_EQ(animation.option(), 1);
  animation.setOption(64);  // not a side: the type's first
  EXPECT_EQ(animation.option(), 1);
  animation.setOption(36);
  // A negative option is ignored and 36 stays, whereas 64 above, a real option that does not fit
  // the type, fell back to the first one.
  animation.setOption(-4);
  EXPECT_EQ(animation.option(), 36);
  for (std::int32_t refused : {-1, 6, 99}) {
    animation.setType(refused);
    EXPECT_EQ(animation.type(), 2) << refused;
  }
  FakeItem item;
  item.refusedType = 4;
  animation.setItem(&item);
  // Type 4 is in the table, but the attached item turns it down. The refusal must leave both the
  // type and the option as they were.
  animation.setType(4);
  EXPECT_EQ(animation.type(), 2);
  EXPECT_EQ(animation.option(), 36);
}

TEST(BasicAnimationTest, DurationsKeepWholeMillisecondsHalvesAwayFromZero) {
  // Seconds in, seconds kept. 0.00049 is 0.49 ms and rounds to 0, while 0.0015 is 1.5 ms and goes
  // up to 2 ms. Its negative goes to -2 ms, so the setter itself does not refuse negative
  // durations; the REST check does.
  const std::pair<double, double> cases[] = {{0.00049, 0.0},   {0.0006, 0.001}, {2.4996, 2.5},
                                             {1.23456, 1.235}, {0.0015, 0.002}, {-0.0015, -0.002}};
  for (const auto& [given, stored] : cases) {
    CVNBasicAnimation animation;
    animation.setDuration(given);
    EXPECT_DOUBLE_EQ(animation.duration(), stored) << given;
  }
  CVNBasicAnimation animation;
  animation.setDuration(1);
  // NaN and infinity have no millisecond value, so the setter drops them and the earlier duration
  // of 1 stays.
  animation.setDuration(std::nan(""));
  animation.setDuration(INFINITY);
  EXPECT_EQ(animation.duration(), 1);
}

TEST(BasicAnimationTest, PlacesFramesOutsideTheOutputOnTheOptionsSides) {
  const Rect frame{{10, 20}, {100, 50}};
  const Point anchor{60, 45};
  const Rect output{{0, 0}, {1920, 1080}};
  struct Case {
    const char* option;
    Rect rect;
    CVNPosition position;
    Rect scissor;
  };
  // The y axis points up, so "top" puts the frame's lower edge at 1080 and the anchor at 1080 + 25
  // = 1105, with x unchanged. The scissor shrinks to a strip of no height at the frame's own top
  // edge, 20 + 50 = 70. "middleCenter" centres the frame, (1920 - 100) / 2 = 910 and (1080 - 50) /
  // 2 = 515, and its scissor shrinks to the frame's centre.
  const Case cases[] = {
      {"top", {{10, 1080}, {100, 50}}, {60, 1105, 0}, {{10, 70}, {100, 0}}},
      {"bottom", {{10, -50}, {100, 50}}, {60, -25, 0}, {{10, 20}, {100, 0}}},
      {"left", {{-100, 20}, {100, 50}}, {-50, 45, 0}, {{10, 20}, {0, 50}}},
      {"right", {{1920, 20}, {100, 50}}, {1970, 45, 0}, {{110, 20}, {0, 50}}},
      {"middleCenter", {{910, 515}, {100, 50}}, {960, 540, 0}, {{60, 45}, {0, 0}}},
      // The first matching bit of each direction wins.
      {"top+bottom", {{10, 1080}, {100, 50}}, {60, 1105, 0}, {{10, 70}, {100, 0}}},
      {"left+right", {{-100, 20}, {100, 50}}, {-50, 45, 0}, {{10, 20}, {0, 50}}},
      {"none", frame, {60, 45, 0}, frame},
  };
  for (const Case& c : cases) {
    const std::int32_t option = CVNBasicAnimation::optionFromString(c.option);
    EXPECT_EQ(CVNBasicAnimation::rectWithItemFrame(frame, option, output), c.rect) << c.option;
    EXPECT_EQ(CVNBasicAnimation::positionWithItemFrame(frame, anchor, option, output), c.position) << c.option;
    // The scissor takes no output rectangle: it closes towards a side of the item's own frame,
    // wherever the output's edges are.
    EXPECT_EQ(CVNBasicAnimation::scissorRectWithItemFrame(frame, option), c.scissor) << c.option;
  }
}

TEST(BasicAnimationTest, FadesInAndOutMakeOneOpacityAnimationWithALinearHold) {
  FakeItem item;
  const auto in = preset(1, 0, 1.0, 1);
  const auto out = preset(1, 0, 0.5, 2);
  const auto animations = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), out.get(), {}, &item);
  ASSERT_EQ(animations.size(), 1u);
  const auto& opacity = animationOf(animations, "opacity");
  // The fade out ends with the item, so it starts at 10 - 0.5 = 9.5. The hold from 1 to 9.5 joins
  // both fades into one animation under a single key.
  EXPECT_EQ(opacity.keyTimes(), (std::vector<double>{0, 1, 9.5, 10}));
  EXPECT_EQ(opacity.keyValues(), (std::vector<AnimationValue>{0.0, 1.0, 1.0, 0.0}));
  // One timing function per segment, so three for four key times: the fade in's 1, linear 0 for
  // the hold, the fade out's 2.
  EXPECT_EQ(opacity.timingFunctions(), (std::vector<std::uint32_t>{1, 0, 2}));

  // Presets that do nothing or take no time add nothing.
  const auto none = preset(0, 0, 1.0);
  const auto instant = preset(1, 0, 0.0);
  EXPECT_TRUE(CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(none.get(), instant.get(), {}, &item).empty());
  // Either preset may be null, which counts as no animation on that end.
  EXPECT_TRUE(CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(nullptr, nullptr, {}, &item).empty());
}

TEST(BasicAnimationTest, PushesStartOutsideTheOutputAndClipOnlyText) {
  FakeItem item;
  const auto in = preset(3, CVNBasicAnimation::optionFromString("top"), 1.0);
  // An empty output size must give the same start as 1920 by 1080: the expected 1105 is 1080 plus
  // half the item's height in both rounds.
  for (const foundation::Size size : {foundation::Size{}, foundation::Size{1920, 1080}}) {
    const auto animations = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), nullptr, size, &item);
    const auto& position = animationOf(animations, "position");
    EXPECT_EQ(position.keyValues().front(), AnimationValue(CVNPosition(60, 1105, 0))) << "width " << size.width;
    EXPECT_EQ(position.keyValues().back(), AnimationValue(CVNPosition(60, 45, 0)));
    EXPECT_FALSE(animations.contains("scissorBox"));
  }
  // For a text item the push also moves a scissor box along with the frame, from the place above
  // the output to the item's own frame.
  item.text = true;
  const auto text = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), nullptr, {}, &item);
  EXPECT_EQ(animationOf(text, "scissorBox").keyValues(),
            (std::vector<AnimationValue>{Rect{{10, 1080}, {100, 50}}, item.frameRect}));
}

TEST(BasicAnimationTest, PushAndCropHoldsTheNaturalBoxBetweenItsSegments) {
  FakeItem item;
  item.naturalBox = Rect{{0, 0}, {200, 100}};
  const auto in = preset(4, CVNBasicAnimation::optionFromString("left"), 1.0);
  const auto fadeOut = preset(1, 0, 2.0);
  const auto cropIn = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), fadeOut.get(), {}, &item);
  const auto& box = animationOf(cropIn, "scissorBox");
  // Time 1 appears twice because the crop's segment ends where the hold begins. The hold runs on
  // to 10, the item's end, since the fade out has no scissor box of its own to add.
  EXPECT_EQ(box.keyTimes(), (std::vector<double>{0, 1, 1, 10}));
  EXPECT_EQ(box.keyValues(),
            (std::vector<AnimationValue>{Rect{{0, 0}, {0, 100}}, item.naturalBox, item.naturalBox, item.naturalBox}));
  // The crop pushes within its own box.
  EXPECT_EQ(animationOf(cropIn, "position").keyValues().front(), AnimationValue(CVNPosition(-140, 45, 0)));

  const auto out = preset(4, CVNBasicAnimation::optionFromString("bottom"), 2.0);
  const auto cropOut = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(nullptr, out.get(), {}, &item);
  const auto& outBox = animationOf(cropOut, "scissorBox");
  // With no animation in, the hold comes first, from 0 to 10 - 2 = 8, and the crop takes the last
  // two seconds. It ends as a strip of no height along the box's bottom edge.
  EXPECT_EQ(outBox.keyTimes(), (std::vector<double>{0, 8, 8, 10}));
  EXPECT_EQ(outBox.keyValues().back(), AnimationValue(Rect{{0, 0}, {200, 0}}));
}

TEST(BasicAnimationTest, MoveAndScaleReachesItsTargetFrameEvenFromAnEmptyItem) {
  FakeItem item;
  const auto in = preset(5, 64, 1.0);
  in->setFrameOption(Rect{{100, 200}, {300, 150}});
  const auto animations = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), nullptr, {}, &item);
  // The anchor sits at (0.5, 0.5) of the frame: the target's centre.
  EXPECT_EQ(animationOf(animations, "position").keyValues().front(), AnimationValue(CVNPosition(250, 275, 0)));
  // The scale is target size over item size, 300 / 100 and 150 / 50, and it returns to 1 as the
  // item reaches its own frame.
  EXPECT_EQ(animationOf(animations, "scale").keyValues(),
            (std::vector<AnimationValue>{CVNPosition(3, 3, 1), CVNPosition(1, 1, 1)}));

  // A zero-sized item: the scale divides by 0.01 and the anchor's place by 1,
  // so nothing becomes infinite.
  item.frameRect = Rect{{10, 20}, {0, 0}};
  // The anchor goes to the corner of the empty frame, so its place in it is (10 - 10) / 1 = 0 and
  // the start is the target's origin, (100, 200). The scale becomes 300 / 0.01 = 30000 and 150 /
  // 0.01 = 15000.
  item.anchor = Point{10, 20};
  const auto empty = CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), nullptr, {}, &item);
  EXPECT_EQ(animationOf(empty, "scale").keyValues().front(), AnimationValue(CVNPosition(30000, 15000, 1)));
  EXPECT_EQ(animationOf(empty, "position").keyValues().front(), AnimationValue(CVNPosition(100, 200, 0)));

  // Without a target the preset goes to the item's own frame.
  const auto untargeted = preset(5, 64, 1.0);
  // The fallback frame comes from the attached item, so the item must be set before the option is
  // resolved.
  untargeted->setItem(&item);
  EXPECT_EQ(untargeted->resolvedFrameOption(), item.frameRect);
}

TEST(BasicAnimationTest, ExpandsOnePresetForALayerTransition) {
  engine::AnimationPreset push;
  push.setType(engine::BasicAnimationType::Push);
  push.setOption(CVNBasicAnimation::optionFromString("right"));
  push.setDuration(0.5);
  const Rect frame{{0, 0}, {1920, 1080}};
  const Point anchor{960, 540};
  // The arguments after the preset are the frame, the anchor, the output, the start time and
  // whether the layer is leaving. Key times run from that start, 1.5 to 1.5 + 0.5, with no hold,
  // and the push from the right begins at 960 + 1920 = 2880.
  const auto in = CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(&push, frame, anchor, frame, 1.5, false);
  const auto& position = animationOf(in, "position");
  EXPECT_EQ(position.keyTimes(), (std::vector<double>{1.5, 2.0}));
  EXPECT_EQ(position.keyValues(), (std::vector<AnimationValue>{CVNPosition(2880, 540, 0), CVNPosition(960, 540, 0)}));

  push.setType(engine::BasicAnimationType::PushAndCrop);
  // Leaving runs the other way, from rest to outside, on the same side. The scissor closes to a
  // strip of no width at the right edge, x = 1920.
  const auto out = CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(&push, frame, anchor, frame, 0, true);
  EXPECT_EQ(animationOf(out, "position").keyValues().back(), AnimationValue(CVNPosition(2880, 540, 0)));
  EXPECT_EQ(animationOf(out, "scissorBox").keyValues(),
            (std::vector<AnimationValue>{frame, Rect{{1920, 0}, {0, 1080}}}));

  push.setType(engine::BasicAnimationType::Expand);  // layer transitions do not expand
  EXPECT_TRUE(CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(&push, frame, anchor, frame, 0, true).empty());
  EXPECT_TRUE(CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(nullptr, frame, anchor, frame, 0, true).empty());

  engine::AnimationPreset fade;
  fade.setType(engine::BasicAnimationType::Fade);
  fade.setDuration(1);
  const auto fadeOut = CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(&fade, frame, anchor, frame, 0, true);
  EXPECT_EQ(animationOf(fadeOut, "opacity").keyValues(), (std::vector<AnimationValue>{1.0, 0.0}));
}

TEST(BasicAnimationTest, XMLKeepsWhatWasStoredAndReadsUnknownsAsZero) {
  pugi::xml_document document;
  const auto move = preset(5, 64, 1.25, 3);
  move->setFrameOption(Rect{{10.5, 0}, {640, 360}});
  const pugi::xml_node element = move->XMLElementWithName(document, "inAnimation");
  std::vector<std::string> attributes;
  // The attributes are gathered in document order, so the comparison below fixes their order as
  // well as their text, including the six decimals of the duration.
  for (const pugi::xml_attribute attribute : element.attributes()) {
    attributes.push_back(std::string(attribute.name()) + "=" + attribute.value());
  }
  EXPECT_EQ(attributes,
            (std::vector<std::string>{"type=moveAndScale", "option=rect", "duration=1.250000",
                                      "timingFunction=easeInAndOut", "frameOption={{10.5, 0}, {640, 360}}"}));
  const auto read = CVNBasicAnimation::initWithXMLElement(element);
  EXPECT_EQ(read->type(), 5);
  EXPECT_EQ(read->frameOption(), (Rect{{10.5, 0}, {640, 360}}));
  EXPECT_EQ(read->timingFunction(), 3);

  // No frame option outside moveAndScale; values are stored as read, unchecked.
  pugi::xml_document other;
  other.load_string(
      R"(<outAnimation type="fade" option="top" duration="x" timingFunction="bounce" frameOption="{{1,2},{3,4}}"/>)");
  // Reading goes around the setters: "top" is stored as 1 although a fade set through setOption
  // would end up with 0. The unreadable duration and the unknown timing function become 0, and the
  // frame option is dropped because the type is not moveAndScale.
  const auto fade = CVNBasicAnimation::initWithXMLElement(other.first_child());
  EXPECT_EQ(fade->type(), 1);
  EXPECT_EQ(fade->option(), 1);
  EXPECT_EQ(fade->duration(), 0);
  EXPECT_EQ(fade->timingFunction(), 0);
  EXPECT_FALSE(fade->frameOption());
  pugi::xml_document written;
  fade->XMLElementWithName(written, "outAnimation");
  // pugixml returns an empty attribute, which tests false, when the name is not there.
  EXPECT_FALSE(written.first_child().attribute("frameOption"));
}

TEST(BasicAnimationTest, RESTCheckCollectsEveryProblemAndApplyingUsesTheSetters) {
  using platform::Value;
  struct Case {
    const char* name;
    platform::Dictionary values;
    const char* message;  // empty: accepted
  };
  // Unknown keys such as "other" are ignored. Values must have the right kind: the text "1" is no
  // duration and the number 3 is no option name. Several problems are joined by a line break, in
  // the order option, then timing function.
  const Case cases[] = {
      {"valid",
       {{"type", Value("push")},
        {"option", Value("left")},
        {"duration", Value(0.5)},
        {"timingFunction", Value("easeIn")},
        {"frameOption", Value("{{1, 2}, {3.5, -4}}")},
        {"other", Value(1)}},
       ""},
      {"unknown type",
       {{"type", Value("wipe")}},
       "Invalid value for animation with key type possible values: none,fade,expand,push,pushAndCrop,moveAndScale"},
      {"negative duration", {{"duration", Value(-1)}}, "Invalid value for animation with key duration (>= 0.0)"},
      {"text duration", {{"duration", Value("1")}}, "Invalid value for animation with key duration (>= 0.0)"},
      {"two problems",
       {{"option", Value(3)}, {"timingFunction", Value("bounce")}},
       "Invalid value for animation with key option possible values: none,top,bottom,left,right,topLeft,topCenter,"
       "topRight,middleLeft,middleCenter,middleRight,bottomLeft,bottomCenter,bottomRight,top+bottom,left+right,rect\n"
       "Invalid value for timing function with key timingFunction possible values: linear,easeIn,easeOut,easeInAndOut"},
      {"one-number size",
       {{"frameOption", Value("{{1,2},{3}}")}},
       "Invalid frame option. Valid format is {{x,y},{w,h}}"},
  };
  for (const Case& c : cases) {
    CVNBasicAnimation animation;
    // Starting from a non-empty text shows that an accepted dictionary clears the message rather
    // than leaving it alone.
    std::string message = "untouched";
    EXPECT_EQ(animation.canApplyValuesFromRESTDictionary(c.values, &message), std::string(c.message).empty()) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(animation.type(), 0) << c.name;  // checking applies nothing
  }

  CVNBasicAnimation animation;
  // No option is given, so the 64 below comes from setType choosing the first option of
  // moveAndScale. The duration is rounded to 2.5 by its setter, which the XML reader's stored
  // values would not show.
  animation.applyValuesFromDictionary({{"type", Value("moveAndScale")},
                                       {"duration", Value(2.4996)},
                                       {"timingFunction", Value("easeOut")},
                                       {"frameOption", Value("{{1,2},{3,4}}")}});
  EXPECT_EQ(animation.type(), 5);
  EXPECT_EQ(animation.option(), 64);
  EXPECT_DOUBLE_EQ(animation.duration(), 2.5);
  EXPECT_EQ(animation.timingFunction(), 2);
  EXPECT_EQ(animation.frameOption(), (Rect{{1, 2}, {3, 4}}));
}

TEST(BasicAnimationTest, DescribesItselfAndRegistersAFadeInAndOut) {
  const auto fade = preset(1, 0, 1.0);
  // Only the end of the description is compared, from the "> " on, so whatever comes before it may
  // vary.
  EXPECT_NE(fade->description().find("> Fade (None) 1.000000s"), std::string::npos) << fade->description();
  // Type 1 is fade and option 0 is none, the one option a fade takes, so the registered pairs
  // already satisfy the setters' rule.
  EXPECT_EQ(CVNBasicAnimation::itemDefaults(),
            (platform::Dictionary{{"CVNDefaultBeginAnimationOptionKey", platform::Value(0)},
                                  {"CVNDefaultBeginAnimationTypeKey", platform::Value(1)},
                                  {"CVNDefaultEndAnimationOptionKey", platform::Value(0)},
                                  {"CVNDefaultEndAnimationTypeKey", platform::Value(1)}}));
}

}  // namespace
}  // namespace graphics::items
