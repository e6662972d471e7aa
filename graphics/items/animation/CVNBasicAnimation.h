#pragma once
// CVNBasicAnimation: a graphics item's in or out animation preset, what the
// operator edits and the project stores: a type (fade, push, ...), an option
// naming the side of the output the item moves from or to, a duration, a
// timing function and, for "moveAndScale", a target frame. Before playback the
// item expands its two presets into key-frame animations by property
// ("opacity", "position", "scissorBox", "scale"); the layers an engine's layer
// transition moves expand a single preset the same way.
//
// The vocabulary tables are the engine's (engine::AnimationPreset); this
// class reads them, never copies them.
//
// Observable by key ("type", "option", "duration", "timingFunction",
// "frameOption"); an item links its presets so their changes reach its own
// key paths ("inAnimation.duration"). Any thread: the values are guarded, so
// the renderer may read durations while the editor changes them. The item
// link is not owned: the item clears it before it goes.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "engine/graphicsservices/AnimationPreset.h"
#include "foundation/geometry/Geometry.h"
#include "graphics/items/animation/AnimatedItem.h"
#include "graphics/items/animation/AnimationValue.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "platform/notifications/Observable.h"

namespace graphics::items {

inline constexpr std::int32_t kBasicAnimationTypeNone = 0;
inline constexpr std::int32_t kBasicAnimationTypeFade = 1;
inline constexpr std::int32_t kBasicAnimationTypeExpand = 2;
inline constexpr std::int32_t kBasicAnimationTypePush = 3;
inline constexpr std::int32_t kBasicAnimationTypePushAndCrop = 4;
inline constexpr std::int32_t kBasicAnimationTypeMoveAndScale = 5;

// The item defaults the presets register: a fade in and a fade out.
inline constexpr const char* kDefaultBeginAnimationTypeKey = "CVNDefaultBeginAnimationTypeKey";
inline constexpr const char* kDefaultBeginAnimationOptionKey = "CVNDefaultBeginAnimationOptionKey";
inline constexpr const char* kDefaultEndAnimationTypeKey = "CVNDefaultEndAnimationTypeKey";
inline constexpr const char* kDefaultEndAnimationOptionKey = "CVNDefaultEndAnimationOptionKey";

class CVNBasicAnimation final : public platform::ObservableObject {
 public:
  CVNBasicAnimation() = default;

  std::int32_t type() const;
  // Refuses negative types, types past the table, the current type and one
  // the item does not take; an option the new type does not allow becomes the
  // type's first.
  void setType(std::int32_t type);
  std::int32_t option() const;
  // Refuses negative options; one the type does not allow becomes the type's first.
  void setOption(std::int32_t option);
  double duration() const;
  // Whole milliseconds, halves away from zero; NaN and infinities are refused.
  void setDuration(double seconds);
  std::int32_t timingFunction() const;
  void setTimingFunction(std::int32_t timingFunction);
  AnimatedItem* item() const;
  void setItem(AnimatedItem* item);
  // None is the null rectangle: no target frame set.
  std::optional<foundation::Rect> frameOption() const;
  void setFrameOption(std::optional<foundation::Rect> frameOption);
  // The frame option, else the item's frame (zero without an item).
  foundation::Rect resolvedFrameOption() const;
  // Type, option, duration and timing function as one value.
  engine::AnimationPreset values() const;

  // "<CVNBasicAnimation: address> Fade (None) 1.000000s".
  std::string description() const;

  // A preset from an "inAnimation" or "outAnimation" element; lenient, so it
  // always gives one: unknown keys read 0, missing attributes 0. The values
  // are stored as read, without the setters' rules.
  static std::shared_ptr<CVNBasicAnimation> initWithXMLElement(const pugi::xml_node& element);
  // As initWithXMLElement, or none when the element describes the preset a
  // new one is: an item being read then leaves its own to be made when first
  // asked for.
  static std::shared_ptr<CVNBasicAnimation> initWithXMLElementUnlessDefault(const pugi::xml_node& element);
  // Makes this the preset initWithXMLElement would give, keeping its item and
  // owner and announcing nothing: for an item being read, which nobody
  // observes yet.
  void readXMLElement(const pugi::xml_node& element);
  // A new child of `parent` named `name` with "type", "option", "duration",
  // "timingFunction" and, for "moveAndScale" with a target, "frameOption".
  pugi::xml_node XMLElementWithName(pugi::xml_node parent, std::string_view name) const;
  // The element of a new preset, as XMLElementWithName writes it, without
  // one made or locked: most items keep the default presets.
  static pugi::xml_node defaultXMLElementWithName(pugi::xml_node parent, std::string_view name);

