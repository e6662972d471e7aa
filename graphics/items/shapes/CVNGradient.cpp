/*
 * Models a gradient fill that can be observed by key and converted to and from a dictionary or an
 * XML element. The constructor takes its values from the item defaults; both init functions start
 * from such an object and apply what they can read through the setters, so unreadable input still
 * yields a usable gradient. Setters make their change inside changeValueForKey, and the key table
 * links the single keys to "gradientAppearance". The colour stops and centre point share one
 * mutex, while angle and type are atomics.
 */
#include "graphics/items/shapes/CVNGradient.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <sstream>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/LenientText.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

constexpr const char* kTypeKey = "gradientType";
constexpr const char* kDescriptionKey = "CoreGraphicGradientDescription";
constexpr const char* kAngleDefaultKey = "CVNGradientAngle";
constexpr const char* kColorComponents[] = {"red", "green", "blue", "alpha"};

// "gradient" and "centerPoint" get a getter but no setter here, so the table offers them for
// reading. The casts in their getters rely on the table being handed out by CVNGradient::keyTable,
// where the object is a CVNGradient.
platform::KeyTable makeGradientKeyTable() {
  platform::KeyTable keys;
  keys.add(platform::property("angle", &CVNGradient::angle, &CVNGradient::setAngle));
  platform::KeyDescription gradient;
  gradient.name = "gradient";
  gradient.getter = [](const platform::ObservableObject& object) {
    return platform::Value(static_cast<const CVNGradient&>(object).gradient().dictionaryRepresentation());
  };
  keys.add(std::move(gradient));
  platform::KeyDescription center;
  center.name = "centerPoint";
  center.getter = [](const platform::ObservableObject& object) {
    const foundation::Point point = static_cast<const CVNGradient&>(object).centerPoint();
    return platform::Value(platform::Array{platform::Value(point.x), platform::Value(point.y)});
  };
  keys.add(std::move(center));
  keys.add(platform::property("gradientType", &CVNGradient::gradientType, &CVNGradient::setGradientType));
  platform::KeyDescription linear = platform::property("isLinear", &CVNGradient::isLinear, &CVNGradient::setIsLinear);
  // The setter of isLinear goes through setGradientType, so the change is announced under
  // "gradientType" and reaches isLinear by this dependency. "gradientAppearance" in turn lists
  // isLinear, which is how it hears of a type change.
  linear.affectingKeyPaths = {"gradientType"};
  linear.notifiesAutomatically = false;
  keys.add(std::move(linear));
  // No value of its own: its observers hear of every change of the others.
  platform::KeyDescription appearance;
  appearance.name = "gradientAppearance";
  appearance.affectingKeyPaths = {"angle", "gradient", "centerPoint", "isLinear"};
  keys.add(std::move(appearance));
  return keys;
}

platform::Error gradientError(const char* domain, std::int64_t code) { return platform::Error(domain, code, domain); }

// A colour child gives a colour when it has at least one component; one with
// none is a fault of the file, not black.
bool givesColor(const pugi::xml_node& color) {
  // One component is enough: a child with nothing but "alpha" passes.
  return std::any_of(std::begin(kColorComponents), std::end(kColorComponents),
                     [&](const char* name) { return static_cast<bool>(color.attribute(name)); });
}

// The element as raw text, without indentation or line breaks, to go into the error's dictionary.
std::string descriptionOf(const pugi::xml_node& node) {
  std::ostringstream text;
  node.print(text, "", pugi::format_raw);
  return text.str();
}

}  // namespace

void CVNGradient::registerDefaults() {
  CVNCGItem::registerDefaultValue(platform::Value(stringFromGradientType(kGradientTypeLinear)), kTypeKey);
  CVNCGItem::registerDefaultValue(platform::Value(defaultGradient().dictionaryRepresentation()), kDescriptionKey);
  CVNCGItem::registerDefaultValue(platform::Value(270.0), kAngleDefaultKey);
}

