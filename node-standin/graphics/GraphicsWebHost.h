#pragma once
// GraphicsWebHost: the node's side of the graphics layer. It owns the
// projects playback controller (installed in the engine when there is one),
// serves its projects over REST and WebSocket on one web server
// (ProjectsWebConnection has the routes), and fans every change message out
// to the WebSocket clients of its protocol as one text frame
// {"path": ..., "message": ...}.
//
// Made and ended on the main thread; REST routes run on the connections'
// strands, messages are sent from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/http/CVNWebServer.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "node-standin/graphics/UpdatesWebSocket.h"

namespace standin {

class GraphicsWebHost : public graphics::projects::CVNCGProjectWebSocketDelegate,
                        public graphics::projects::render::CVNCGProjectsPlaybackControllerDelegate,
                        public graphics::projects::render::CVNCGOutputPlaybackController {
 public:
  struct Output {
    std::function<bool()> isOutputting;
    std::function<bool()> startOutput;
    // Whether anything draws the projects (none given: yes). Without, a project cannot load and is not played.
    std::function<bool()> drawsProjects;
  };
  using LogLine = std::function<void(const std::string&)>;

  GraphicsWebHost(Output output, LogLine log);
  ~GraphicsWebHost();
  GraphicsWebHost(const GraphicsWebHost&) = delete;
  GraphicsWebHost& operator=(const GraphicsWebHost&) = delete;

  const std::shared_ptr<graphics::projects::render::CVNCGProjectsPlaybackController>& controller() const {
    return controller_;
  }
  // Opens a project package and puts it first in the list.
  platform::Status openProject(const std::filesystem::path& package);
  // Listens on `address`:`port` (port 0: a free one). Browser pages from
  // `allowedOrigins` may read the answers of the REST routes.
  platform::Status start(const std::string& address, std::uint16_t port, std::vector<std::string> allowedOrigins = {});
  // Called on the main queue after projects were opened, closed or read again.
  void setProjectsDidChange(std::function<void()> handler);
  void stop();
  std::uint16_t port() const;
  // The host the connections answer for (one per process).
  static GraphicsWebHost* current();

  void addClient(std::shared_ptr<UpdatesWebSocket> client);
  std::size_t clientCount() const;
  std::vector<std::shared_ptr<UpdatesWebSocket>> clients() const;

  // Messages from the projects and the controller.
  void sendWebSocketMessageWithJSONDictionary(const platform::Dictionary& message, const std::string& path,
                                              const std::vector<std::string>& protocols) override;
  std::string closedCaptionProjectUniqueID() const override;
  bool isOutputting() const override { return output_.isOutputting(); }
  bool startOutput() override { return output_.startOutput(); }
  bool drawsProjects() const { return !output_.drawsProjects || output_.drawsProjects(); }
  void projectsPlaybackControllerDidInsertProjects(graphics::projects::render::CVNCGProjectsPlaybackController&,
                                                   const std::vector<graphics::projects::render::ProjectRef>&,
                                                   const std::vector<std::size_t>&) override;
  void projectsPlaybackControllerWillRemoveProjects(
      graphics::projects::render::CVNCGProjectsPlaybackController&,
      const std::vector<graphics::projects::render::ProjectRef>&) override;
  void projectsPlaybackControllerReplacedProjects(graphics::projects::render::CVNCGProjectsPlaybackController&,
                                                  const std::vector<graphics::projects::render::ProjectRef>&) override;

 private:
  Output output_;
  LogLine log_;
  std::shared_ptr<graphics::projects::render::CVNCGProjectsPlaybackController> controller_;
  std::shared_ptr<control::CVNWebServer> server_;
  std::shared_ptr<control::CVNWebServerLogDelegate> serverLog_;
  void tellProjectsDidChange();

  std::shared_ptr<std::function<void()>> projectsDidChange_;  // main thread
  mutable std::mutex clientsMutex_;
  std::vector<std::shared_ptr<UpdatesWebSocket>> clients_;  // guarded by clientsMutex_
};

}  // namespace standin
