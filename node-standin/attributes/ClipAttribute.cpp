/*
 * Describes clip attributes for clients, supplies the playout's built-in ones and checks whether a
 * text can serve as an attribute name. The built-in list is made afresh on each call, and info()
 * turns one attribute into the dictionary clients receive.
 */
#include "node-standin/attributes/ClipAttribute.h"

#include <algorithm>

#include "foundation/text/TextEncoding.h"

namespace standin {

using platform::Value;

platform::Dictionary ClipAttribute::info() const {
  platform::Dictionary info{
      {"attributeName", Value(name)},
      {"attributeDisplayName", Value(displayName)},
      {"attributePluginName", Value(pluginName)},
      {"attributeType", Value(type)},
      {"attributeDefaultValue", Value(defaultValue)},
      // Clients may write attributes the node declares as outputs.
      {"attributeDirection", Value("Output")},
  };
  // The key is left out altogether when there is no fixed choice, as for "Audio Volume".
  if (!possibleValues.empty()) {
    platform::Array values(possibleValues.begin(), possibleValues.end());
    info.emplace("attributePossibleValues", Value(std::move(values)));
  }
  return info;
}

std::vector<ClipAttribute> playoutClipAttributes() {
  const auto playout = [](std::string name, std::string type, std::string defaultValue,
                          std::vector<std::string> possibleValues) {
    ClipAttribute attribute;
    // Copied here because the next line moves the same string away; the two lines cannot be
    // swapped.
    attribute.name = name;
    attribute.displayName = std::move(name);
    attribute.pluginName = kPlayoutPluginName;
    attribute.type = std::move(type);
    attribute.defaultValue = std::move(defaultValue);
    attribute.possibleValues = std::move(possibleValues);
    return attribute;
  };
  return {
      playout("Clip End Behaviour", "MultipleValues", "Normal",
              {"Normal", "Chain", "Loop", "Stop At End", "Hold Last Frame"}),
      playout("Alpha Key", "MultipleValues", "Off", {"Off", "On"}),
      playout("Audio Volume", "Number", "1.0", {}),
  };
}

bool isClipAttributeName(const std::string& text) {
  // The empty test must come first: front() and back() are undefined on an empty string.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  // Taking the bytes as unsigned matters: where char is signed, bytes from 0x80 up would be
  // negative and count as control characters, refusing names such as "é".
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return false;
  return foundation::isValidUTF8(text);
}

}  // namespace standin
