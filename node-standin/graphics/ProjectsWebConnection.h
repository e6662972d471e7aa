#pragma once
// ProjectsWebConnection: the REST routes of the graphics projects and the
// WebSocket upgrade to their updates, answered for GraphicsWebHost::current().
// Routes (below "v1.1/projects"; bodies JSON, answers JSON):
//   GET  ""                      every project
//   GET  "<id>" | PUT "<id>"     one project; PUT takes loop, metadata, cc_enabled
//   POST "<id>/play|pause|stop|close", "<id>/scrub?position=S"
//   DELETE "?uniqueIDs=a,b"      removes projects
//   PUT  "order"                 {"uniqueIDs": [...], "index": N}
//   GET|PUT "<id>/items/<item>"  one published item
//   POST "<id>/items/<item>/startInTransition|startOutTransition?delay=D"
// Reads run on the connection's strand; changes on the main queue, waited
// for at most 10 s (then 503, the change never made).
// Errors are 400 with {"success": false, "error": text}; unknown IDs 404.
// Bodies over 1 MiB are answered 413 before they are read; bodies nested
// deeper than 32 are refused, as are positions and delays that are not finite
// numbers.

#include "control/http/CVNWebConnection.h"

namespace standin {

class ProjectsWebConnection : public control::CVNWebConnection {
 public:
  static constexpr std::size_t kMaximumBodyBytes = 1 << 20;
  static constexpr std::size_t kMaximumNesting = 32;

  bool respondsToMethod(const std::string& method, const std::string& path) override;
  bool expectsBodyForMethod(const std::string& method) override { return method == "PUT"; }
  std::int64_t maximumBodyLengthForMethod(const std::string&, const std::string&) override { return kMaximumBodyBytes; }
  std::optional<std::string> responseForMethod(const std::string& method, const std::string& path,
                                               std::int64_t& code) override;
  bool respondsToWebSocketProtocol(const std::optional<std::string>& protocol, const std::string& path) override;
  void handleWebSocket(const std::shared_ptr<control::CVNServerWebSocket>& webSocket, const std::string& protocol,
                       const std::string& path) override;

 protected:
  ProjectsWebConnection() = default;
  friend class control::CVNWebConnection;
};

}  // namespace standin
