#include "node-standin/graphics/GraphicsWebHost.h"

#include <atomic>

#include "node-standin/graphics/CompactJSON.h"
#include "node-standin/graphics/ProjectsWebConnection.h"

namespace standin {

namespace {

std::atomic<GraphicsWebHost*> currentHost{nullptr};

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
  stop();
  currentHost = nullptr;
  controller_->setWebSocketDelegate(nullptr);
  controller_->setPlaybackController(nullptr);
  controller_->setDelegate(nullptr);
}

GraphicsWebHost* GraphicsWebHost::current() { return currentHost.load(); }

platform::Status GraphicsWebHost::openProject(const std::filesystem::path& package) {
  auto opened = graphics::projects::render::CVNCGProjectsPlaybackController::projectDocumentWithURL(package);
  if (!opened) return opened.error();
  controller_->addCGProjectDocument(opened.value());
  return {};
}

platform::Status GraphicsWebHost::start(const std::string& address, std::uint16_t port) {
  server_ = control::CVNWebServer::create(port);
  server_->setInterface(address);
  server_->setConnectionClass<ProjectsWebConnection>();
  serverLog_ = std::make_shared<ServerLog>(log_);
  server_->setDelegate(serverLog_);
  if (!server_->start()) return platform::Error("GraphicsWebHost", 1, "the web server could not listen on " + address);
  return {};
}

void GraphicsWebHost::stop() {
  if (server_) server_->stop();
  std::vector<std::shared_ptr<UpdatesWebSocket>> clients;
  {
    std::lock_guard guard(clientsMutex_);
    clients.swap(clients_);
  }
  for (const auto& client : clients) client->stop();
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
  return clients_;
}

void GraphicsWebHost::sendWebSocketMessageWithJSONDictionary(const platform::Dictionary& message,
                                                             const std::string& path,
                                                             const std::vector<std::string>& protocols) {
  std::vector<std::shared_ptr<UpdatesWebSocket>> receivers;
  {
    std::lock_guard guard(clientsMutex_);
    for (const auto& client : clients_) {
      if (std::find(protocols.begin(), protocols.end(), client->protocol()) != protocols.end()) {
        receivers.push_back(client);
      }
    }
  }
  if (receivers.empty()) return;
  // The envelope written around the message, which is not copied; one text for every client.
  auto text = std::make_shared<std::string>("{\"message\":");
  appendCompactJSON(message, *text);
  text->append(",\"path\":");
  appendCompactJSON(path, *text);
  text->push_back('}');
  const auto changes = message.find("changes");
  const platform::Dictionary* changed = changes == message.end() ? nullptr : changes->second.dictionary();
  const bool elapsedOnly = changed && changed->size() == 1 && changed->contains("elapsed_time");
  const UpdatesWebSocket::Text shared = std::move(text);
  for (const auto& client : receivers) client->enqueue(shared, path, elapsedOnly);
}

std::string GraphicsWebHost::closedCaptionProjectUniqueID() const {
  auto project = controller_->closedCaptionProject();
  return project ? project->uniqueID() : std::string();
}

}  // namespace standin
