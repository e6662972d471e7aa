/*
 * Holds the state shared by the transition kinds: identity, type, timing, thumbnail, visibility
 * and online status. It can be filled from a property-list dictionary, which reports required keys
 * that are absent or wrong, or from an XML element, which accepts absent attributes; both forms
 * can be written back. Subclasses extend readDictionary and dictionaryRepresentation, calling the
 * base version first, and copying is built on that pair. Setters pass a key name with the new
 * value, and string-keyed access leads to the same setters. Fields are guarded by mutex_, which
 * the bulk readers and writers hold across their whole group of fields.
 */
#include "engine/transitions/CVNTransition.h"

#include <cstdio>
#include <map>

#include "engine/transitions/BundleImage.h"
#include "foundation/text/XMLValidation.h"
#include "platform/plist/Base64.h"
#include "platform/Diagnostics.h"
#include "platform/application/UserDefaults.h"
#include "platform/media/ScaledImageDecoding.h"

namespace engine {

namespace {

// The index is the numeric value of TransitionType, and the conversions cast in both directions,
// so this order must follow the enum.
constexpr const char* kTypeStrings[] = {"layer", "alphaMovie", "maskingMovie", "shader"};

std::optional<std::string> stringFor(const platform::Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

// Numbers as the property-list readers give them (integers, reals, booleans).
std::optional<double> numberFor(const platform::Value& value) { return value.real(); }

// One offset: seconds, else frames at "movieFrameRate" above 1 fps, else not
// needed when the cut frame is given; otherwise reported under the key the
// dictionary got wrong.
void readOffset(const platform::Dictionary& dictionary, const char* secondsKey, const char* framesKey,
                double& offset, std::vector<std::string>& missingKeys) {
  // Looks in the dictionary directly, because the steps below must tell an absent key from one
  // with a value of the wrong kind.
  auto find = [&](const char* key) -> const platform::Value* {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
  };
  // Seconds that are present but not a number do not end the search; the frame form is still
  // tried.
  if (const platform::Value* seconds = find(secondsKey); seconds && numberFor(*seconds)) {
    offset = *numberFor(*seconds);
    return;
  }
  const platform::Value* rateValue = find("movieFrameRate");
  const double frameRate = rateValue ? numberFor(*rateValue).value_or(0.0) : 0.0;
  const platform::Value* frames = find(framesKey);
  // For example, 12 frames at 24 fps give 0.5 seconds. A rate of exactly 1, or one that is absent
  // or not a number, rules this form out.
  if (frameRate > 1.0 && frames && numberFor(*frames)) {
    offset = *numberFor(*frames) / frameRate;
    return;
  }
  // The offset keeps the value the caller put in, and nothing is reported.
  if (find("CutFrameNumber")) return;
  // The frame key is named only if the rate was usable and the frame entry was there but not a
  // number; in other cases the seconds key is named.
  missingKeys.push_back(frameRate > 1.0 && frames ? framesKey : secondsKey);
}

// Fixed notation with six decimals, so 0.5 becomes "0.500000". snprintf never writes past the
// buffer; text longer than 63 characters would be cut.
std::string formatSeconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  return text;
}

}  // namespace

CVNTransition::CVNTransition() = default;

// Values are stored as given, with no check of the offsets against the duration.
CVNTransition::CVNTransition(std::optional<std::string> uniqueID, std::optional<std::string> displayName,
                             TransitionType type, double duration, double itemAEndOffset, double itemBStartOffset)
    : type_(type),
      uniqueID_(std::move(uniqueID)),
      name_(std::move(displayName)),
      itemAEndOffset_(itemAEndOffset),
      itemBStartOffset_(itemBStartOffset),
      duration_(duration) {}

CVNTransition::~CVNTransition() = default;

void CVNTransition::registerDefaults(platform::UserDefaults& defaults) {
  defaults.registerDefaults({{kDefaultTransitionDurationKey, platform::Value(kDefaultTransitionDuration)}});
}

// Keeps first-seen order and drops repeats. A movie transition with an unknown type reports
// transitionType from the base and again from the subclass; without this check one bad key would
// get the message for several.
void CVNTransition::MissingKeys::add(std::string key) {
  for (const auto& known : keys_) {
    if (known == key) return;
  }
  keys_.push_back(std::move(key));
}

std::string CVNTransition::MissingKeys::message() const {
  // One key gives, for example, "Value for key: duration is missing or invalid"; two give a list
  // such as "uniqueID,duration" after the other text.
  if (keys_.size() == 1) return "Value for key: " + keys_.front() + " is missing or invalid";
  std::string joined;
  for (const auto& key : keys_) joined += (joined.empty() ? "" : ",") + key;
  return "Some required values are missing for keys: " + joined;
}

std::shared_ptr<CVNTransition> CVNTransition::initWithDictionary(const platform::Dictionary& dictionary,
                                                                 std::string* error) {
  return makeFromDictionary<CVNTransition>(dictionary, error);
}

// Collects each problem instead of stopping at the first, so the message can name them together.
// The fields are written even when keys are missing, so it is the contents of the missing list
// that tell whether the result is usable.
void CVNTransition::readDictionary(const platform::Dictionary& dictionary, MissingKeys& missing) {
  const platform::Value entries(dictionary);
  auto uniqueID = stringFor(entries["uniqueID"]);
  if (!uniqueID) missing.add("uniqueID");
  auto displayName = stringFor(entries["displayName"]);
  if (!displayName) missing.add("displayName");
  auto typeString = stringFor(entries["transitionType"]);
  // An absent type and an unrecognised one both become Unknown and are reported under the same
  // key.
  const TransitionType type = typeString ? transitionTypeFromString(*typeString) : TransitionType::Unknown;
  if (type == TransitionType::Unknown) missing.add("transitionType");
  auto duration = numberFor(entries["duration"]);
  if (!duration) missing.add("duration");

  std::vector<std::string> missingOffsets;
  // These defaults survive when the dictionary gives a cut frame number instead of offsets.
  double itemAEndOffset = 1.0, itemBStartOffset = 0.0;
  readOffset(dictionary, "itemAEndOffset", "itemAEndFrameOffset", itemAEndOffset, missingOffsets);
  readOffset(dictionary, "itemBStartOffset", "itemBStartFrameOffset", itemBStartOffset, missingOffsets);
  for (auto& key : missingOffsets) missing.add(std::move(key));

  // Taken after parsing, so the lock covers only the assignments. Subclasses lock again for their
  // own fields after this function returns.
  std::lock_guard lock(mutex_);
  uniqueID_ = std::move(uniqueID);
  name_ = std::move(displayName);
  type_ = type;
  // A missing duration leaves the current one, whereas a missing ID or name clears its field.
  duration_ = duration.value_or(duration_);
  itemAEndOffset_ = itemAEndOffset;
  itemBStartOffset_ = itemBStartOffset;
  isUserTransition_ = entries["userTransition"].boolean().value_or(false);
  // Only the bytes are taken over; no picture is decoded here.
  if (const platform::Data* thumbnail = entries["thumbnail"].data()) thumbnailAsData_ = *thumbnail;
}

// One lock spans all the reads, so the entries describe a single moment. An absent ID or name is
// written as an empty string, which the reader accepts as present. The warning, show and online
// are left out, so a copy does not inherit them.
platform::Dictionary CVNTransition::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  platform::Dictionary dictionary{
      {"uniqueID", platform::Value(uniqueID_.value_or(""))},
      {"displayName", platform::Value(name_.value_or(""))},
      {"transitionType", platform::Value(stringFromTransitionType(static_cast<std::uint64_t>(type_)))},
      {"duration", platform::Value(duration_)},
      {"itemAEndOffset", platform::Value(itemAEndOffset_)},
      {"itemBStartOffset", platform::Value(itemBStartOffset_)},
      {"userTransition", platform::Value(isUserTransition_)},
  };
  // The image bytes are written for user transitions only; others can find their picture in the
  // bundle through the unique ID.
  if (isUserTransition_ && thumbnailAsData_) dictionary["thumbnail"] = platform::Value(*thumbnailAsData_);
  return dictionary;
}

