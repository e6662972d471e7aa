/*
 * Holds the node's shared settings and passes work on to the log limiter, the playback model and
 * the thumbnail code. Optional settings are resolved here, so callers need not test for an empty
 * log, attribute list or thumbnail function.
 */
#include "node-standin/NodeState.h"

#include "node-standin/media/StableID.h"
#include "node-standin/media/Thumbnailer.h"

namespace standin {

// The order of the folders counts: the same folders listed differently give another ID.
std::string defaultNodeUniqueID(const std::string& name, const std::vector<std::filesystem::path>& mediaFolders) {
  std::string text = "node:" + name;
  for (const std::filesystem::path& folder : mediaFolders) text += "\n" + folder.string();
  return stableUniqueID(text);
}

namespace {

// The lambda owns copies of the function and prefix, so it does not depend on the settings object
// staying in place.
LogFunction withNodeName(const NodeState::Settings& settings) {
  if (!settings.log) return {};
  return [log = settings.log, prefix = "Node '" + settings.identity.name + "': "](const std::string& message) {
    log(prefix + message);
  };
}

}  // namespace

// Initializers read `settings_`, not the parameter, which has already been moved from.
NodeState::NodeState(Settings settings, MediaLibrary& library)
    : settings_(std::move(settings)),
      logLimiter_(withNodeName(settings_)),
      library_(library),
      playback_(settings_.transport) {
  if (!settings_.attributes) settings_.attributes = std::make_shared<const ClipAttributeList>();
}

platform::Result<platform::Data> NodeState::thumbnail(const std::filesystem::path& path, double positionInSeconds,
                                                      std::stop_token stop, std::string* cutShort) const {
  if (settings_.thumbnail) return settings_.thumbnail(path, positionInSeconds, std::move(stop));
  return makeThumbnail(path, positionInSeconds, {}, kStillThumbnailTimeLimit, std::move(stop), cutShort);
}

void NodeState::log(const std::string& message) { logLimiter_.log(message); }

}  // namespace standin
