/*
 * Keeps one preset's values, target frame and item link behind a mutex, and answers vocabulary
 * questions from the engine's tables. Getters and checks work on a copy of the state taken under
 * the lock. The setters of observable values check first, then write inside changeValueForKey,
 * holding the lock for the write alone. The static lookups search the tables by code or key and
 * touch no instance, and optionsForType supplies the rule by which setType and setOption keep type
 * and option matched. The key table leads back to the same getters and setters, so access by key
 * follows the same rules.
 */
#include "graphics/items/animation/CVNBasicAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/geometry/GeometryStrings.h"

namespace graphics::items {

namespace {

using Table = std::span<const engine::AnimationVocabularyEntry>;

std::vector<std::string> keysOf(Table table) {
  std::vector<std::string> keys;
  for (const auto& entry : table) keys.emplace_back(entry.key);
  return keys;
}

std::vector<std::int32_t> numbersOf(Table table) {
  std::vector<std::int32_t> numbers;
  for (const auto& entry : table) numbers.push_back(entry.number);
  return numbers;
}

std::vector<std::string> namesOf(Table table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.emplace_back(entry.name);
  return names;
}

// A linear search by code, so an entry's place in the table need not equal its number. The result
// points into the table itself and is null when no entry has the code.
const engine::AnimationVocabularyEntry* byNumber(Table table, std::int32_t number) {
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.number == number; });
  return it == table.end() ? nullptr : &*it;
}

