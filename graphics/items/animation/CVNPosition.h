#pragma once
// CVNPosition: three doubles, the value of position ("x", "y", "z" in output
// pixels) and scale (factors) key frames. A plain value; any thread.

#include <string>

namespace graphics::items {

class CVNPosition {
 public:
  constexpr CVNPosition() = default;
  constexpr CVNPosition(double x, double y, double z) : x_(x), y_(y), z_(z) {}

  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }
  constexpr double z() const { return z_; }
  void setX(double x) { x_ = x; }
  void setY(double y) { y_ = y; }
  void setZ(double z) { z_ = z; }

  // "<CVNPosition: address> x:%f y:%f  z:%f".
  std::string description() const;

  friend bool operator==(const CVNPosition&, const CVNPosition&) = default;

 private:
  double x_ = 0;
  double y_ = 0;
  double z_ = 0;
};

}  // namespace graphics::items