// Unlike the dictionary reader, this requires no attribute: an absent one leaves the member
// default. The fields are set without the lock because no other thread can know the new object
// yet.
std::shared_ptr<CVNTransition> CVNTransition::initWithXMLElement(const pugi::xml_node& element) {
  auto transition = std::make_shared<CVNTransition>();
  if (auto attribute = element.attribute("uniqueID")) transition->uniqueID_ = attribute.value();
  if (auto attribute = element.attribute("displayName")) transition->name_ = attribute.value();
  if (auto attribute = element.attribute("transitionType")) {
    transition->type_ = transitionTypeFromString(attribute.value());
  }
  if (auto attribute = element.attribute("duration")) transition->duration_ = attribute.as_double();
  if (auto attribute = element.attribute("itemBStartOffset")) transition->itemBStartOffset_ = attribute.as_double();
  auto itemAEnd = element.attribute("itemAEndOffset");
  // Without the attribute, item A's end offset equals the duration, so a duration of 2 gives 2.
  // The duration must therefore be read before this line.
  transition->itemAEndOffset_ = itemAEnd ? itemAEnd.as_double() : transition->duration_;
  return transition;
}

// Appends the element to the parent and returns a handle to it; the node belongs to the parent's
// document. The temporary strings below live until the end of their statements, and pugixml copies
// the text.
pugi::xml_node CVNTransition::XMLElement(pugi::xml_node parent) const {
  std::lock_guard lock(mutex_);
  pugi::xml_node element = parent.append_child("transition");
  element.append_attribute("uniqueID") = uniqueID_.value_or("").c_str();
  // The name is free text and may hold characters XML does not allow, so it is passed through
  // validXMLString first.
  element.append_attribute("displayName") = foundation::validXMLString(name_.value_or("")).c_str();
  element.append_attribute("transitionType") = stringFromTransitionType(static_cast<std::uint64_t>(type_)).c_str();
  element.append_attribute("duration") = formatSeconds(duration_).c_str();
  element.append_attribute("itemAEndOffset") = formatSeconds(itemAEndOffset_).c_str();
  element.append_attribute("itemBStartOffset") = formatSeconds(itemBStartOffset_).c_str();
  element.append_attribute("userTransition") = isUserTransition_ ? "true" : "false";
  return element;
}

