#pragma once
// The clip attributes of the transition and of the graphics projects, and
// what a clip's values of them ask of the engine. Each default says what an
// unset attribute does.
// - "Transition" (None, or a transition of the registry that is shown, by
//   display name) and "Transition Duration" (seconds; "Own Length", the
//   default, plays the transition's own) become the clip's
//   "itemStartTransition", the transition's dictionary, played into the clip;
// - per open project P that is not global, "P: Runs During Clip" (Yes, No,
//   or Unchanged: the project stays as the clip before left it), and for
//   each published item whose text or file a clip can set (a text field or
//   ticker; an image, movie … as the item's type says) "P: ITEM" (default:
//   the text or file the project file gives it) and "P: ITEM: Hidden" (Yes
//   or No; default: as the project file has it) become the clip's entries
//   of "itemCGProjects" ("shouldRun", "itemStringValue" or "itemPathValue",
//   "itemHiddenValue"), over what the clip's info already holds there.
//   What a clip leaves unset is absent, so the controller gives the item
//   what its project file gives it, whatever clips came before. A file
//   that is not in one of the node's media folders (the files its clients
//   know of) is not given (the item shows its project file's) and is
//   logged.
//
// The declarations are made on the main thread (projects and the registry
// change there); ClipAttributeSettings reads under the list's and the
// registry's own locks, from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
  // Neither is owned; both outlive this. A clip's file must lie in one of `mediaFolders`;
  // `log` takes the lines about values the node cannot play.
  ClipAttributeSettings(const ClipAttributeList& attributes, const engine::CVNTransitionsManager& transitions,
                        std::vector<std::filesystem::path> mediaFolders = {},
                        std::function<void(const std::string&)> log = {});

  // Adds to the engine item of a clip what its "clipInfoAttributes" ask.
  void apply(const platform::Value& clipAttributes, platform::Dictionary& item) const;

 private:
  const ClipAttributeList& attributes_;
  const engine::CVNTransitionsManager& transitions_;
  const std::vector<std::filesystem::path> mediaFolders_;
  std::function<void(const std::string&)> log_;
};

}  // namespace standin
