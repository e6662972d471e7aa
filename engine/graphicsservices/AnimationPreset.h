#pragma once
// AnimationPreset: an in/out animation preset's values (type, option,
// duration, timing function) as the engine's transitions describe them, and
// the vocabulary of presets (the type, option and timing-function tables,
// which transition files and the graphics layer name by key). The graphics
// layer's animation class expands a preset into key-frame animations.
//
// A plain value. The tables are constant.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>


namespace engine {

// Option bits; combinations name corners and edges ("topLeft" is 9).
enum AnimationOptionBits : int {
  kAnimationOptionTop = 1,
  kAnimationOptionMiddle = 2,
  kAnimationOptionBottom = 4,
  kAnimationOptionLeft = 8,
  kAnimationOptionCenter = 16,
  kAnimationOptionRight = 32,
  kAnimationOptionRect = 64,
};

enum class BasicAnimationType : int { None = 0, Fade = 1, Expand = 2, Push = 3, PushAndCrop = 4, MoveAndScale = 5 };

// One row of a vocabulary table: the number, its key and its readable name.
struct AnimationVocabularyEntry {
  std::int32_t number;
  const char* key;
  const char* name;
};

class AnimationPreset {
 public:
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  int timingFunction() const { return timingFunction_; }
  void setTimingFunction(int timingFunction) { timingFunction_ = timingFunction; }
  BasicAnimationType type() const { return type_; }
  void setType(BasicAnimationType type) { type_ = type; }
  int option() const { return option_; }
  void setOption(int option) { option_ = option; }

  // The six types, the 17 named options and the four timing functions, in table order.
  static std::span<const AnimationVocabularyEntry> animationTypes();
  static std::span<const AnimationVocabularyEntry> animationOptions();
  static std::span<const AnimationVocabularyEntry> timingFunctions();

  // "topLeft" for 9; none for a value not in the table.
  static std::optional<std::string> keyFromAnimationOption(int option);
  // The value of an option key; 0 for anything else.
  static int optionFromString(std::string_view key);
  // "Top Left" for 9; none for a value not in the table.
  static std::optional<std::string> stringFromAnimationOption(int option);
  // "fade" for 1; none for a value not in the table.
  static std::optional<std::string> keyFromAnimationType(int type);
  // The type of a type key; None for anything else.
  static BasicAnimationType animationTypeFromString(std::string_view key);

 private:
  double duration_ = 0.0;
  int timingFunction_ = 0;
  BasicAnimationType type_ = BasicAnimationType::None;
  int option_ = 0;
};

}  // namespace engine
