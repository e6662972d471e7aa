/*
 * Ties a projects playback controller to a web server and a list of WebSocket clients. The
 * constructor installs the host as the controller's delegate and as the current host;
 * openProject() feeds the controller and start() brings up the server. Change messages come back
 * through sendWebSocketMessageWithJSONDictionary(), which queues them to the matching clients
 * under clientsMutex_, while changes of the project list reach one handler later, on the main
 * queue. stop() ends the server and then the clients.
 */
#include "node-standin/graphics/GraphicsWebHost.h"

#include <atomic>
#include <system_error>

#include "platform/dispatch/DispatchQueue.h"

#include "node-standin/graphics/CompactJSON.h"
#include "node-standin/graphics/ProjectsWebConnection.h"

namespace standin {

namespace {

std::atomic<GraphicsWebHost*> currentHost{nullptr};

// Marks the server's messages with "web: " and passes them on. It holds its own copy of the log
// function, so it does not depend on the host's lifetime.
class ServerLog : public control::CVNWebServerLogDelegate {
 public:
  explicit ServerLog(GraphicsWebHost::LogLine log) : log_(std::move(log)) {}
  void logMessage(const std::string& message) override { log_("web: " + message); }

 private:
  GraphicsWebHost::LogLine log_;
};

}  // namespace

GraphicsWebHost::GraphicsWebHost(Output output, LogLine log)
    : output_(std::move(output)),
      log_(std::move(log)),
      controller_(std::make_shared<graphics::projects::render::CVNCGProjectsPlaybackController>()) {
  controller_->setDelegate(this);
  controller_->setPlaybackController(this);
  controller_->setWebSocketDelegate(this);
  currentHost = this;
}

GraphicsWebHost::~GraphicsWebHost() {
  // Server and clients end while current() and the controller's delegates are still in place; only
  // then are those taken away.
  stop();
  currentHost = nullptr;
  controller_->setWebSocketDelegate(nullptr);
  controller_->setPlaybackController(nullptr);
  controller_->setDelegate(nullptr);
}

GraphicsWebHost* GraphicsWebHost::current() { return currentHost.load(); }

platform::Status GraphicsWebHost::openProject(const std::filesystem::path& package) {
  // Absolute: the project's folder is the base its pictures' remote changes are checked against.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(package, error);
  if (error) return platform::Error("GraphicsWebHost", 2, "cannot resolve " + package.string() + ": " + error.message());
  auto opened = graphics::projects::render::CVNCGProjectsPlaybackController::projectDocumentWithURL(absolute);
  if (!opened) return opened.error();
  controller_->addCGProjectDocument(opened.value());
  return {};
}

platform::Status GraphicsWebHost::start(const std::string& address, std::uint16_t port,
                                        std::vector<std::string> allowedOrigins) {
  server_ = control::CVNWebServer::create(port);
  // Address, origins and connection class are set before start(), so they hold from the first
  // connection.
  server_->setInterface(address);
  server_->setAllowedOrigins(std::move(allowedOrigins));
  server_->setConnectionClass<ProjectsWebConnection>();
  serverLog_ = std::make_shared<ServerLog>(log_);
  server_->setDelegate(serverLog_);
  if (!server_->start()) return platform::Error("GraphicsWebHost", 1, "the web server could not listen on " + address);
  return {};
}

void GraphicsWebHost::stop() {
  // A client added after the swap below would not be stopped, so the server ends first.
  if (server_) server_->stop();
  std::vector<std::shared_ptr<UpdatesWebSocket>> clients;
  {
    std::lock_guard guard(clientsMutex_);
    // Taken out under the lock but stopped outside it: a stop() that leads back into the host
    // would otherwise deadlock on the mutex. A second call finds an empty list.
    clients.swap(clients_);
  }
  for (const auto& client : clients) client->stop();
}

using ProjectsController = graphics::projects::render::CVNCGProjectsPlaybackController;

void GraphicsWebHost::setProjectsDidChange(std::function<void()> handler) {
  // An empty function becomes a null pointer, which tellProjectsDidChange() tests for.
  projectsDidChange_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void GraphicsWebHost::tellProjectsDidChange() {
  // Later on the main queue: the controller tells of a removal before it is made.
  if (!projectsDidChange_) return;
  // The weak pointer makes a queued call do nothing if the handler was replaced or the host has
  // ended meanwhile. Locking it keeps the handler alive while it runs, even if it replaces itself.
  platform::DispatchQueue::main().async([weak = std::weak_ptr<std::function<void()>>(projectsDidChange_)] {
    if (auto handler = weak.lock()) (*handler)();
  });
}

void GraphicsWebHost::projectsPlaybackControllerDidInsertProjects(
    ProjectsController&, const std::vector<graphics::projects::render::ProjectRef>&,
    const std::vector<std::size_t>&) {
  tellProjectsDidChange();
}

void GraphicsWebHost::projectsPlaybackControllerWillRemoveProjects(
    ProjectsController&, const std::vector<graphics::projects::render::ProjectRef>&) {
  tellProjectsDidChange();
}

void GraphicsWebHost::projectsPlaybackControllerReplacedProjects(
    ProjectsController&, const std::vector<graphics::projects::render::ProjectRef>&) {
  tellProjectsDidChange();
}

std::uint16_t GraphicsWebHost::port() const { return server_ ? server_->listeningPort() : 0; }

void GraphicsWebHost::addClient(std::shared_ptr<UpdatesWebSocket> client) {
  std::lock_guard guard(clientsMutex_);
  // Clients closed for slowness leave when the next one comes.
  std::erase_if(clients_, [](const auto& kept) { return kept->isClosedForSlowness() || !kept->socket(); });
  clients_.push_back(std::move(client));
}

std::size_t GraphicsWebHost::clientCount() const { return clients().size(); }

std::vector<std::shared_ptr<UpdatesWebSocket>> GraphicsWebHost::clients() const {
  std::lock_guard guard(clientsMutex_);
  // A copy, so callers can go through the clients without holding the lock.
  return clients_;
}

void GraphicsWebHost::sendWebSocketMessageWithJSONDictionary(const platform::Dictionary& message,
                                                             const std::string& path,
                                                             const std::vector<std::string>& protocols) {
  // One text for every client, written when the first one is found: the envelope around the message, which is not copied.
  UpdatesWebSocket::Text text;
  bool elapsedOnly = false;
  std::lock_guard guard(clientsMutex_);
  for (const auto& client : clients_) {
    // Clients of other protocols are skipped; when none matches, no text is written at all.
    if (std::find(protocols.begin(), protocols.end(), client->protocol()) == protocols.end()) continue;
    if (!text) {
      // For the path "a" the text becomes {"message":{...},"path":"a"}; the path goes through the
      // string writer to be escaped too.
      auto written = std::make_shared<std::string>("{\"message\":");
      appendCompactJSON(message, *written);
      written->append(",\"path\":");
      appendCompactJSON(path, *written);
      written->push_back('}');
      text = std::move(written);
      const auto changes = message.find("changes");
      const platform::Dictionary* changed = changes == message.end() ? nullptr : changes->second.dictionary();
      // True when "changes" is a dictionary with "elapsed_time" as its single key; a second key
      // makes it false. It belongs to the message, so it is worked out once, together with the
      // text.
      elapsedOnly = changed && changed->size() == 1 && changed->contains("elapsed_time");
    }
    client->enqueue(text, path, elapsedOnly);
  }
}

std::string GraphicsWebHost::closedCaptionProjectUniqueID() const {
  // Empty text stands for no closed caption project.
  auto project = controller_->closedCaptionProject();
  return project ? project->uniqueID() : std::string();
}

}  // namespace standin
