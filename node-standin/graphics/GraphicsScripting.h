#pragma once
// GraphicsScripting: the graphics scripting channel over the projects the
// node hosts, at "$XDG_RUNTIME_DIR/<bundle name>/graphics-scripting.sock".
// Each command runs its project's script handler on the main queue, which
// main's run loop drives.
//
// Made, opened and ended on the main thread; ending it closes the channel.

#include <filesystem>
#include <memory>
#include <string>

#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "graphics/projects/scripting/GraphicsScriptingChannel.h"
#include "graphics/projects/scripting/ProjectsScriptingTarget.h"
#include "platform/Error.h"

namespace standin {

class GraphicsScripting {
 public:
  explicit GraphicsScripting(std::shared_ptr<graphics::projects::render::CVNCGProjectsPlaybackController> projects);
  ~GraphicsScripting();
  GraphicsScripting(const GraphicsScripting&) = delete;
  GraphicsScripting& operator=(const GraphicsScripting&) = delete;

  // Listens for the bundle named `bundleName`; the socket's path.
  platform::Result<std::filesystem::path> open(const std::string& bundleName);

 private:
  graphics::projects::ProjectsScriptingTarget target_;
  // After the target, which it calls: it goes first.
  std::shared_ptr<graphics::projects::GraphicsScriptingChannel> channel_;
};

}  // namespace standin
