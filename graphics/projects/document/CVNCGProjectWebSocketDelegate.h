#pragma once
// Where a project and the projects playback controller send their change
// messages: the host's WebSocket server. The sender never waits for it.

#include <string>
#include <vector>

#include "platform/plist/Value.h"

namespace graphics::projects {

inline constexpr const char* kCGProjectMainUpdatesProtocol = "v1.1.CGProjectMainUpdates";
inline constexpr const char* kCGUpdatesProtocol = "v1.1.CGUpdates";

class CVNCGProjectWebSocketDelegate {
 public:
  // Any thread; `message` holds only JSON-compatible values.
  virtual void sendWebSocketMessageWithJSONDictionary(const platform::Dictionary& message, const std::string& path,
                                                      const std::vector<std::string>& protocols) = 0;

 protected:
  ~CVNCGProjectWebSocketDelegate() = default;
};

}  // namespace graphics::projects