// The defaults are registered before they are looked up, so the first gradient made has them too.
// Fields are written directly, without change notices, since nobody can observe the object yet.
CVNGradient::CVNGradient() {
  registerDefaults();
  angle_ = CVNCGItem::defaultValueForKey(kAngleDefaultKey).realOr(270);
  const platform::Value descriptionDefault = CVNCGItem::defaultValueForKey(kDescriptionKey);
  // A stored description that is no dictionary, or makes no gradient, leaves the built-in colours
  // from the member initialiser.
  if (const platform::Dictionary* description = descriptionDefault.dictionary()) {
    if (auto made = foundation::Gradient::initWithDictionary(*description)) gradient_ = std::move(*made);
  }
  const platform::Value type = CVNCGItem::defaultValueForKey(kTypeKey);
  gradientType_ = gradientTypeFromString(type.string() ? std::optional<std::string_view>(*type.string()) : std::nullopt);
}

std::shared_ptr<CVNGradient> CVNGradient::initWithDictionary(const platform::Dictionary& dictionary) {
  auto made = std::make_shared<CVNGradient>();
  if (const auto angle = dictionary.find("angle"); angle != dictionary.end() && angle->second.real())
    made->setAngle(*angle->second.real());
  if (const auto description = dictionary.find(kDescriptionKey);
      description != dictionary.end() && description->second.dictionary()) {
    if (auto gradient = foundation::Gradient::initWithDictionary(*description->second.dictionary()))
      made->setGradient(std::move(*gradient));
  }
  // An absent or non-string type is passed on as no text, which gradientTypeFromString logs and
  // turns into linear.
  const auto type = dictionary.find(kTypeKey);
  made->setGradientType(gradientTypeFromString(
      type != dictionary.end() && type->second.string() ? std::optional<std::string_view>(*type->second.string())
                                                        : std::nullopt));
  return made;
}

// The element's name decides the type, and the angle is read for linear gradients alone. outError
// holds a single error, so a later one replaces an earlier one.
std::shared_ptr<CVNGradient> CVNGradient::initWithXMLElement(const pugi::xml_node& element, platform::Error* outError) {
  auto made = std::make_shared<CVNGradient>();
  const std::string_view name = element.name();
  if (name == "linearGradient") {
    made->setGradientType(kGradientTypeLinear);
    if (const pugi::xml_attribute angle = element.attribute("angle")) made->setAngle(leadingDouble(angle.value()));
  } else if (name == "radialGradient") {
    made->setGradientType(kGradientTypeRadial);
  } else {
    // An unknown element name ends the reading here: its stops are not looked at and the caller
    // gets the default gradient.
    if (outError) *outError = gradientError("Invalid Gradient Type", 0);
    return made;
  }
  // A location without "value" still adds an entry, since pugixml gives empty text for a missing
  // attribute; the number of locations follows the number of elements.
  std::vector<double> locations;
  for (const pugi::xml_node location : element.child("locations").children("location"))
    locations.push_back(leadingDouble(location.attribute("value").value()));
  std::vector<foundation::Color> colors;
  // A colour without components is left out of the list and reported, so it no longer counts
  // towards the match with the locations.
  for (const pugi::xml_node color : element.child("colors").children("color")) {
    if (givesColor(color)) {
      colors.push_back(foundation::colorWithXMLElement(color));
    } else if (outError) {
      *outError = platform::Error("Invalid Color Element", 1, "Invalid Color Element",
                                  platform::Dictionary{{"error", platform::Value(descriptionOf(color))}});
    }
  }
  // When the two lists make no gradient, the object keeps the default colours it was constructed
  // with.
  if (auto gradient = foundation::Gradient::withColors(std::move(colors), std::move(locations))) {
    made->setGradient(std::move(*gradient));
  } else if (outError) {
    *outError = gradientError("Gradient location count must be the same as gradient colors count", 3);
  }
  return made;
}

foundation::Gradient CVNGradient::defaultGradient() {
  // Dereferenced without a check: this relies on two colours being paired with two locations, so
  // change both lists together.
  return *foundation::Gradient::withColors(
      {foundation::Color::calibratedRGB(0, 113 / 255.0, 181 / 255.0, 1),
       foundation::Color::calibratedRGB(42 / 255.0, 73 / 255.0, 115 / 255.0, 1)},
      {0, 1});
}

std::uint64_t CVNGradient::gradientTypeFromString(std::optional<std::string_view> text) {
  // An empty optional equals neither name, so missing text ends in the warning below, shown as
  // "(null)".
  if (text == "radialGradient") return kGradientTypeRadial;
  if (text == "linearGradient") return kGradientTypeLinear;
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                             std::string(text.value_or("(null)")) + " is an invalid gradient type");
  return kGradientTypeLinear;
}

