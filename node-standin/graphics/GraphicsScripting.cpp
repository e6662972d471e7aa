/*
 * Connects a scripting channel to a playback controller's projects: the target fetches the list
 * through a function at each use, and the channel works on the main queue once open() has given it
 * a socket path.
 */
#include "node-standin/graphics/GraphicsScripting.h"

#include "platform/dispatch/DispatchQueue.h"

namespace standin {

// The function holds a share of the controller, which keeps it alive for the target.
GraphicsScripting::GraphicsScripting(
    std::shared_ptr<graphics::projects::render::CVNCGProjectsPlaybackController> projects)
    : target_([projects = std::move(projects)] { return projects->projects(); }),
      channel_(graphics::projects::GraphicsScriptingChannel::create(target_, platform::DispatchQueue::main())) {}

GraphicsScripting::~GraphicsScripting() { channel_->close(); }

platform::Result<std::filesystem::path> GraphicsScripting::open(const std::string& bundleName) {
  const auto path = graphics::projects::graphicsScriptingSocketPath(bundleName);
  if (!path) {
    return platform::Error("GraphicsScripting", 1, "no runtime folder (XDG_RUNTIME_DIR) for the graphics scripting socket");
  }
  if (platform::Status opened = channel_->open(*path); !opened) return opened.error();
  return *path;
}

}  // namespace standin
