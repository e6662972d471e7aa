// CVNCGItem: its values and commands from the REST interface.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/log/CallSiteFolding.h"
#include "graphics/items/base/CVNCGItem.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

namespace {

// The upper limit for width and height in kScalarKeys; the lower one is 1, so a client cannot make
// a side zero or negative.
inline constexpr double kLongestSide = 32767;
// The latest time an item knows: its "forever".
inline constexpr double kLatestTime = kItemStaysForever;
// Counted in characters by hasValidValue(), so the text may take more bytes than this.
inline constexpr std::size_t kLongestDisplayName = 4096;
// How long a REST command waits for the main queue to take it.
inline constexpr std::chrono::seconds kMainQueueWaitLimit{10};

enum class KeyType { String, Number };

struct RESTKey {
  const char* name;
  KeyType type;
  // The values a number may take.
  double lowest;
  double highest;
};

// An infinite bound means no limit. Infinity itself is still refused, because hasValidValue() asks
// for a finite number first.
constexpr double kAny = HUGE_VAL;

// A log line shows at most this much of a dictionary a client sent.
constexpr std::size_t kLoggedDictionaryBytes = 512;

// One line for the log, "{key = value; …}", a dictionary inside described the
// same way, and cut with "…" past the limit above.
void describeEntries(const platform::Dictionary& values, std::string& out) {
  out += "{";
  // The inner calls append to the same string, so the limit applies to the whole text and not to
  // each level. It is tested only between entries: one long value can overshoot it, and
  // describedDictionary() cuts the rest.
  for (auto entry = values.begin(); entry != values.end() && out.size() < kLoggedDictionaryBytes; ++entry) {
    if (entry != values.begin()) out += "; ";
    out += entry->first + " = ";
    if (const platform::Dictionary* inner = entry->second.dictionary()) {
      describeEntries(*inner, out);
    } else {
      out += entry->second.describe();
    }
  }
  out += "}";
}

std::string describedDictionary(const platform::Dictionary& values) {
  std::string out;
  describeEntries(values, out);
  if (out.size() <= kLoggedDictionaryBytes) return out;
  // The text is longer than the limit here, so the byte at the cut exists. If a three-byte
  // character starts at 511, byte 512 is a continuation byte, the cut steps back to 511 and the
  // whole character goes. The ellipsis comes on top of the limit.
  std::size_t cut = kLoggedDictionaryBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out.resize(cut);
  return out + "…";
  return out;
}

// The scalar keys, in the order they are applied.
constexpr RESTKey kScalarKeys[] = {
    {"beginTime", KeyType::Number, 0, kLatestTime},
    {"beginTimeFromNow", KeyType::Number, 0, kLatestTime},
    {"holdDuration", KeyType::Number, 0, kLatestTime},
    {"displayName", KeyType::String, 0, 0},
    {"hidden", KeyType::Number, -kAny, kAny},
    {"originX", KeyType::Number, -kAny, kAny},
    {"originY", KeyType::Number, -kAny, kAny},
    {"width", KeyType::Number, 1, kLongestSide},
    {"height", KeyType::Number, 1, kLongestSide},
};

// A boolean passes as a number because "hidden" is listed as one, and clients may send true or
// false for it.
bool isNumber(const platform::Value& value) { return value.isNumber() || value.isBoolean(); }

// The type must have been checked before: for a string key the pointer from string() is used
// without a test.
bool hasValidValue(const RESTKey& key, const platform::Value& value) {
  if (key.type == KeyType::String) {
    // Characters, not bytes: every byte but UTF-8's continuation bytes starts one.
    const std::string& text = *value.string();
    if (text.find('\0') != std::string::npos) return false;  // a name ends at its first NUL below
    // "é" takes two bytes, 0xC3 and 0xA9; the second gives 0x80 under the mask and is skipped, so
    // the letter counts once.
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return static_cast<std::size_t>(characters) <= kLongestDisplayName;
  }
  const double number = value.realOr(0);
  return std::isfinite(number) && number >= key.lowest && number <= key.highest;
}

void append(std::string& messages, const std::string& message) {
  if (!messages.empty()) messages += "\n";
  messages += message;
}

}  // namespace

// Uses the type of the actual object, so a subclass gives its own name.
// "graphics::items::CVNCGItem" becomes "CVNCGItem"; if demangling fails, the raw name is used. The
// demangled text comes from malloc, hence std::free.
std::string CVNCGItem::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

// Checks without changing the item and gathers each problem, one per line, instead of stopping at
// the first. It works on a copy and strikes out the keys it knows; what is left over at the end is
// unknown and reported together. On success the error string is set to empty.
bool CVNCGItem::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                 std::string* outErrorString) const {
  platform::Dictionary remaining = values;
  std::string messages;
  for (const RESTKey& key : kScalarKeys) {
    const auto found = remaining.find(key.name);
    if (found == remaining.end()) continue;
    const platform::Value& value = found->second;
    const bool typeMatches = key.type == KeyType::String ? value.isString() : isNumber(value);
    if (!typeMatches) {
      append(messages, "Wrong type for '" + std::string(key.name) + "' property. Expected type '" +
                           (key.type == KeyType::String ? "string" : "number") + "'");
    } else if (!hasValidValue(key, value)) {
      append(messages, "Wrong value for '" + std::string(key.name) + "' property");
    }
    // Struck out even when the value was wrong, or the key would be reported again as unknown.
    remaining.erase(found);
  }
  for (const char* name : {"inAnimation", "outAnimation"}) {
    const auto found = remaining.find(name);
    if (found == remaining.end()) continue;
    const platform::Dictionary* preset = found->second.dictionary();
    std::string presetMessage;
    if (!preset) {
      append(messages, "Wrong type for '" + std::string(name) + "' property. Expected type 'dictionary'");
    } else if (!(std::string_view(name) == "inAnimation" ? inAnimation() : outAnimation())
                    ->canApplyValuesFromRESTDictionary(*preset, &presetMessage)) {
      append(messages, presetMessage);
    }
    remaining.erase(found);
  }
  if (!remaining.empty()) {
    std::string message = "'" + CGItemTypeKey() + "' error: ";
    for (const auto& [key, value] : remaining) message += "'" + key + "' ";
    message += remaining.size() == 1 ? "property is invalid or not yet updatable"
                                     : "properties are invalid or not yet updatable";
    append(messages, message);
  }
  if (outErrorString) *outErrorString = messages;
  return messages.empty();
}

