#pragma once
// PlayoutEngine: the engine calls the stand-in node makes while it plays its
// playlist through the engine, named as the engine names them. Each call
// returns without waiting for playback to follow (the engine moves its queue
// player on its own queue); an implementation that has to wait for the
// engine bounds the wait.
//
// startPlayoutEngine is the one seam to the engine: it makes the engine on
// the node's bundle ("PlugIns" holds the virtual output), sets its audio
// format (48 kHz stereo, 32-bit, interleaved), makes `delegate` its
// version-2 delegate, selects the virtual output with the mode, format,
// recording and preview asked, and starts it. A build without the engine
// refuses with the reason.
//
// Made and ended on the main thread; the transport calls run on the server
// thread, currentItem also on the engine's queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace engine {
class CVNEngineDelegate;
}

namespace standin {

class OutputGraphics;

class PlayoutEngine {
 public:
  using UpdateCompletion = std::function<void(const std::optional<std::string>& error)>;
  struct ItemTime {
    std::string uniqueID;  // the item's "playlistItemUniqueID"
    double elapsedSeconds = 0;
  };

  virtual ~PlayoutEngine() = default;
  virtual bool startPlayback() = 0;
  virtual void pausePlayback(bool pause) = 0;
  virtual bool stopPlayback() = 0;
  virtual bool forceNextItem() = 0;
  // Asks the host again after it answered none.
  virtual void claimNextItem() = 0;
  virtual bool setCurrentItemTime(double seconds) = 0;
  // The dictionary of the item on air (the "item" of the engine's
  // playbackStatus), none without one. Any thread, the engine's queue too.
  virtual std::optional<platform::Dictionary> currentItem() = 0;
  // The clip on air and its elapsed time as the engine has it now: the
  // current item, or while a transition is current the clip it leads into;
  // none without one. The status reports carry the time only when made.
  virtual std::optional<ItemTime> currentItemTime() = 0;
  // Every queued item whose "playlistItemUniqueID" is `uniqueID` takes the attributes.
  virtual void updateItemWithUniqueID(const std::string& uniqueID, const platform::Dictionary& attributes,
                                      UpdateCompletion completion) = 0;
  // The engine's status as the host hears it (main thread).
  virtual void engineStatusChanged(std::int32_t) {}
};

inline constexpr const char* kPlayoutEngineErrorDomain = "PlayoutEngineErrorDomain";
enum class PlayoutEngineErrorCode { NotBuiltIn = 1, StartFailed = 2 };

struct PlayoutEngineSettings {
  std::filesystem::path bundle;          // the node's resources folder
  std::string displayModeName = "1080p25";
  std::string bufferFormat = "2vuy";     // "2vuy", "BGRA" or "RGBA"
  std::filesystem::path outputFile;      // empty: nothing is recorded
  bool preview = false;                  // a window showing the output
  bool paced = false;                    // each frame pulled once the one before is written
  // The output's name, which titles its preview window: two nodes' previews
  // must be told apart.
  std::string outputName = "Virtual Output";
  std::string previewOrigin;  // "LEFT,TOP" of the preview window; empty: the desktop's choice
  // The GPU path is taken wherever a device can be made; the CPU path without
  // one, or when asked here (then neither 'v210' nor graphics can be served).
  bool cpuPath = false;
  // What is drawn over the video (its controller is the engine's projects
  // player); none: no graphics layer.
  std::shared_ptr<OutputGraphics> graphics;
};

// A started engine; destroying it stops the engine, which closes the recording.
class RunningPlayoutEngine : public PlayoutEngine {
 public:
  // Mean render and decompression times as fractions of a frame (render: since the last read).
  struct PerformanceRatios {
    double rendering = 0;
    double decompression = 0;
  };
  virtual PerformanceRatios performanceRatios() = 0;
  // Frames the output lost on air so far while something played, by what
  // the slot showed: black (sent black, or a black frame shown again), a
  // picture sent again (the clip's next one was not ready), a picture the
  // output showed again itself (its frame came after its time, or its
  // recording held it back).
  struct LostFrames {
    std::uint64_t black = 0;
    std::uint64_t repeated = 0;
    std::uint64_t latePulls = 0;
    std::uint64_t heldBack = 0;
    bool operator==(const LostFrames&) const = default;
  };
  virtual LostFrames lostFrames() = 0;
  // Asks why the output's recording failed (none while it records well, or
  // without one); any thread, and still after the engine is gone, so that
  // the closing of the recording is heard too.
  virtual std::function<std::optional<std::string>()> outputFailure() = 0;
};

// The loss as the operator sees it on air: "B black, R repeated (L of them
// late, W held back by the recording)". A slot whose frame came late, or that
// the recording held the output back past, shows the picture before it again,
// so R counts both.
std::string describeLostFrames(const RunningPlayoutEngine::LostFrames& lost);

// Whether this build holds the engine (else the node plays on its clock).
bool playoutEngineIsBuiltIn();

// delegate: not owned, outlives the engine.
platform::Result<std::unique_ptr<RunningPlayoutEngine>> startPlayoutEngine(const PlayoutEngineSettings& settings,
                                                                           engine::CVNEngineDelegate& delegate);

}  // namespace standin
