#pragma once
// The node's engine started in this process as the node starts it
// (startPlayoutEngine on the node's bundle, its virtual output), answered by
// a scripted version-2 host: each playlist is a chain of clips, the last
// stopping at its end, played on the output's clock or free-running. The
// engine may be stopped and started again in between.
//
// Lives on: the main thread, whose run loop serves the engine's reports.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/ScopedSharedLog.h"
#include "node-standin/engine/PlayoutEngine.h"
#include "tests/common/engine/HeadlessHost.h"

namespace testing_support {

// `count` clips of `seconds` at 25 frames a second with a sine each, made by
// ffmpeg in `folder`; none when ffmpeg fails.
std::vector<std::filesystem::path> makeEngineClips(const std::filesystem::path& folder, int count, int seconds,
                                                   const std::string& size);

// Plays `items` once on the node's engine (on `bundle`, in `displayModeName`)
// recording its output at `recording`, paced (every frame recorded however
// busy the machine), lets the last frames reach the output and stops the
// engine, which closes the recording. The reason when
// the engine did not start or the items did not play to their end. With
// `lostFrames`, the frames the output lost: black, repeated, late or held back by the recording.
std::string recordPlayout(const std::filesystem::path& bundle, const std::string& displayModeName,
                          std::vector<engine::items::ItemDictionary> items, const std::filesystem::path& recording,
                          std::uint64_t* lostFrames = nullptr);
// The same on an engine started with `settings` (their output file the recording).
std::string recordPlayout(const standin::PlayoutEngineSettings& settings,
                          std::vector<engine::items::ItemDictionary> items,
                          std::uint64_t* lostFrames = nullptr);

class ScriptedEnginePlayout {
 public:
  struct Played {
    std::string error;   // empty when the playlist played to its end
    double seconds = 0;  // wall time from Playing to Stopped
  };

  ScriptedEnginePlayout();
  ~ScriptedEnginePlayout();
  ScriptedEnginePlayout(const ScriptedEnginePlayout&) = delete;
  ScriptedEnginePlayout& operator=(const ScriptedEnginePlayout&) = delete;

  // Starts the engine; the reason when it does not start, with the engine's log so far.
  std::string start(const standin::PlayoutEngineSettings& settings);
  void stop() { engine_.reset(); }
  standin::RunningPlayoutEngine* engine() const { return engine_.get(); }

  // Plays `clips` within `limit`; on the clock, `eachSecond` is called once a
  // second while the playlist plays.
  Played play(const std::vector<std::filesystem::path>& clips, bool freeRunning, std::chrono::seconds limit,
              const std::function<void()>& eachSecond = {});
  // The same with the items' dictionaries as given.
  Played playItems(std::vector<engine::items::ItemDictionary> items, bool freeRunning, std::chrono::seconds limit,
                   const std::function<void()>& eachSecond = {});

 private:
  // The last status the host heard after its call `from`; -1 before any.
  int statusSince(std::size_t from) const;

  // The last lines the engine logged, shown only when the start fails.
  class KeptLog {
   public:
    void append(std::string_view line);
    std::string text() const;

   private:
    mutable std::mutex mutex_;
    std::string text_;  // guarded by mutex_
  };

  std::shared_ptr<KeptLog> kept_ = std::make_shared<KeptLog>();
  foundation::ScopedSharedLog log_;
  engine_host::ScriptedHostDelegate host_;
  std::unique_ptr<standin::RunningPlayoutEngine> engine_;  // last: stopped before the host goes
};

}  // namespace testing_support