// Does not check the values, so canApplyValuesFromRESTDictionary() has to accept them first. Keys
// that are absent leave their properties alone.
bool CVNCGItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  const ItemProject* owner = project();
  // A remote client may send changes without pause: at most a line a second, the rest counted.
  foundation::logFoldedLine(2, false,
                            "GRV: CGItem: %s - Item '%s' in project '%s' - Apply values from REST dictionary: %s",
                            className().c_str(), displayName().c_str(),
                            owner ? owner->projectDisplayName().c_str() : "",
                            describedDictionary(values).c_str());
  // Looks the key up without testing the result, so it may be called only after contains() has
  // said yes.
  const auto number = [&](const char* key) { return values.find(key)->second.realOr(0); };
  if (values.contains("beginTime")) setBeginTime(number("beginTime"));
  // Applied after "beginTime", so it wins when both are sent: with the project at 12, a beginTime
  // of 3 and a beginTimeFromNow of 5, the item ends up at 17. Without a project the current time
  // counts as 0.
  if (values.contains("beginTimeFromNow"))
    setBeginTime((owner ? owner->currentTime() : 0) + number("beginTimeFromNow"));
  if (values.contains("holdDuration")) setHoldDuration(number("holdDuration"));
  if (values.contains("displayName")) setDisplayName(values.find("displayName")->second.stringOr(""));
  if (values.contains("hidden")) setIsHidden(values.find("hidden")->second.booleanOr(false));
  if (values.contains("originX")) setMinX(number("originX"));
  if (values.contains("originY")) setMinY(number("originY"));
  if (values.contains("width")) setWidth(number("width"));
  if (values.contains("height")) setHeight(number("height"));
  bool presetsChanged = false;
  if (const auto found = values.find("inAnimation"); found != values.end() && found->second.dictionary()) {
    inAnimation()->applyValuesFromDictionary(*found->second.dictionary());
    presetsChanged = true;
  }
  if (const auto found = values.find("outAnimation"); found != values.end() && found->second.dictionary()) {
    outAnimation()->applyValuesFromDictionary(*found->second.dictionary());
    presetsChanged = true;
  }
  // The presets were changed directly, so the key frames are brought up to date here, once for
  // both.
  if (presetsChanged) updateKeyFrameAnimations();
  return true;
}

// Moves the begin time so that the wanted transition starts after the delay, counted from the
// project's current time. Reached through handleRestCommand(), which runs it on the main queue.
void CVNCGItem::startTransitionByREST(bool in, double delay) {
  const double now = project() ? project()->currentTime() : 0;
  if (in) {
    setBeginTime(now + delay);
    // Brings back "stay forever" only if an out transition by REST had switched it off. The
    // exchange clears the mark as it reads it, so a second start does not switch it on again.
    if (stayForeverBeforeStartingOutTransition() && stayForeverStoppedByREST_.exchange(false)) {
      setStayForever(true);
      updateKeyFrameAnimations();
    }
    return;
  }
  // An item that stays forever would never reach its out transition, so this is switched off, and
  // remembered for the next in transition.
  if (stayForever()) {
    setStayForeverBeforeStartingOutTransition(true);
    stayForeverStoppedByREST_ = true;
    setStayForever(false);
    updateKeyFrameAnimations();
  }
  // Counts back from the wanted end of the hold. With now 100, an in transition of 2, a hold of 10
  // and a delay of 1, the item begins at 89, is fully in at 91 and starts to leave at 101, one
  // after now.
  setBeginTime(now - inAnimation()->duration() - holdDuration() + delay);
}

// Knows two commands and refuses others with a message. A delay that is missing, not a number or
// not finite counts as 0, while a negative one is let through.
bool CVNCGItem::handleRestCommand(std::string_view command, const platform::Dictionary& parameters,
                                  std::string* outError) {
  const bool in = command == "startInTransition";
  if (!in && command != "startOutTransition") {
    if (outError) *outError = "Action invalid";
    return false;
  }
  double delay = 0;
  if (const auto found = parameters.find("delay"); found != parameters.end()) delay = found->second.realOr(0);
  if (!std::isfinite(delay)) delay = 0;
  platform::DispatchQueue& main = platform::DispatchQueue::main();
  // Waiting on the main queue from the main queue would never end.
  if (main.isCurrent()) {
    startTransitionByREST(in, delay);
    return true;
  }
  // Keeps the item alive for as long as the queue holds the block.
  const auto self = shared_from_this();
  if (!main.sync([self, in, delay] { self->startTransitionByREST(in, delay); }, kMainQueueWaitLimit)) {
    if (outError) *outError = "Action not performed: the main queue is busy";
    return false;
  }
  return true;
}

}  // namespace graphics::items
