/*
 * Starts a playout engine in this process, feeds it scripted playlists through a host object and
 * waits on the main run loop until the host has heard that playback stopped. Test clips come from
 * ffmpeg; a path list becomes item dictionaries, which go to the host before playback starts.
 * Progress is read back from the host's recorded calls, counted from a mark taken before each
 * playlist, so one engine can play several in turn. The recording helpers wrap one such run, wait
 * for the mixer's queued frames to leave, and read the loss counters while the engine still
 * exists.
 */
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

#include "engine/mixer/CVNVideoMixer.h"
#include "media/readers/StandardAssetReaders.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "pluginframework/CVNDeviceController.h"
#include "pluginframework/PluginVideoOutput.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/SilentNotificationCenter.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Engine statuses as the host hears them.
constexpr int kPlaying = 2;
constexpr int kStopped = 1;

foundation::CVNLogController::Environment quietLog(std::function<void(std::string_view)> console) {
  foundation::CVNLogController::Environment environment;
  environment.notificationCenter = std::make_shared<SilentNotificationCenter>();
  environment.console = std::move(console);
  return environment;
}

// The virtual output the node's engine plays to.
std::shared_ptr<pluginframework::PluginVideoOutput> hiddenVirtualOutput() {
  // Null when no output has that ID or it is of another type, so callers test the result before
  // use.
  return std::dynamic_pointer_cast<pluginframework::PluginVideoOutput>(
      pluginframework::CVNDeviceController::sharedDeviceController()->outputWithUniqueID(
          pluginframework::kHiddenVirtualOutputUniqueID));
}

}  // namespace

// The tones rise by 220 Hz a clip: 440 for clip0, 660 for clip1, 880 for clip2. It is all or
// nothing: one missing file gives an empty list, not a shorter one.
std::vector<std::filesystem::path> makeEngineClips(const std::filesystem::path& folder, int count, int seconds,
                                                   const std::string& size) {
  std::vector<std::filesystem::path> clips;
  for (int n = 0; n < count; ++n) {
    const auto path = folder / ("clip" + std::to_string(n) + ".mov");
    runCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=" + size + ":r=25 -f lavfi -i sine=frequency=" +
               std::to_string(440 + 220 * n) + ":sample_rate=48000 -t " + std::to_string(seconds) +
               " -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a pcm_s16le " + shellQuoted(path));
    if (!std::filesystem::exists(path)) return {};
    clips.push_back(path);
  }
  return clips;
}

std::string recordPlayout(const std::filesystem::path& bundle, const std::string& displayModeName,
                          std::vector<engine::items::ItemDictionary> items, const std::filesystem::path& recording,
                          std::uint64_t* lostFrames) {
  standin::PlayoutEngineSettings settings;
  settings.bundle = bundle;
  settings.displayModeName = displayModeName;
  settings.outputFile = recording;
  return recordPlayout(settings, std::move(items), lostFrames);
}

std::string recordPlayout(const standin::PlayoutEngineSettings& settings,
                          std::vector<engine::items::ItemDictionary> items,
                          std::uint64_t* lostFrames) {
  ScriptedEnginePlayout playout;
  // Paced: every frame reaches the recording however busy the machine.
  standin::PlayoutEngineSettings paced = settings;
  paced.paced = true;
  if (std::string error = playout.start(paced); !error.empty()) return error;
  // An error here does not return at once: the tail is still waited for and the losses are still
  // counted, and the error is handed back at the end.
  const auto played = playout.playItems(std::move(items), false, std::chrono::seconds(60));
  // The last frames are still on their way: the mixer renders its frames ahead of the output's pulls.
  if (const auto output = hiddenVirtualOutput()) {
    const std::uint64_t pulled = output->pullCount();
    const auto mode = output->selectedDisplayMode();
    const std::uint64_t ahead = mode ? engine::mixer::primedFramesFor(*mode) : engine::mixer::kMinimumPrimedFrames;
    // With 100 pulls so far and 8 frames ahead, this waits for pull 109, one past the last primed
    // frame. After 60 s it goes on regardless.
    platform::RunLoop::main().runUntil([&] { return output->pullCount() > pulled + ahead; }, 60s);
  }
  if (lostFrames) {
    // Must be read before `playout` goes out of scope, since its destructor ends the engine that
    // holds the counters.
    const auto lost = playout.engine()->lostFrames();
    *lostFrames = lost.black + lost.repeated + lost.latePulls + lost.heldBack;
  }
  return played.error;
}

void ScriptedEnginePlayout::KeptLog::append(std::string_view line) {
  // The last lines are enough to tell why a start failed.
  constexpr std::size_t kKeptBytes = 8192;
  const std::lock_guard lock(mutex_);
  text_.append(line).append("\n");
  // Trimming waits until the text passes 16384 bytes and then cuts it to the last 8192, so the
  // front is not erased on every line. The cut can fall inside a line.
  if (text_.size() > 2 * kKeptBytes) text_.erase(0, text_.size() - kKeptBytes);
}

