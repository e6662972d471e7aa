// The graphics projects' REST routes as a client reaches them: a request
// (method, path below "v1.1/projects", query, JSON body) through a socket
// pair into the stand-in's projects connection, with one open project "P1"
// that publishes a text item "T" (its "htmlText" read by libxml2) and an
// image item "I".
// Changes wait for the main queue, which runs here while the answer comes.
// Every request is answered once, or closed; none hangs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "node-standin/graphics/GraphicsWebHost.h"
#include "node-standin/graphics/ProjectsWebConnection.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace {

class QuietServer : public control::CVNWebConnectionDelegate {
 public:
  void connectionDidFinish(control::CVNWebConnection&) override {}
  void logMessage(const std::string&) override {}
  bool allowsOrigin(const std::string&) const override { return false; }
  bool allowsEveryOrigin() const override { return false; }
  bool admitWebSocket(const std::shared_ptr<control::CVNSocket>&) override { return false; }
};

// The one project, opened again when an input closed or removed it.
void openProject(standin::GraphicsWebHost& host) {
  if (host.controller()->projectWithUniqueID("P1")) return;
  auto project = graphics::projects::CVNCGProjectDocument::create();
  project->setUniqueID("P1");
  project->setDisplayName("News");
  project->setDuration(10);
  auto text = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGTextItem>({{0, 0}, {400, 100}});
  text->setUniqueID("T");
  text->setText("Headline");
  auto image = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGImageItem>({{0, 0}, {64, 64}});
  image->setUniqueID("I");
  for (const graphics::projects::ItemRef& item : {graphics::projects::ItemRef(text), graphics::projects::ItemRef(image)}) {
    item->setIsPublished(true);
    project->addPublishedItem(item);
  }
  host.controller()->insertProjects({project}, {0});
}

standin::GraphicsWebHost& host() {
  static auto* made =
      new standin::GraphicsWebHost({[] { return true; }, [] { return true; }, {}}, [](const std::string&) {});
  return *made;
}

}  // namespace

// The text item lays out through pango, whose process-wide font map keeps
// fontconfig's patterns until exit (the tests' suppression, for this target).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static foundation::CVNLogControllerDelegate quiet;
  foundation::CVNLogController::sharedLogController()->setTechnicalLogFolderPath(std::nullopt);
  foundation::CVNLogController::sharedLogController()->setLogDelegate(&quiet);
  platform::setDiagnosticHandler([](platform::DiagnosticLevel, const std::string&) {});
  platform::RunLoop::main().attachCurrentThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  openProject(host());
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  auto server = std::make_shared<QuietServer>();
  auto queue = std::make_shared<platform::SerialQueue>("fuzz.projects.delegate");
  auto socket = control::CVNSocket::socketFromConnectedSocketFD(pair[0], {}, queue);
  if (!socket) {
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
  }
  auto connection = control::CVNWebConnection::create<standin::ProjectsWebConnection>(*socket, server);
  connection->start();
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  // Read to the close, running the main queue meanwhile; a change waits there at most 10 s.
  platform::Clock& clock = platform::Clock::current();
  const auto deadline = clock.now() + std::chrono::seconds(20);
  std::string answer;
  char buffer[4096];
  while (true) {
    platform::RunLoop::main().drainReadyTasks();
    pollfd polled{pair[1], POLLIN, 0};
    if (::poll(&polled, 1, 5) != 1) {
      if (clock.now() > deadline) __builtin_trap();  // neither an answer nor a close
      continue;
    }
    const ssize_t n = ::read(pair[1], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pair[1]);
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) __builtin_trap();
  (*socket)->disconnect();
  platform::RunLoop::main().drainReadyTasks();
  return 0;
}
