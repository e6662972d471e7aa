#pragma once
// Key-frame animations by animated property ("opacity", "position",
// "scissorBox", "scale"), as the graphics layer builds them from animation
// presets. The engine only carries them from the expansion to the item that
// evaluates them; the graphics layer gives them their values.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace engine {

class KeyFrameAnimation {
 public:
  virtual ~KeyFrameAnimation() = default;
  // The animated property.
  virtual const std::string& key() const = 0;
};

using KeyFrameAnimationDictionary = std::map<std::string, std::shared_ptr<KeyFrameAnimation>, std::less<>>;

}  // namespace engine