std::string CVNGradient::stringFromGradientType(std::uint64_t type) {
  if (type == kGradientTypeRadial) return "radialGradient";
  if (type != kGradientTypeLinear)
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               std::to_string(static_cast<std::int32_t>(type)) + " is an invalid gradient type");
  return "linearGradient";
}

const platform::KeyTable& CVNGradient::keyTable() const {
  // Built once, on the first call, and shared by all instances.
  static const platform::KeyTable table = makeGradientKeyTable();
  return table;
}

void CVNGradient::setAngle(double angle) {
  // Setting the same angle again announces nothing. NaN never equals itself, so setting NaN is
  // announced each time.
  if (angle_.load() == angle) return;
  changeValueForKey("angle", [&] { angle_ = angle; });
}

foundation::Gradient CVNGradient::gradient() const {
  std::lock_guard guard(mutex_);
  return gradient_;
}

void CVNGradient::setGradient(foundation::Gradient gradient) {
  // The lock is taken inside the block and released when it ends. Observers told of the change can
  // then call gradient() without waiting on a mutex their own thread holds. There is no equality
  // check, so each call announces a change.
  changeValueForKey("gradient", [&] {
    std::lock_guard guard(mutex_);
    gradient_ = std::move(gradient);
  });
}

foundation::Point CVNGradient::centerPoint() const {
  std::lock_guard guard(mutex_);
  return centerPoint_;
}

void CVNGradient::setCenterPoint(foundation::Point point) {
  changeValueForKey("centerPoint", [&] {
    std::lock_guard guard(mutex_);
    centerPoint_ = point;
  });
}

void CVNGradient::setGradientType(std::uint64_t type) {
  if (gradientType_.load() == type) return;
  changeValueForKey("gradientType", [&] { gradientType_ = type; });
}

void CVNGradient::clone(const CVNGradient& other) {
  // Each getter returns a copy and releases the lock of `other` before the setter takes this
  // object's lock, so two locks are never held at once and cloning an object from itself cannot
  // deadlock. The values arrive one by one: a reader on another thread may see the new angle with
  // the old colours.
  setAngle(other.angle());
  setGradient(other.gradient());
  setCenterPoint(other.centerPoint());
  setGradientType(other.gradientType());
}

platform::Dictionary CVNGradient::dictionaryRepresentation() const {
  // The keys are those initWithDictionary reads. The centre point is not among them, so a copy
  // made this way has its centre at (0, 0).
  platform::Dictionary dictionary;
  dictionary.emplace("angle", angle());
  dictionary.emplace(kDescriptionKey, gradient().dictionaryRepresentation());
  dictionary.emplace(kTypeKey, stringFromGradientType(gradientType()));
  return dictionary;
}

pugi::xml_node CVNGradient::XMLElement(pugi::xml_node parent) const {
  // Read once, so the element's name and its "angle" attribute agree even if the type changes
  // meanwhile.
  const bool linear = isLinear();
  pugi::xml_node element = parent.append_child(linear ? "linearGradient" : "radialGradient");
  if (linear) {
    // "%f" keeps six decimals: 270 becomes "270.000000". The largest double needs 317 characters
    // with its sign, so 512 are enough.
    char angleText[512];
    std::snprintf(angleText, sizeof angleText, "%f", angle());
    element.append_attribute("angle").set_value(angleText);
  }
  pugi::xml_node locationsElement = element.append_child("locations");
  pugi::xml_node colorsElement = element.append_child("colors");
  std::vector<foundation::Color> colors;
  std::vector<double> locations;
  gradient().getColorsLocations(colors, locations);
  // Location and colour of one stop are appended in the same pass, so the n-th "location" belongs
  // to the n-th "color", as initWithXMLElement pairs them.
  for (std::size_t index = 0; index < colors.size(); ++index) {
    char location[512];
    std::snprintf(location, sizeof location, "%f", locations[index]);
    locationsElement.append_child("location").append_attribute("value").set_value(location);
    foundation::XMLElement(colors[index], colorsElement);
  }
  return element;
}

}  // namespace graphics::items