  // Checks every entry of a REST dictionary ("type", "option", "duration",
  // "timingFunction", "frameOption"; others are ignored); true when all are
  // valid, else the messages, one per line, in `outErrorString`.
  bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values, std::string* outErrorString) const;
  // Applies the entries present, in that order, through the setters.
  void applyValuesFromDictionary(const platform::Dictionary& values);

  // The columns of the vocabulary tables, in table order.
  static std::vector<std::string> typesKeys();
  static std::vector<std::int32_t> typesNumbers();
  static std::vector<std::string> typesReadableStrings();
  static std::vector<std::string> optionsKeys();
  static std::vector<std::int32_t> optionsNumbers();
  static std::vector<std::string> optionsReadableStrings();
  static std::vector<std::string> timingFunctionKeys();
  static std::vector<std::int32_t> timingFunctionNumbers();
  static std::vector<std::string> timingFunctionReadableStrings();

  // 0 for an unlisted key.
  static std::int32_t typeFromString(std::string_view key);
  // None for a type outside the table.
  static std::optional<std::string> keyFromAnimationType(std::int32_t type);
  static std::optional<std::string> stringFromAnimationType(std::int32_t type);
  static std::int32_t optionFromString(std::string_view key);
  // None for an unnamed option.
  static std::optional<std::string> keyFromAnimationOption(std::int32_t option);
  static std::optional<std::string> stringFromAnimationOption(std::int32_t option);
  // "easeIn" 1, "easeOut" 2, "easeInAndOut" 3, anything else 0.
  static std::int32_t timingFunctionFromString(std::string_view key);
  // The key of 1 to 3, "linear" for any other code.
  static std::string stringFromTimingFunction(std::int32_t timingFunction);
  // Types 0 and 1: none only; 2 to 4: the fifteen side options; 5: "rect" only.
  static std::vector<std::int32_t> optionsForType(std::int32_t type);

  // Output pixels, y upwards ("top" is the largest y). A frame of `frame`'s
  // size just outside `relativeTo` on the option's sides, or centred on it.
  static foundation::Rect rectWithItemFrame(foundation::Rect frame, std::int32_t option, foundation::Rect relativeTo);
  // The anchor moved by the distance that takes the frame there.
  static CVNPosition positionWithItemFrame(foundation::Rect frame, foundation::Point anchor, std::int32_t option,
                                           foundation::Rect relativeTo);
  // The frame collapsed to a line on the option's sides.
  static foundation::Rect scissorRectWithItemFrame(foundation::Rect frame, std::int32_t option);

  // Adds one segment: a new animation of the two values, or, for a key
  // already animated, the two values inserted by time with a linear segment
  // from the previous last key.
  static void addAnimationNamed(const std::string& key, AnimationValue from, AnimationValue to,
                                KeyFrameAnimationDictionary& animations, std::array<double, 2> keyTimes,
                                std::int32_t timingFunction);
  // An item's animations from its two presets (either may be missing); a
  // zero project size means 1920 x 1080.
  static KeyFrameAnimationDictionary keyFrameAnimationsFromBasicInAnimation(const CVNBasicAnimation* in,
                                                                                    const CVNBasicAnimation* out,
                                                                                    foundation::Size projectSize,
                                                                                    const AnimatedItem* item);
  // One preset's animations for a layer transition, from `offsetInSeconds`.
  static KeyFrameAnimationDictionary keyFrameAnimationsFromBasicAnimation(
      const engine::AnimationPreset* animation, foundation::Rect itemFrame, foundation::Point itemAnchorPoint,
      foundation::Rect relativeToRect, double offsetInSeconds, bool forOutAnimation);

  // The four item defaults, to be registered without overwriting stored ones.
  static platform::Dictionary itemDefaults();

  const platform::KeyTable& keyTable() const override;

 private:
  struct State {
    engine::AnimationPreset values;
    std::optional<foundation::Rect> frameOption;
    AnimatedItem* item = nullptr;  // not owned; the item clears it before it goes
  };
  State state() const;
  // The values and target frame an element describes, without an item.
  static State stateFromXMLElement(const pugi::xml_node& element);
  static pugi::xml_node XMLElementWithState(pugi::xml_node parent, std::string_view name, const State& state);
  // The tables' keys as written, without a string made for each: null for a
  // type or option the table lacks, "linear" for any other timing function.
  static const char* typeKey(std::int32_t type);
  static const char* optionKey(std::int32_t option);
  static const char* timingFunctionKey(std::int32_t timingFunction);

  mutable std::mutex mutex_;
  State state_;  // guarded by mutex_
};

}  // namespace graphics::items