const engine::AnimationVocabularyEntry* byKey(Table table, std::string_view key) {
  // The string_view on the left makes this compare text, not addresses; the match is exact,
  // including case.
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return key == entry.key; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

// Returns a copy, so a caller sees type, option, duration and frame from one moment. The mutex is
// not recursive: calling this, or a getter built on it, while holding the mutex would deadlock.
CVNBasicAnimation::State CVNBasicAnimation::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

std::int32_t CVNBasicAnimation::type() const { return static_cast<std::int32_t>(state().values.type()); }

void CVNBasicAnimation::setType(std::int32_t type) {
  const State current = state();
  // The type indexes the tables: one past them is refused, not stored.
  if (type < 0 || type >= static_cast<std::int32_t>(engine::AnimationPreset::animationTypes().size())) return;
  // Setting the current type again ends here, so observers hear nothing and the option stays as it
  // is.
  if (type == static_cast<std::int32_t>(current.values.type())) return;
  // The item is asked with the mutex free, so its answer may read this preset. Without an item,
  // every type in the table is accepted.
  if (current.item && !current.item->acceptAnimationType(type)) return;
  const std::vector<std::int32_t> allowed = optionsForType(type);
  const bool optionAllowed = std::find(allowed.begin(), allowed.end(), current.values.option()) != allowed.end();
  // "option" is wrapped along with "type" even if it keeps its value. Both fields change under one
  // lock, so no reader sees the new type with an option it does not allow. From fade with option 0
  // to push, 0 is not among the sides and the first side replaces it.
  changeValueForKey("type", [&] {
    changeValueForKey("option", [&] {
      // The guard ends with this lambda, before changeValueForKey carries on, so an observer told
      // of the change can read the preset without deadlock.
      std::lock_guard guard(mutex_);
      state_.values.setType(static_cast<engine::BasicAnimationType>(type));
      if (!optionAllowed) state_.values.setOption(allowed.front());
    });
  });
}

std::int32_t CVNBasicAnimation::option() const { return state().values.option(); }

void CVNBasicAnimation::setOption(std::int32_t option) {
  if (option < 0) return;
  const std::vector<std::int32_t> allowed = optionsForType(type());
  // A disallowed option is replaced, not refused: with a fade, whose list is {0}, asking for 7
  // stores 0 and still announces a change.
  if (std::find(allowed.begin(), allowed.end(), option) == allowed.end()) option = allowed.front();
  changeValueForKey("option", [&] {
    std::lock_guard guard(mutex_);
    state_.values.setOption(option);
  });
}

double CVNBasicAnimation::duration() const { return state().values.duration(); }

void CVNBasicAnimation::setDuration(double seconds) {
  if (!std::isfinite(seconds)) return;
  // For example 1.23456 s becomes 1234.56, rounds to 1235 and is stored as 1.235.
  const double milliseconds = std::round(seconds * 1000) / 1000;
  changeValueForKey("duration", [&] {
    std::lock_guard guard(mutex_);
    state_.values.setDuration(milliseconds);
  });
}

std::int32_t CVNBasicAnimation::timingFunction() const { return state().values.timingFunction(); }

// Stores any code unchecked; timingFunctionKey later reads one the table lacks as "linear".
void CVNBasicAnimation::setTimingFunction(std::int32_t timingFunction) {
  changeValueForKey("timingFunction", [&] {
    std::lock_guard guard(mutex_);
    state_.values.setTimingFunction(timingFunction);
  });
}

AnimatedItem* CVNBasicAnimation::item() const { return state().item; }

// Announces nothing, since the item is a link and not one of the observable keys. Null unlinks it.
void CVNBasicAnimation::setItem(AnimatedItem* item) {
  std::lock_guard guard(mutex_);
  state_.item = item;
}

std::optional<foundation::Rect> CVNBasicAnimation::frameOption() const { return state().frameOption; }

void CVNBasicAnimation::setFrameOption(std::optional<foundation::Rect> frameOption) {
  // A rectangle with a NaN or infinite part leaves the earlier target in place; passing none skips
  // this test and clears the target.
  if (frameOption && !foundation::isFinite(*frameOption)) return;
  changeValueForKey("frameOption", [&] {
    std::lock_guard guard(mutex_);
    state_.frameOption = frameOption;
  });
}

foundation::Rect CVNBasicAnimation::resolvedFrameOption() const {
  // One snapshot serves both tests, so the frame option and the item belong to the same moment.
  const State current = state();
  if (current.frameOption) return *current.frameOption;
  return current.item ? current.item->frame() : foundation::Rect{};
}

engine::AnimationPreset CVNBasicAnimation::values() const { return state().values; }

std::string CVNBasicAnimation::description() const {
  const State current = state();
  char text[256];
  // The temporary strings behind c_str() live until this call ends. Text beyond 255 characters is
  // cut, not overrun.
  std::snprintf(text, sizeof text, "<CVNBasicAnimation: %p> %s (%s) %fs", static_cast<const void*>(this),
                stringFromAnimationType(static_cast<std::int32_t>(current.values.type())).value_or("(null)").c_str(),
                stringFromAnimationOption(current.values.option()).value_or("(null)").c_str(),
                current.values.duration());
  return text;
}

std::vector<std::string> CVNBasicAnimation::typesKeys() { return keysOf(engine::AnimationPreset::animationTypes()); }

std::vector<std::int32_t> CVNBasicAnimation::typesNumbers() {
  return numbersOf(engine::AnimationPreset::animationTypes());
}

std::vector<std::string> CVNBasicAnimation::typesReadableStrings() {
  return namesOf(engine::AnimationPreset::animationTypes());
}

std::vector<std::string> CVNBasicAnimation::optionsKeys() {
  return keysOf(engine::AnimationPreset::animationOptions());
}

std::vector<std::int32_t> CVNBasicAnimation::optionsNumbers() {
  return numbersOf(engine::AnimationPreset::animationOptions());
}

std::vector<std::string> CVNBasicAnimation::optionsReadableStrings() {
  return namesOf(engine::AnimationPreset::animationOptions());
}

std::vector<std::string> CVNBasicAnimation::timingFunctionKeys() {
  return keysOf(engine::AnimationPreset::timingFunctions());
}

std::vector<std::int32_t> CVNBasicAnimation::timingFunctionNumbers() {
  return numbersOf(engine::AnimationPreset::timingFunctions());
}

std::vector<std::string> CVNBasicAnimation::timingFunctionReadableStrings() {
  return namesOf(engine::AnimationPreset::timingFunctions());
}

std::int32_t CVNBasicAnimation::typeFromString(std::string_view key) {
  const auto* entry = byKey(engine::AnimationPreset::animationTypes(), key);
  // An unlisted key gives the same 0 as the "none" type, so callers that must tell them apart have
  // to check the key themselves.
  return entry ? entry->number : 0;
}

// The pointer belongs to the engine's table, so the caller must not free it; keyFromAnimationType
// makes an owned string of it.
const char* CVNBasicAnimation::typeKey(std::int32_t type) {
  const auto* entry = byNumber(engine::AnimationPreset::animationTypes(), type);
  return entry ? entry->key : nullptr;
}

std::optional<std::string> CVNBasicAnimation::keyFromAnimationType(std::int32_t type) {
  if (const char* key = typeKey(type)) return key;
  return std::nullopt;
}

std::optional<std::string> CVNBasicAnimation::stringFromAnimationType(std::int32_t type) {
  if (const auto* entry = byNumber(engine::AnimationPreset::animationTypes(), type)) return entry->name;
  return std::nullopt;
}

std::int32_t CVNBasicAnimation::optionFromString(std::string_view key) {
  return engine::AnimationPreset::optionFromString(key);
}

const char* CVNBasicAnimation::optionKey(std::int32_t option) {
  const auto* entry = byNumber(engine::AnimationPreset::animationOptions(), option);
  return entry ? entry->key : nullptr;
}

std::optional<std::string> CVNBasicAnimation::keyFromAnimationOption(std::int32_t option) {
  if (const char* key = optionKey(option)) return key;
  return std::nullopt;
}

std::optional<std::string> CVNBasicAnimation::stringFromAnimationOption(std::int32_t option) {
  return engine::AnimationPreset::stringFromAnimationOption(option);
}

std::int32_t CVNBasicAnimation::timingFunctionFromString(std::string_view key) {
  const auto* entry = byKey(engine::AnimationPreset::timingFunctions(), key);
  return entry ? entry->number : 0;
}

const char* CVNBasicAnimation::timingFunctionKey(std::int32_t timingFunction) {
  const auto* entry = byNumber(engine::AnimationPreset::timingFunctions(), timingFunction);
  // Never null, unlike typeKey and optionKey, so stringFromTimingFunction can build a string from
  // it without a check.
  return entry ? entry->key : "linear";
}

std::string CVNBasicAnimation::stringFromTimingFunction(std::int32_t timingFunction) {
  return timingFunctionKey(timingFunction);
}

// The order matters as well as the content: the first entry is the fallback that setType and
// setOption take with front(), so no type may return an empty list.
std::vector<std::int32_t> CVNBasicAnimation::optionsForType(std::int32_t type) {
  switch (type) {
    case kBasicAnimationTypeExpand:
    case kBasicAnimationTypePush:
    case kBasicAnimationTypePushAndCrop: {
      std::vector<std::int32_t> sides;
      for (const auto& entry : engine::AnimationPreset::animationOptions()) {
        // Leaves out "none" and the target rectangle, which name no side; the rest keep table
        // order, so the table decides the fallback side.
        if (entry.number != 0 && entry.number != engine::kAnimationOptionRect) sides.push_back(entry.number);
      }
      return sides;
    }
    case kBasicAnimationTypeMoveAndScale:
      return {engine::kAnimationOptionRect};
    // Also covers codes outside the known types, so the list still has a first entry.
    default:
      return {0};
  }
}

// Option 0 is the one optionsForType allows for a fade, so these defaults already satisfy the
// setters.
platform::Dictionary CVNBasicAnimation::itemDefaults() {
  return {{kDefaultBeginAnimationTypeKey, platform::Value(kBasicAnimationTypeFade)},
          {kDefaultBeginAnimationOptionKey, platform::Value(0)},
          {kDefaultEndAnimationTypeKey, platform::Value(kBasicAnimationTypeFade)},
          {kDefaultEndAnimationOptionKey, platform::Value(0)}};
}

const platform::KeyTable& CVNBasicAnimation::keyTable() const {
  // Built once, on first use, with initialisation that is safe between threads, and shared by all
  // presets; the accessors therefore get the object as an argument and capture nothing.
  static const platform::KeyTable table = [] {
    platform::KeyTable keys;
    keys.add(platform::property("type", &CVNBasicAnimation::type, &CVNBasicAnimation::setType));
    keys.add(platform::property("option", &CVNBasicAnimation::option, &CVNBasicAnimation::setOption));
    keys.add(platform::property("duration", &CVNBasicAnimation::duration, &CVNBasicAnimation::setDuration));
    keys.add(platform::property("timingFunction", &CVNBasicAnimation::timingFunction,
                                &CVNBasicAnimation::setTimingFunction));
    // Described by hand because the rectangle travels as text by key, while the methods use an
    // optional rectangle.
    platform::KeyDescription frameOption;
    frameOption.name = "frameOption";
    frameOption.type = platform::Value::Type::String;
    frameOption.getter = [](const platform::ObservableObject& object) {
      const auto rect = static_cast<const CVNBasicAnimation&>(object).frameOption();
      return rect ? platform::Value(foundation::stringFromRect(*rect)) : platform::Value();
    };
    frameOption.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      const std::string* text = value.string();
      // Without text the target is cleared. Going through setFrameOption keeps the finite check
      // and the announcement.
      static_cast<CVNBasicAnimation&>(object).setFrameOption(text ? std::optional(foundation::rectFromString(*text))
                                                                  : std::nullopt);
    };
    keys.add(std::move(frameOption));
    return keys;
  }();
  return table;
}

}  // namespace graphics::items
