#pragma once
// Seconds as the node commands write them: "%f", six decimals.

#include <cstdio>
#include <string>

namespace nodes {

inline std::string secondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  return text;
}

}  // namespace nodes
