// node-standin: a stand-in playout node for tests and for trying the operator
// application without a real node. See node-standin/README.md.
//
// Prints "listening on ADDRESS:PORT" as its first line on standard output
// once it accepts clients; logs to standard error; ends cleanly on SIGINT or
// SIGTERM. The main thread drives the main run loop, where the engine's
// delegate calls arrive; the server thread reads what they report through
// the engine's status board.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>

#include "node-standin/server/BonjourAdvertiser.h"
#include "node-standin/engine/EngineHost.h"
#include "node-standin/engine/EngineTransport.h"
#include "node-standin/media/MediaLibrary.h"
#include "node-standin/server/NodeOptions.h"
#include "node-standin/server/NodeServer.h"
#include "node-standin/server/NodeSession.h"
#include "node-standin/NodeState.h"
#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/engine/PlayoutEngine.h"
#include "node-standin/engine/PreviewPlace.h"
#include "node-standin/graphics/GraphicsScripting.h"
#include "node-standin/graphics/GraphicsWebHost.h"
#include "node-standin/graphics/OutputGraphics.h"
#include "node-standin/graphics/ProjectItemKinds.h"
#include "engine/transitions/CVNTransitionsManager.h"
#include "foundation/log/CVNLogController.h"
#include "platform/application/UserDefaults.h"
#include "media/readers/StandardAssetReaders.h"
#include "platform/application/Bundle.h"
#include "platform/application/DNSServiceDiscovery.h"
#include "platform/application/ProcessHeap.h"
#include "platform/files/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"

namespace {

// A run whose output failed (its recording stopped) ends with this status; 1 is a failed start.
constexpr int kOutputFailedExitCode = 2;
// How long the end waits for the technical log file's last lines: shorter
// when work still under way keeps the node from ending cleanly.
constexpr std::chrono::milliseconds kLogFlushLimit{2000};
constexpr std::chrono::milliseconds kForcedExitLogFlushLimit{500};

std::mutex logMutex;

// Standard error, and the technical log file when the defaults name its
// folder ("-technicalLogFolderPath FOLDER"), as the engine's lines.
void logLine(const std::string& message) {
  {
    const std::lock_guard lock(logMutex);
    std::cerr << "node-standin: " << message << '\n';
  }
  foundation::CVNLogController::sharedLogController()->writeStringToTechnicalLog(message, false, 2, false);
}

// The technical log writes on a queue of its own, which the end of the
// process would cut short: its last lines are written first, within `limit`.
void flushTechnicalLog(std::chrono::milliseconds limit) {
  if (!foundation::CVNLogController::sharedLogController()->flush(limit)) {
    logLine("the technical log's last lines were not written within " + std::to_string(limit.count()) + " ms");
  }
}

// Blocks the shut-down signals in every thread (threads inherit the mask), so
// that the signal watch alone receives them, through sigtimedwait.
sigset_t blockShutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return signals;
}

// Every client takes a file descriptor: the soft limit goes up to the hard one,
// so the number of clients is bounded by what the system allows, not by a
// default set for small programs.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Waits for a shut-down signal on a thread of its own and wakes the main run
// loop with it: the main thread then sleeps until it has work, where checking
// for the signal itself would wake it every few milliseconds.
class ShutdownSignalWatch {
 public:
  explicit ShutdownSignalWatch(const sigset_t& signals)
      : thread_("node-standin.signals", [this, signals](std::stop_token stop) {
          const timespec recheck{1, 0};  // how soon a stop without a signal is seen
          while (!stop.stop_requested()) {
            const int signal = sigtimedwait(&signals, nullptr, &recheck);
            if (signal <= 0) continue;
            received_ = signal;
            platform::RunLoop::main().wakeUp();
            return;
          }
        }) {}
  // The signal received, 0 before any.
  int received() const { return received_.load(); }

 private:
  std::atomic<int> received_{0};
  platform::Thread thread_;  // after received_, which it sets
};

// A recording already at the output's path (a killed run leaves one readable
// up to where it stopped) is kept under a new name, never replaced; false when
// it cannot be moved.
bool keepEarlierRecording(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return true;
  const platform::Result<std::filesystem::path> kept = platform::keepFileAside(file);
  if (!kept) {
    logLine(kept.error().localizedDescription);
    return false;
  }
  logLine("the earlier recording " + file.string() + " is kept as " + kept.value().string());
  return true;
}

