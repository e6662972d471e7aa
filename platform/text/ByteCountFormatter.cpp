#include "platform/text/ByteCountFormatter.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

struct Unit {
  const char* name;
  int fractionDigits;
};

constexpr std::array<Unit, 6> kUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

// Half away from zero at the unit's digits, the way the step up to the next unit counts.
double rounded(double value, int fractionDigits) {
  const double scale = std::pow(10.0, fractionDigits);
  return std::round(value * scale) / scale;
}

// The rounded value without trailing zeros.
std::string formatRounded(double value, int fractionDigits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", fractionDigits, rounded(value, fractionDigits));
  std::string result(text);
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
  }
  return result;
}

}  // namespace

std::string stringFromByteCount(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Move up while the rounded value would read 1,000 or more.
  while (unit + 1 < kUnits.size()) {
    if (rounded(value, kUnits[unit].fractionDigits) < 1000) break;
    value /= 1000;
    ++unit;
  }
  return formatRounded(value, kUnits[unit].fractionDigits) + " " + kUnits[unit].name;
}

}  // namespace platform
