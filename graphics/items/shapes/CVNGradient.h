#pragma once
// CVNGradient: the model of a shape's gradient fill: colour stops, linear at
// an angle or radial, and a centre point. Made from and turned into a
// dictionary (the item defaults) and an element (the project file); any
// change of its appearance is announced through the key "gradientAppearance".
// It draws nothing itself.
//
// Threads: edited on the main thread, read by the shape's drawing queue; the
// gradient and the centre point are read and written under one lock, the
// angle and the type are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "foundation/geometry/GradientCustom.h"
#include "platform/Error.h"
#include "platform/notifications/Observable.h"

namespace graphics::items {

inline constexpr std::uint64_t kGradientTypeLinear = 0;
inline constexpr std::uint64_t kGradientTypeRadial = 1;

class CVNGradient : public platform::ObservableObject {
 public:
  // Linear at the default angle (270) with the default colours, unless the
  // item defaults say otherwise; centre (0, 0).
  CVNGradient();
  // Keys absent or of the wrong kind keep the defaults; so does a colour
  // description that does not make a gradient (so the gradient is never absent).
  static std::shared_ptr<CVNGradient> initWithDictionary(const platform::Dictionary& dictionary);
  // Always a gradient; `outError` (may be null) gets what could not be read:
  // "Invalid Gradient Type" (0) or a location count that differs from the
  // colour count (3). A colour element always reads as a colour (missing
  // attributes read 0), so the colour error (1) does not arise.
  static std::shared_ptr<CVNGradient> initWithXMLElement(const pugi::xml_node& element, platform::Error* outError);

  // From calibrated RGB (0, 113, 181) to (42, 73, 115), at 0 and 1.
  static foundation::Gradient defaultGradient();
  // Registers the three defaults with the item defaults (never overwriting).
  static void registerDefaults();
  static std::uint64_t gradientTypeFromString(std::optional<std::string_view> text);
  static std::string stringFromGradientType(std::uint64_t type);

  const platform::KeyTable& keyTable() const override;

  double angle() const { return angle_.load(); }
  void setAngle(double angle);
  foundation::Gradient gradient() const;
  void setGradient(foundation::Gradient gradient);
  foundation::Point centerPoint() const;
  void setCenterPoint(foundation::Point point);
  std::uint64_t gradientType() const { return gradientType_.load(); }
  void setGradientType(std::uint64_t type);
  bool isLinear() const { return gradientType() == kGradientTypeLinear; }
  void setIsLinear(bool isLinear) { setGradientType(isLinear ? kGradientTypeLinear : kGradientTypeRadial); }

  // Takes every value of `other` through the setters (the gradient shared).
  void clone(const CVNGradient& other);
  // "angle", "CoreGraphicGradientDescription", "gradientType".
  platform::Dictionary dictionaryRepresentation() const;
  // Appends "linearGradient" (with "angle") or "radialGradient" to `parent`,
  // with "locations" then "colors".
  pugi::xml_node XMLElement(pugi::xml_node parent) const;

 private:
  std::atomic<double> angle_{270};
  std::atomic<std::uint64_t> gradientType_{kGradientTypeLinear};
  mutable std::mutex mutex_;
  foundation::Gradient gradient_ = defaultGradient();  // guarded by mutex_
  foundation::Point centerPoint_;   // guarded by mutex_
};

}  // namespace graphics::items