standin::PlayoutEngineSettings engineSettings(const standin::NodeOptions& options) {
  standin::PlayoutEngineSettings settings;
  settings.bundle = platform::Bundle::main()->resourcesPath();
  if (options.displayModeName) settings.displayModeName = *options.displayModeName;
  if (options.bufferFormat) settings.bufferFormat = *options.bufferFormat;
  settings.outputFile = options.outputFile;
  settings.preview = options.preview;
  settings.outputName = options.name + " - Virtual Output";
  settings.paced = options.paced;
  settings.cpuPath = options.cpuPath;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  platform::useFixedHeapThresholds();
  platform::quietDNSServiceCompatibilityWarning();
  const platform::Result<standin::NodeOptions> parsed =
      standin::parseNodeOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "node-standin: " << parsed.error().localizedDescription << "\n" << standin::nodeOptionsUsage();
    return 2;
  }
  const standin::NodeOptions& options = parsed.value();
  if (options.help) {
    // scripts/run.sh reads the last line to decide whether to show the output.
    std::cout << standin::nodeOptionsUsage() << "playout engine: "
              << (standin::playoutEngineIsBuiltIn() ? "built in" : "not built in") << '\n';
    return 0;
  }
  // "-ZiraSources '<array>…'" and other defaults of this run come from the arguments.
  platform::UserDefaults::configureStandard("node-standin", argc, argv);
  const sigset_t shutdownSignals = blockShutdownSignals();
  // A node has no window to show its log: lines go to the file from the
  // start. Made after the signals are blocked, as every thread of the node.
  foundation::CVNLogController::sharedLogController()->setWritesWithoutDelegate(true);
  raiseOpenFileLimit();
  media::registerStandardAssetReaders();

  standin::MediaLibrary::Options libraryOptions;
  const auto started = platform::Clock::current().wallNow().time_since_epoch();
  libraryOptions.firstChangeNumber =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(started).count());
  libraryOptions.log = logLine;
  standin::MediaLibrary library(options.mediaFolders, libraryOptions);
  // Clients send the attribute change number as a 32-bit integer: seconds.
  const auto clipAttributes = std::make_shared<standin::ClipAttributeList>(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(started).count()));
  for (const standin::MediaFolderIndex& folder : library.folders()) {
    logLine("media folder " + folder.pathText() + ": " + std::to_string(folder.items().size()) + " files");
  }

  const standin::NodeIdentity identity{
      options.uniqueID.value_or(standin::defaultNodeUniqueID(options.name, options.mediaFolders)), options.name};
  // A build without the engine plays on its clock unless the engine's output is asked for (then refused).
  const bool withEngine =
      !options.noEngine && (standin::playoutEngineIsBuiltIn() || options.asksForEngineOutput());
  platform::RunLoop::main().attachCurrentThread();
  standin::EngineItemSource engineItems;
  standin::EngineStatusBoard engineBoard;
  standin::EngineHost engineHost(engineItems, engineBoard);
  // The transitions a clip may ask for: the bundle's and the user's "Transitions" file.
  engine::CVNTransitionsManager& transitions = engine::CVNTransitionsManager::sharedTransitionsManager();
  transitions.setCustomTransitionsDirectoryPath(platform::userApplicationSupportFolder() /
                                                platform::Bundle::main()->name());
  transitions.loadCustomTransitions();
  clipAttributes->setGroup(standin::ClipAttributeList::Group::Transition,
                           standin::transitionClipAttributes(transitions));
  std::vector<std::filesystem::path> mediaFolders;
  for (const standin::MediaFolderIndex& folder : library.folders()) mediaFolders.push_back(folder.path());
  const standin::ClipAttributeSettings clipAttributeSettings(*clipAttributes, transitions, std::move(mediaFolders),
                                                            logLine);
  engineItems.setClipAttributeSettings(&clipAttributeSettings);
  std::unique_ptr<standin::RunningPlayoutEngine> engine;
  // Projects play while the engine's output runs; without an engine the clock stands in for it,
  // but nothing draws them, so REST does not play them.
  standin::GraphicsWebHost graphicsHost({[&] { return engine != nullptr || !withEngine; },
                                         [&] { return engine != nullptr || !withEngine; },
                                         [&] { return withEngine; }},
                                        logLine);
  if (options.asksForGraphics()) standin::registerProjectItemKinds();
  for (const auto& package : options.graphicsProjects) {
    if (const platform::Status opened = graphicsHost.openProject(package); !opened) {
      logLine("graphics project '" + package.string() + "' not opened: " + opened.error().localizedDescription);
      return 1;
    }
  }
  // Each open project offers its clip attributes; the list follows projects opened and closed.
  const auto offerProjectAttributes = [&] {
    clipAttributes->setGroup(standin::ClipAttributeList::Group::Graphics,
                             standin::projectClipAttributes(graphicsHost.controller()->projects()));
  };
  offerProjectAttributes();
  graphicsHost.setProjectsDidChange(offerProjectAttributes);
  standin::TransportFactory transport;
  // Held while the node runs: another node's preview opens elsewhere.
  standin::PreviewPlace previewPlace;
  if (withEngine) {
    standin::PlayoutEngineSettings settings = engineSettings(options);
    if (options.preview) {
      previewPlace = standin::PreviewPlace::claim(standin::PreviewPlace::sharedFolder());
      settings.previewOrigin = previewPlace.origin();
    }
    // The controller's projects and the packages that play by themselves, drawn by one renderer.
    if (options.asksForGraphics()) {
      platform::Result<std::shared_ptr<standin::OutputGraphics>> graphics =
          standin::OutputGraphics::open(graphicsHost.controller(), options.graphicsPackages);
      if (!graphics) {
        logLine(graphics.error().localizedDescription);
        return 1;
      }
      settings.graphics = std::move(graphics.value());
    }
    if (!keepEarlierRecording(options.outputFile)) return 1;
    platform::Result<std::unique_ptr<standin::RunningPlayoutEngine>> started =
        standin::startPlayoutEngine(settings, engineHost);
    if (!started) {
      logLine("the playout engine did not start: " + started.error().localizedDescription);
      return 1;
    }
    engine = std::move(started.value());
    engineHost.setEngine(engine.get());
    transport = [&](const standin::Playlist& playlist) {
      return std::make_unique<standin::EngineTransport>(
          playlist, standin::EngineTransport::Parts{*engine, engineItems, engineBoard, logLine});
    };
  }
  // Asked by status polls and at the end: a recording that stopped is the run's failure.
  const std::function<std::optional<std::string>()> outputFailure = engine ? engine->outputFailure() : nullptr;
  standin::NodeState node({identity, options.password, {}, logLine, transport, clipAttributes, outputFailure},
                          library);
  standin::NodeSessionFactory sessions(node);
  standin::NodeServer server(sessions, {}, logLine);
  if (const platform::Status started = server.start(options.listenAddress, options.listenPort); !started) {
    logLine(started.error().localizedDescription);
    return 1;
  }
  std::cout << "listening on " << server.listeningAddress() << std::endl;
  if (options.webAddress) {
    const platform::Status served =
        graphicsHost.start(*options.webAddress, options.webPort, options.webAllowedOrigins);
    if (!served) {
      logLine(served.error().localizedDescription);
      return 1;
    }
    std::cout << "web on " << *options.webAddress << ":" << graphicsHost.port() << std::endl;
  }
  // Scripts reach the projects the node hosts.
  standin::GraphicsScripting scripting(graphicsHost.controller());
  if (!options.graphicsProjects.empty()) {
    const platform::Result<std::filesystem::path> opened = scripting.open(platform::Bundle::main()->name());
    logLine(opened ? "graphics scripting on " + opened.value().string()
                   : "graphics scripting is off: " + opened.error().localizedDescription);
  }
  logLine("node '" + identity.name + "' (" + identity.uniqueID + ") is up");

  standin::BonjourAdvertiser advertiser(logLine);
  if (options.bonjour) {
    if (const platform::Status announced = advertiser.start(options.name, server.port()); !announced) {
      logLine(announced.error().localizedDescription + "; clients reach it by its address");
    }
  }

  int received = 0;
  standin::RunningPlayoutEngine::LostFrames reportedLoss;
  // Only when something more was lost.
  const auto reportLoss = [&] {
    if (!engine) return;
    const auto lost = engine->lostFrames();
    if (lost == reportedLoss) return;
    reportedLoss = lost;
    logLine("output lost frames so far: " + standin::describeLostFrames(lost));
  };
  const ShutdownSignalWatch signalWatch(shutdownSignals);
  while (received == 0) {
    platform::RunLoop::main().runUntilWoken([&] { return (received = signalWatch.received()) != 0; },
                                            std::chrono::seconds(1));
    reportLoss();  // at most once a second
  }
  logLine(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  reportLoss();  // the last second's losses too, while the engine still counts them
  advertiser.stop();
  const bool workEnded = server.stop();
  graphicsHost.stop();
  // After the server: no command reaches the engine any more. Stopping it closes the recording.
  engineHost.setEngine(nullptr);
  engine.reset();
  int status = 0;
  if (const std::optional<std::string> failure = outputFailure ? outputFailure() : std::nullopt) {
    logLine("the output failed: " + *failure);
    status = kOutputFailedExitCode;
  }
  if (!workEnded) {
    // A worker still reads a file for a client: the node state it uses must
    // stay, so the process ends here, its outputs closed above.
    logLine("ending without waiting for work still under way");
    flushTechnicalLog(kForcedExitLogFlushLimit);
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  node.playback().keepClipsUntilProcessEnd();  // freeing a long playlist clip by clip would slow the stop
  logLine("stopped, exit status " + std::to_string(status));
  flushTechnicalLog(kLogFlushLimit);
  return status;
}