std::string ScriptedEnginePlayout::KeptLog::text() const {
  const std::lock_guard lock(mutex_);
  return text_;
}

// The callback holds its own shared reference to the kept log, so it stays valid for as long as
// the callback does. The object must be made on the thread that will later run the main loop, as
// that thread is attached here.
ScriptedEnginePlayout::ScriptedEnginePlayout()
    : log_(quietLog([kept = kept_](std::string_view line) { kept->append(line); })) {
  platform::RunLoop::main().attachCurrentThread();
  media::registerStandardAssetReaders();
  host_.setVersion2(true);
}

ScriptedEnginePlayout::~ScriptedEnginePlayout() { engine_.reset(); }

// The new engine is started before `engine_` is overwritten, so call stop() first when restarting,
// or two engines exist at once. A failed start leaves `engine_` as it was.
std::string ScriptedEnginePlayout::start(const standin::PlayoutEngineSettings& settings) {
  auto engine = standin::startPlayoutEngine(settings, host_);
  if (!engine) return engine.error().localizedDescription + "\nThe engine's log:\n" + kept_->text();
  engine_ = std::move(engine.value());
  return {};
}

ScriptedEnginePlayout::Played ScriptedEnginePlayout::play(const std::vector<std::filesystem::path>& clips,
                                                          bool freeRunning, std::chrono::seconds limit,
                                                          const std::function<void()>& eachSecond) {
  std::vector<engine::items::ItemDictionary> items;
  for (std::size_t n = 0; n < clips.size(); ++n) {
    // Three clips get the behaviours 3, 3, 1. IDs come from the position, so a path listed twice
    // still gives two distinct items.
    items.push_back({{"itemURL", platform::Value(clips[n].string())},
                     {"playlistItemUniqueID", platform::Value("clip" + std::to_string(n))},
                     // Chain ("3"), the last Stop At End ("1").
                     {"itemEndBehaviour", platform::Value(std::int64_t(n + 1 < clips.size() ? 3 : 1))}});
  }
  return playItems(std::move(items), freeRunning, limit, eachSecond);
}

ScriptedEnginePlayout::Played ScriptedEnginePlayout::playItems(std::vector<engine::items::ItemDictionary> items,
                                                               bool freeRunning, std::chrono::seconds limit,
                                                               const std::function<void()>& eachSecond) {
  Played played;
  const auto output = hiddenVirtualOutput();
  if (!engine_ || !output || !output->setSetting("freeRunning", freeRunning ? "1" : "0")) {
    played.error = "no started engine on the virtual output";
    return played;
  }
  host_.script(std::move(items));
  // Marks where this playlist's calls begin; without it the Stopped of an earlier playlist would
  // end this one at once.
  const std::size_t callsBefore = host_.callNames().size();
  auto& loop = platform::RunLoop::main();
  // The node's host tells its engine each status it hears, which puts the graphics on air at the first
  // PLAYING; told here before the start, they are on air from the first frame, whatever the timing.
  engine_->engineStatusChanged(kPlaying);
  engine_->startPlayback();
  // `limit` is applied twice, to the start here and to the playing below, so a call can take about
  // double.
  if (!loop.runUntil([&] { return statusSince(callsBefore) == kPlaying; }, limit)) {
    played.error = "the engine did not start playing";
    return played;
  }
  auto& clock = platform::Clock::current();
  const auto start = clock.now();
  const auto stopped = [&] { return statusSince(callsBefore) == kStopped; };
  while (!stopped() && clock.now() - start < limit) {
    // The host's calls arrive as main-queue tasks: the loop sleeps until one, as the node's main thread does.
    if (freeRunning || !eachSecond) {
      loop.runUntilWoken(stopped, limit);
    } else if (!loop.runUntilWoken(stopped, 1s)) {
      // Runs on this thread between waits, so a slow callback delays noticing the end and adds to
      // `played.seconds`.
      eachSecond();
    }
  }
  played.seconds = std::chrono::duration<double>(clock.now() - start).count();
  if (!stopped()) played.error = "the playlist did not reach its end\nThe engine's log:\n" + kept_->text();
  return played;
}

int ScriptedEnginePlayout::statusSince(std::size_t from) const {
  const std::string prefix = "itemsOrStatusChanged ";
  const std::vector<std::string> names = host_.callNames();
  // Searches from the newest call back, so the latest status wins. `n` is one past the index
  // looked at, which keeps the unsigned count from wrapping when `from` is 0: with 5 names and
  // `from` 3, it looks at 4, then 3.
  for (std::size_t n = names.size(); n > from; --n) {
    if (names[n - 1].rfind(prefix, 0) == 0) return std::stoi(names[n - 1].substr(prefix.size()));
  }
  return -1;
}

}  // namespace testing_support
