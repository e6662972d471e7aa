#pragma once
// The clip attributes of the transition and of the graphics projects, and
// what a clip's values of them ask of the engine:
// - "Transition" (None, or a transition of the registry that is shown, by
//   display name) and "Transition Duration" (seconds; the transition's own
//   length when the clip gives none) become the clip's "itemStartTransition",
//   the transition's dictionary, played into the clip;
// - per open project P that is not global, "P: Runs During Clip" (Yes/No)
//   and "P: ITEM" for each published item that takes a text (a text field,
//   a ticker) or a file (an image, a movie …), as the item's type says,
//   become the clip's entries of "itemCGProjects" ("shouldRun",
//   "itemStringValue" or "itemPathValue"), over what the clip's info
//   already holds there.
//
// The declarations are made on the main thread (projects and the registry
// change there); ClipAttributeSettings reads under the list's and the
// registry's own locks, from any thread.

#include <memory>
#include <vector>

#include "node-standin/attributes/ClipAttributeList.h"
#include "platform/plist/Value.h"

namespace engine {
class CVNTransitionsManager;
}
namespace graphics::projects {
class CVNCGProjectDocument;
}

namespace standin {

inline constexpr const char* kTransitionAttribute = "Transition";
inline constexpr const char* kTransitionDurationAttribute = "Transition Duration";
inline constexpr const char* kTransitionPluginName = "Transition";
// Longer transitions are held to this.
inline constexpr double kMaximumTransitionSeconds = 60;

ClipAttributeList::Attributes transitionClipAttributes(const engine::CVNTransitionsManager& transitions);
ClipAttributeList::Attributes projectClipAttributes(
    const std::vector<std::shared_ptr<graphics::projects::CVNCGProjectDocument>>& projects);

class ClipAttributeSettings {
 public:
  // Neither is owned; both outlive this.
  ClipAttributeSettings(const ClipAttributeList& attributes, const engine::CVNTransitionsManager& transitions);

  // Adds to the engine item of a clip what its "clipInfoAttributes" ask.
  void apply(const platform::Value& clipAttributes, platform::Dictionary& item) const;

 private:
  const ClipAttributeList& attributes_;
  const engine::CVNTransitionsManager& transitions_;
};

}  // namespace standin