// Makes a plain CVNTransition; subclasses override it so that their own type and fields are kept.
std::shared_ptr<CVNTransition> CVNTransition::copy() const { return initWithDictionary(dictionaryRepresentation(), nullptr); }

// Takes a raw number rather than the enum so that a value outside the table can be named in the
// log. Valid indexes are 0 to 3; from 4 up the result is "unknown".
std::string CVNTransition::stringFromTransitionType(std::uint64_t type) {
  if (type < std::size(kTypeStrings)) return kTypeStrings[type];
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                             "Missing implementation for stringFromTransitionType: " + std::to_string(type));
  return "unknown";
}

// Exact, case-sensitive match; "maskingMovie" is found at index 2, which becomes the enum value.
TransitionType CVNTransition::transitionTypeFromString(std::string_view string) {
  for (std::size_t type = 0; type < std::size(kTypeStrings); ++type) {
    if (string == kTypeStrings[type]) return static_cast<TransitionType>(type);
  }
  return TransitionType::Unknown;
}

std::optional<std::string> CVNTransition::presentablePropertyNameForKey(std::string_view key) {
  // The transparent comparator std::less<> lets find take a string_view without building a
  // std::string.
  static const std::map<std::string, std::string, std::less<>> kNames{
      {"name", "Transition Name"},
      {"itemAEndOffset", "Transition End of Previous Item"},
      {"itemBStartOffset", "Transition Start of Next Item"},
      {"duration", "Transition Duration"},
      {"thumbnail", "Transition Thumbnail"},
      {"shouldPremultiplyByAlpha", "Transition Should Premultiply RGB by alpha"},
      {"show", "Show/Hide Transition"},
  };
  auto it = kNames.find(key);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// Each of these keys also has a presentable name above. The last one belongs to movie transitions,
// and the base valueForKey returns an empty value for it; "show" has a name but is not observed
// for undo.
const std::vector<std::string>& CVNTransition::keysForValuesToObserveForUndo() {
  static const std::vector<std::string> kKeys{"name",     "itemAEndOffset", "itemBStartOffset",
                                              "duration", "thumbnail",      "shouldPremultiplyByAlpha"};
  return kKeys;
}

bool CVNTransition::isPresentablePropertyWithName(std::string_view, std::string_view) const { return false; }

// Movie types and unknown ones are not editable.
bool CVNTransition::isDurationEditable() const {
  const TransitionType kind = type();
  return kind == TransitionType::Layer || kind == TransitionType::Shader;
}

foundation::ImageRef CVNTransition::transitionIcon() { return bundleImageNamed("Transition"); }

// Scales both offsets by the ratio of new to old duration, so their relative positions stay. Going
// from 2 to 4 seconds turns offsets of 1.5 and 0.5 into 3 and 1. The old duration is read first
// because the ratio depends on it. Each setter is a separate change, and the duration comes last.
void CVNTransition::setDuration(double duration, bool updateOffsets) {
  const double oldDuration = this->duration();
  // From a duration of 0 there is no ratio to keep: the offsets stay.
  if (updateOffsets && oldDuration != 0.0) {
    const double scale = duration / oldDuration;
    setItemAEndOffset(itemAEndOffset() * scale);
    setItemBStartOffset(itemBStartOffset() * scale);
  }
  setDuration(duration);
}

// Goes through the getters, and a subclass tries its own keys before falling back to this. An
// unknown key gives an empty value.
platform::Value CVNTransition::valueForKey(std::string_view key) const {
  if (key == "uniqueID") return toValue(uniqueID());
  if (key == "name") return toValue(name());
  if (key == "itemAEndOffset") return toValue(itemAEndOffset());
  if (key == "itemBStartOffset") return toValue(itemBStartOffset());
  if (key == "duration") return toValue(duration());
  if (key == "userTransition") return toValue(isUserTransition());
  if (key == "warning") return toValue(warning());
  if (key == "show") return toValue(show());
  if (key == "online") return toValue(online());
  if (key == "thumbnail") return toValue(thumbnailAsData());
  return {};
}

// A value of the wrong kind is not refused: numbers become 0, booleans false, and strings and
// thumbnails are cleared. An unknown key does nothing.
void CVNTransition::setValueForKey(std::string_view key, const platform::Value& value) {
  if (key == "uniqueID") return setUniqueID(stringFor(value));
  if (key == "name") return setName(stringFor(value));
  if (key == "itemAEndOffset") return setItemAEndOffset(value.realOr(0.0));
  if (key == "itemBStartOffset") return setItemBStartOffset(value.realOr(0.0));
  // The one-argument setter leaves the offsets as they are.
  if (key == "duration") return setDuration(value.realOr(0.0));
  if (key == "userTransition") return setIsUserTransition(value.booleanOr(false));
  if (key == "warning") return setWarning(stringFor(value));
  if (key == "show") return setShow(value.booleanOr(false));
  if (key == "online") return setOnline(value.booleanOr(false));
  if (key == "thumbnail") {
    const platform::Data* data = value.data();
    setThumbnailAsData(data ? std::optional<platform::Data>(*data) : std::nullopt);
  }
}

void CVNTransition::setThumbnailFromBase64String(std::string_view base64) {
  // Text that does not decode leaves the present thumbnail untouched.
  if (auto data = platform::base64Decode(base64)) setThumbnailAsData(std::move(*data));
}

// Decodes first, then stores the bytes, then the picture, then announces the change. Decoding
// comes before the exchange because the exchange moves the bytes away, and it runs outside the
// lock so that other threads can still read fields meanwhile.
void CVNTransition::setThumbnailAsData(std::optional<platform::Data> data) {
  foundation::ImageRef image;
  if (data) {
    // Within the memory and time limits of every still's decode: a transition file's image is outside data.
    // Set on any thread, the main one too, so it never waits for the memory other decodes hold: without
    // room it is not shown.
    platform::media::ScaledImageLimits limits;
    limits.memoryWaitLimit = platform::Clock::Duration::zero();
    if (auto decoded = platform::media::decodeScaledImage(*data, limits)) image = std::move(decoded->picture);
  }
  auto change = exchangeField(thumbnailAsData_, std::move(data), [](const auto& v) { return toValue(v); });
  // Without a reported change, the newly decoded picture is dropped and no notice is sent.
  if (!change) return;
  if (image) {
    // The inner scope releases the lock before the notice below, so an observer can call
    // thumbnail() and find the new picture.
    std::lock_guard lock(mutex_);
    thumbnail_ = std::move(image);
  }
  didChangeValueForKey("thumbnail", change->old, change->now);
}

std::optional<platform::Data> CVNTransition::thumbnailAsData() const { return getField(thumbnailAsData_); }

// Looks up the bundled picture on the first request and keeps it, so this const getter may write
// the cached field and needs the lock for that. If nothing is found the field stays empty and the
// next call looks again.
foundation::ImageRef CVNTransition::thumbnail() const {
  std::lock_guard lock(mutex_);
  if (!thumbnail_ && uniqueID_) thumbnail_ = bundleImageNamed("TR_" + *uniqueID_);
  return thumbnail_;
}

// Encodes the image at its full pixel size and hands the bytes to setThumbnailAsData, which
// decodes them again, so the stored bytes and the picture come from the same data. A null image or
// an empty encoding changes nothing.
void CVNTransition::setCGImageRef(const foundation::ImageRef& image) {
  if (!image) return;
  const foundation::Size size{static_cast<double>(image->width()), static_cast<double>(image->height())};
  auto jpeg = foundation::CGImageUtil::bitmapImageDataForImage(image, size, 0.5, nullptr);
  if (!jpeg.empty()) setThumbnailAsData(std::move(jpeg));
}

TransitionType CVNTransition::type() const { return getField(type_); }
void CVNTransition::setType(TransitionType type) { setField("type", type_, type); }
std::optional<std::string> CVNTransition::uniqueID() const { return getField(uniqueID_); }
void CVNTransition::setUniqueID(std::optional<std::string> uniqueID) { setField("uniqueID", uniqueID_, std::move(uniqueID)); }
std::optional<std::string> CVNTransition::name() const { return getField(name_); }
void CVNTransition::setName(std::optional<std::string> name) { setField("name", name_, std::move(name)); }
double CVNTransition::itemAEndOffset() const { return getField(itemAEndOffset_); }
void CVNTransition::setItemAEndOffset(double seconds) { setField("itemAEndOffset", itemAEndOffset_, seconds); }
double CVNTransition::itemBStartOffset() const { return getField(itemBStartOffset_); }
void CVNTransition::setItemBStartOffset(double seconds) { setField("itemBStartOffset", itemBStartOffset_, seconds); }
double CVNTransition::duration() const { return getField(duration_); }
void CVNTransition::setDuration(double seconds) { setField("duration", duration_, seconds); }
bool CVNTransition::isUserTransition() const { return getField(isUserTransition_); }
void CVNTransition::setIsUserTransition(bool isUserTransition) {
  // The key is "userTransition", as in valueForKey, setValueForKey and the dictionary, not the
  // name of the method.
  setField("userTransition", isUserTransition_, isUserTransition);
}
std::optional<std::string> CVNTransition::warning() const { return getField(warning_); }
void CVNTransition::setWarning(std::optional<std::string> warning) { setField("warning", warning_, std::move(warning)); }
bool CVNTransition::show() const { return getField(show_); }
void CVNTransition::setShow(bool show) { setField("show", show_, show); }
bool CVNTransition::online() const { return getField(online_); }
void CVNTransition::setOnline(bool online) { setField("online", online_, online); }

}  // namespace engine
