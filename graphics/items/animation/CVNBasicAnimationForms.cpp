// The preset's XML element and its REST dictionary.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>

#include "foundation/geometry/GeometryStrings.h"
#include "foundation/text/FixedDecimals.h"
#include "graphics/items/animation/CVNBasicAnimation.h"

namespace graphics::items {

namespace {

std::string commaJoined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ",") + key;
  return text;
}

// A null key is how a value that is not a string arrives here, and it counts as not found, so the
// validation below needs no separate type check.
bool contains(const std::vector<std::string>& keys, const std::string* key) {
  return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
}

// A decimal number at `text`: an optional sign, digits with an optional
// fraction (or a fraction alone). Advances past it; false when none is there.
bool readDecimal(std::string_view& text) {
  // The text is advanced only on success, so a failed read leaves it as it was.
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "-" and "." do not.
  // An exponent is not consumed, so in "1e5" the "e5" remains and the next literal refuses it.
  if (digits == 0) return false;
  text.remove_prefix(at);
  return true;
}

bool readLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// "{{x,y},{w,h}}" once every blank is taken out, with four decimal numbers.
bool isFrameOptionText(std::string_view original) {
  std::string compact;
  for (char c : original) {
    // The cast is needed because isspace is undefined for negative char values, which bytes
    // outside ASCII can have.
    if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  // A view into `compact`, which must stay alive and unchanged while the reads advance through it.
  std::string_view text = compact;
  // The reads consume the text from left to right and stop at the first mismatch, so their order
  // is the format itself. "{{0,0},{100,50}}" passes; the final empty test refuses anything after
  // the closing braces.
  return readLiteral(text, "{{") && readDecimal(text) && readLiteral(text, ",") && readDecimal(text) &&
         readLiteral(text, "},{") && readDecimal(text) && readLiteral(text, ",") && readDecimal(text) &&
         readLiteral(text, "}}") && text.empty();
}

// Lenient, as the project reader is: anything that is not a number reads 0.
double doubleAttribute(const pugi::xml_node& element, const char* name) {
  // An absent attribute gives an empty text in pugixml, which holds no number and so reads 0.
  const char* text = element.attribute(name).value();
  double value = 0;
  // from_chars ignores the locale and stops at the first character that does not fit, so "2.5s"
  // reads 2.5. It skips no blanks and takes no plus sign, so " 2" and "+2" read 0.
  const auto result = std::from_chars(text, text + std::strlen(text), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

}  // namespace

std::shared_ptr<CVNBasicAnimation> CVNBasicAnimation::initWithXMLElement(const pugi::xml_node& element) {
  auto animation = std::make_shared<CVNBasicAnimation>();
  animation->state_ = stateFromXMLElement(element);
  return animation;
}

// Returns null when the element says no more than a default preset does, so the caller must be
// ready for no object. One attribute that differs, such as a duration of 1, is enough to get one.
std::shared_ptr<CVNBasicAnimation> CVNBasicAnimation::initWithXMLElementUnlessDefault(const pugi::xml_node& element) {
  State read = stateFromXMLElement(element);
  const engine::AnimationPreset& values = read.values;
  // A negative zero is written "-0.000000": not the default's text.
  const bool isDefault = values.type() == engine::BasicAnimationType::None && values.option() == 0 &&
                         values.duration() == 0 && !std::signbit(values.duration()) &&
                         values.timingFunction() == 0 && !read.frameOption;
  if (isDefault) return nullptr;
  auto animation = std::make_shared<CVNBasicAnimation>();
  animation->state_ = std::move(read);
  return animation;
}

// Parses before taking the lock, so the lock is held only for the two assignments. An element
// without a usable frame option clears the one held before, while anything else in the state is
// kept.
void CVNBasicAnimation::readXMLElement(const pugi::xml_node& element) {
  const State read = stateFromXMLElement(element);
  std::lock_guard guard(mutex_);
  state_.values = read.values;
  state_.frameOption = read.frameOption;
}

CVNBasicAnimation::State CVNBasicAnimation::stateFromXMLElement(const pugi::xml_node& element) {
  State state;
  state.values.setType(static_cast<engine::BasicAnimationType>(typeFromString(element.attribute("type").value())));
  state.values.setOption(optionFromString(element.attribute("option").value()));
  state.values.setDuration(doubleAttribute(element, "duration"));
  state.values.setTimingFunction(timingFunctionFromString(element.attribute("timingFunction").value()));
  // The type has to be set before this test, since the frame option is read for move-and-scale
  // alone.
  if (state.values.type() == engine::BasicAnimationType::MoveAndScale) {
    if (const pugi::xml_attribute frame = element.attribute("frameOption")) {
      const foundation::Rect rect = foundation::rectFromString(frame.value());
      // A rectangle with an infinite or NaN part is dropped, and the preset then counts as having
      // no frame option.
      if (foundation::isFinite(rect)) state.frameOption = rect;
    }
  }
  return state;
}

pugi::xml_node CVNBasicAnimation::XMLElementWithName(pugi::xml_node parent, std::string_view name) const {
  return XMLElementWithState(parent, name, state());
}

// Goes through the same writer as a real preset, so both have the same attributes and number
// format. The static state is built once, on the first call.
pugi::xml_node CVNBasicAnimation::defaultXMLElementWithName(pugi::xml_node parent, std::string_view name) {
  static const State defaults;
  return XMLElementWithState(parent, name, defaults);
}

pugi::xml_node CVNBasicAnimation::XMLElementWithState(pugi::xml_node parent, std::string_view name,
                                                      const State& current) {
  // Copied into a string because a string_view need not end in a null character, which
  // append_child relies on.
  pugi::xml_node element = parent.append_child(std::string(name).c_str());
  const auto type = static_cast<std::int32_t>(current.values.type());
  const char* typeText = typeKey(type);
  // A type without a key is written as an empty attribute, while an option without a key leaves
  // its attribute out.
  element.append_attribute("type").set_value(typeText ? typeText : "");
  if (const char* option = optionKey(current.values.option())) element.append_attribute("option").set_value(option);
  // Six decimals are always written, so 1.5 becomes "1.500000".
  const std::string duration = foundation::fixedDecimals(current.values.duration(), 6);
  element.append_attribute("duration").set_value(duration.c_str(), duration.size());
  element.append_attribute("timingFunction").set_value(timingFunctionKey(current.values.timingFunction()));
  // Mirrors the reader, which looks at the frame option for this type only.
  if (type == kBasicAnimationTypeMoveAndScale && current.frameOption) {
    element.append_attribute("frameOption") = foundation::stringFromRect(*current.frameOption).c_str();
  }
  return element;
}

// Checks the entries without changing the preset, and gathers the messages of all bad ones instead
// of stopping at the first. Keys it does not know pass without an error, and missing keys are not
// errors either.
bool CVNBasicAnimation::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                         std::string* outErrorString) const {
  std::string message;
  int errors = 0;
  // Each message starts on a line of its own after the first error.
  auto fail = [&](const std::string& text) {
    message += (errors > 0 ? "\n" : "") + text;
    ++errors;
  };
  auto invalid = [](const std::string& what, const std::string& key, const std::vector<std::string>& possible) {
    return "Invalid value for " + what + " with key " + key + " possible values: " + commaJoined(possible);
  };
  for (const auto& [key, value] : values) {
    if (key == "type") {
      if (!contains(typesKeys(), value.string())) fail(invalid("animation", key, typesKeys()));
    } else if (key == "option") {
      if (!contains(optionsKeys(), value.string())) fail(invalid("animation", key, optionsKeys()));
    } else if (key == "duration") {
      // Infinite durations too: a preset never ends on them.
      const bool valid = value.isNumber() && std::isfinite(*value.real()) && *value.real() >= 0.0;
      // The number test comes first in `valid` because real() is dereferenced after it; a NaN
      // duration fails the finite test.
      if (!valid) fail("Invalid value for animation with key " + key + " (>= 0.0)");
    } else if (key == "timingFunction") {
      if (!contains(timingFunctionKeys(), value.string())) {
        fail(invalid("timing function", key, timingFunctionKeys()));
      }
    } else if (key == "frameOption") {
      // Appended as it stands, without a line of its own.
      if (!value.string() || !isFrameOptionText(*value.string())) {
        message += "Invalid frame option. Valid format is {{x,y},{w,h}}";
        ++errors;
      }
    }
  }
  // Written on success too, so an old message in the caller's string is replaced by an empty one.
  // A null pointer means the caller wants no text.
  if (outErrorString) *outErrorString = message;
  return errors == 0;
}

// Does no checking of its own: a duration that is not a number becomes 0, and other values of the
// wrong kind are parsed as empty text. Callers that want errors must call
// canApplyValuesFromRESTDictionary first. Keys absent from the dictionary leave their values
// untouched.
void CVNBasicAnimation::applyValuesFromDictionary(const platform::Dictionary& values) {
  const platform::Value entries(values);
  if (values.contains("type")) setType(typeFromString(entries["type"].stringOr("")));
  if (values.contains("option")) setOption(optionFromString(entries["option"].stringOr("")));
  if (values.contains("duration")) setDuration(entries["duration"].realOr(0));
  if (values.contains("timingFunction")) {
    setTimingFunction(timingFunctionFromString(entries["timingFunction"].stringOr("")));
  }
  if (values.contains("frameOption")) setFrameOption(foundation::rectFromString(entries["frameOption"].stringOr("")));
}

}  // namespace graphics::items
