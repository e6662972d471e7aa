/*
 * Holds the preset vocabulary as three constant tables and answers lookups between numbers, keys
 * and readable names. The type and option lookups go through two shared linear searches, one by
 * number and one by key, and differ in the column they return and in what they answer when no row
 * matches. The tables themselves are handed out as spans over static storage, so they stay valid
 * for the whole run of the program.
 */
#include "engine/graphicsservices/AnimationPreset.h"

#include <array>

namespace engine {

namespace {

// The numbers must equal the BasicAnimationType values, because a row's number is cast straight to
// that enum.
constexpr std::array<AnimationVocabularyEntry, 6> kTypes{{
    {0, "none", "None"},
    {1, "fade", "Fade"},
    {2, "expand", "Expand"},
    {3, "push", "Push"},
    {4, "pushAndCrop", "Push And Crop"},
    {5, "moveAndScale", "Move And Scale"},
}};

// Each number is the sum of its option bits: "bottomRight" is 4 + 32 = 36. Rows are not in numeric
// order and the numbers have gaps, so a row's position can't stand in for its number.
constexpr std::array<AnimationVocabularyEntry, 17> kOptions{{
    {0, "none", "None"},
    {1, "top", "Top"},
    {4, "bottom", "Bottom"},
    {8, "left", "Left"},
    {32, "right", "Right"},
    {9, "topLeft", "Top Left"},
    {17, "topCenter", "Top Center"},
    {33, "topRight", "Top Right"},
    {10, "middleLeft", "Middle Left"},
    {18, "middleCenter", "Middle Center"},
    {34, "middleRight", "Middle Right"},
    {12, "bottomLeft", "Bottom Left"},
    {20, "bottomCenter", "Bottom Center"},
    {36, "bottomRight", "Bottom Right"},
    {5, "top+bottom", "Top and Bottom"},
    {40, "left+right", "Left and Right"},
    {64, "rect", "Frame"},
}};

constexpr std::array<AnimationVocabularyEntry, 4> kTimingFunctions{{
    {0, "linear", "Linear"},
    {1, "easeIn", "Ease In"},
    {2, "easeOut", "Ease Out"},
    {3, "easeInAndOut", "Ease In and Out"},
}};

// Needs an exact match: 3, top and middle together, has no row and gives null, though both bits
// exist.
const AnimationVocabularyEntry* entryForNumber(std::span<const AnimationVocabularyEntry> table, int number) {
  for (const auto& entry : table) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

// Compares the text of the key, case included, so the readable name "Top" does not find "top".
const AnimationVocabularyEntry* entryForKey(std::span<const AnimationVocabularyEntry> table, std::string_view key) {
  for (const auto& entry : table) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const AnimationVocabularyEntry> AnimationPreset::animationTypes() { return kTypes; }

std::span<const AnimationVocabularyEntry> AnimationPreset::animationOptions() { return kOptions; }

std::span<const AnimationVocabularyEntry> AnimationPreset::timingFunctions() { return kTimingFunctions; }

std::optional<std::string> AnimationPreset::keyFromAnimationOption(int option) {
  if (const auto* entry = entryForNumber(kOptions, option)) return entry->key;
  return std::nullopt;
}

// An unknown key gives the same 0 as "none", so a caller can't tell the two apart from the result.
int AnimationPreset::optionFromString(std::string_view key) {
  const auto* entry = entryForKey(kOptions, key);
  return entry ? entry->number : 0;
}

std::optional<std::string> AnimationPreset::stringFromAnimationOption(int option) {
  if (const auto* entry = entryForNumber(kOptions, option)) return entry->name;
  return std::nullopt;
}

std::optional<std::string> AnimationPreset::keyFromAnimationType(int type) {
  if (const auto* entry = entryForNumber(kTypes, type)) return entry->key;
  return std::nullopt;
}

BasicAnimationType AnimationPreset::animationTypeFromString(std::string_view key) {
  const auto* entry = entryForKey(kTypes, key);
  return entry ? static_cast<BasicAnimationType>(entry->number) : BasicAnimationType::None;
}

}  // namespace engine
