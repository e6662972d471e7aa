// 10,000 alternating "play" and "pause" commands over the scripting socket to
// a loaded project of 50 items in the projects playback controller (no
// renderer, so nothing is drawn; each command changes its state), against the same channel answering "OK" without
// calling the handlers. One client sends a line and waits for its answer;
// the handlers run on the main queue, which this thread drives. The sides
// run interleaved, 1,000 commands a turn; the counter
// handlers_vs_ok is the ratio of the fastest turns' time per command.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "benchmarks/BenchmarkSupport.h"
#include "foundation/log/ScopedSharedLog.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "graphics/projects/scripting/GraphicsScriptingChannel.h"
#include "graphics/projects/scripting/ProjectsScriptingTarget.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using namespace graphics::projects;

constexpr int kItems = 50;
constexpr int kCommandsPerTurn = 1000;
constexpr int kTurns = 10;  // per side: 10,000 commands

class BenchItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
};

// The channel's answers without the handlers.
class AnswerOnly final : public GraphicsScriptingTarget {
 public:
  std::vector<std::pair<std::string, std::string>> scriptableProjects() const override { return {}; }
  ProjectScriptResult runProjectScriptCommand(ProjectScriptCommand, const std::string&) override {
    return ProjectScriptResult::Done;
  }
};

// Sends each line and reads its one-line answer; false at the first answer other than "OK".
bool sendCommands(const std::filesystem::path& path, const std::string& uniqueID, int count) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool fine = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  char answer[4];
  for (int i = 0; fine && i < count; ++i) {
    const std::string line = (i % 2 == 0 ? "play " : "pause ") + uniqueID + "\n";
    fine = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
           ::recv(fd, answer, 3, MSG_WAITALL) == 3 && std::memcmp(answer, "OK\n", 3) == 0;
  }
  ::close(fd);
  return fine;
}

// One turn's seconds per command, the main queue driven until the client is done.
double secondsPerCommand(const std::filesystem::path& path, const std::string& uniqueID, bool& fine) {
  return bench::secondsOf([&] {
           std::atomic<bool> done{false};
           std::thread client([&] {
             fine = sendCommands(path, uniqueID, kCommandsPerTurn) && fine;
             done = true;
             platform::RunLoop::main().wakeUp();
           });
           platform::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(60));
           client.join();
         }) /
         kCommandsPerTurn;
}

void BM_ScriptingCommands(benchmark::State& state) {
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder.path() / "defaults.plist");
  defaults.setObject(platform::Value(true), "AppleScriptControlEnabled");
  defaults.setObject(platform::Value((folder.path() / "logs").string()), foundation::kTechnicalLogFolderPathKey);
  platform::ScopedStandardUserDefaultsOverride standard(defaults);
  foundation::CVNLogController::Environment environment;
  environment.defaults = &defaults;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [](std::string_view) {};
  foundation::ScopedSharedLog log(std::move(environment));

  auto project = CVNCGProjectDocument::create();
  project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25, false));
  for (int i = 0; i < kItems; ++i) {
    auto item = graphics::items::CVNCGItem::createWithFrame<BenchItem>({{double(i) * 30, 100}, {20, 20}});
    item->setStayForever(true);
    item->setIsReadyForPlayback(true);  // nothing to draw: loaded at once
    project->addItem(item);
  }
  project->updateProjectDuration();
  auto controller = std::make_shared<render::CVNCGProjectsPlaybackController>();
  controller->addCGProjectDocument(project);
  platform::RunLoop::main().drainReadyTasks();

  ProjectsScriptingTarget handlers([controller] { return controller->projects(); });
  AnswerOnly answerOnly;
  auto withHandlers = GraphicsScriptingChannel::create(handlers, platform::DispatchQueue::main());
  auto withoutHandlers = GraphicsScriptingChannel::create(answerOnly, platform::DispatchQueue::main());
  const std::filesystem::path handlersPath = folder.path() / "run" / "handlers.sock";
  const std::filesystem::path answerPath = folder.path() / "run" / "answer.sock";
  if (!withHandlers->open(handlersPath) || !withoutHandlers->open(answerPath)) {
    state.SkipWithError("the channels did not open");
    return;
  }

  bool fine = true;
  bench::FastestRun handled, answered;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      handled.add(secondsPerCommand(handlersPath, project->uniqueID(), fine));
      answered.add(secondsPerCommand(answerPath, project->uniqueID(), fine));
    }
  }
  if (!fine) state.SkipWithError("a command was not answered OK");
  state.counters["handlers_us"] = handled.seconds() * 1e6;
  state.counters["ok_only_us"] = answered.seconds() * 1e6;
  state.counters["handlers_vs_ok"] = handled.seconds() / answered.seconds();

  withHandlers->close();
  withoutHandlers->close();
  controller->removeProjects(controller->projects());
  project.reset();
  platform::RunLoop::main().drainReadyTasks();
  log->flush(std::chrono::seconds(5));
}

}  // namespace

BENCHMARK(BM_ScriptingCommands)->Unit(benchmark::kMillisecond)->Iterations(1);
