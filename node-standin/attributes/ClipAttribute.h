#pragma once
// ClipAttribute: one clip attribute the node declares: what "atattributeinfo"
// tells of it and what the node does with a clip's value of it. A clip
// carries its values as text, by attribute name, in "clipInfoAttributes".
//
// Plain values; reentrant.

#include <string>
#include <vector>

#include "platform/plist/Value.h"

namespace standin {

inline constexpr const char* kPlayoutPluginName = "Stand-in Playout";
// The value that plays no transition into the clip.
inline constexpr const char* kNoTransition = "None";
// The answers of a project's "runs during the clip" attribute and of an
// item's "hidden"; "Unchanged", a run's default, leaves the project as the
// clip before left it.
inline constexpr const char* kYes = "Yes";
inline constexpr const char* kNo = "No";
inline constexpr const char* kUnchanged = "Unchanged";

enum class ClipAttributeRole {
  Playout,             // read by the playout itself (end behaviour, volume, key)
  Transition,          // the transition into the clip, by display name
  TransitionDuration,  // its length in seconds
  ProjectRuns,         // whether a graphics project runs during the clip
  ProjectItem,         // the text or file of a project's published item
  ProjectItemHidden,   // whether that item is hidden
};

struct ClipAttribute {
  std::string name;  // the key of the clip's value
  std::string displayName;
  std::string pluginName;
  std::string type;  // "MultipleValues" (possibleValues), "Number", "String", "File"
  std::string defaultValue;
  std::vector<std::string> possibleValues;
  ClipAttributeRole role = ClipAttributeRole::Playout;
  std::string projectName;  // ProjectRuns, ProjectItem
  std::string itemName;     // ProjectItem, ProjectItemHidden
  bool itemTakesFile = false;

  // The "atattributeinfo" dictionary.
  platform::Dictionary info() const;
  bool operator==(const ClipAttribute&) const = default;
};

// Clip End Behaviour, Alpha Key and Audio Volume.
std::vector<ClipAttribute> playoutClipAttributes();

// Whether `text` can be an attribute name: one line of UTF-8 without control
// characters, not starting or ending with a blank (the protocol reads the
// rest of the line, trimmed).
bool isClipAttributeName(const std::string& text);

}  // namespace standin
