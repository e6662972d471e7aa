#pragma once
// A number the playlist files keep as a 32-bit float: rounded to float
// precision and stored as a real, so a value written reads back the same.

#include "platform/plist/Value.h"

namespace nodes {

inline platform::Value floatValue(double value) {
  return platform::Value(static_cast<double>(static_cast<float>(value)));
}

}  // namespace nodes
