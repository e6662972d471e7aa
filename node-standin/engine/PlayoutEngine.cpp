// The seam to the engine: the node's engine on its own bundle, playing to
// the virtual output its "PlugIns" folder holds.
#include "node-standin/engine/PlayoutEngine.h"

#include "engine/CVNDozirIvizurLib.h"
#include "engine/render/Device.h"
#include "engine/render/SystemGpuDevice.h"
#include "graphics/projects/render/OutputGraphicsSeam.h"
#include "node-standin/engine/EngineItemDictionary.h"
#include "node-standin/graphics/OutputGraphics.h"
#include "platform/media/AudioFormat.h"
#include "pluginframework/CVNDeviceController.h"
#include "pluginframework/PluginVideoOutput.h"

namespace standin {
namespace {

namespace pm = platform::media;

// Every refusal in startPlayoutEngine carries this same domain and code, so the text alone tells a
// caller or a log what went wrong.
platform::Error startFailed(const std::string& why) {
  return platform::Error(kPlayoutEngineErrorDomain, PlayoutEngineErrorCode::StartFailed, why);
}

// The byte counts follow from the other fields: 2 channels of 32 bits are 8 bytes a frame, and
// with one frame to a packet a packet is 8 bytes too. A change of channels or bits has to change
// both.
pm::AudioStreamBasicDescription engineAudioFormat() {
  pm::AudioStreamBasicDescription format;
  format.sampleRate = 48000;
  format.formatID = pm::kAudioFormatLinearPCM;
  format.formatFlags = pm::kAudioFormatFlagIsSignedInteger | pm::kAudioFormatFlagIsPacked;
  format.channelsPerFrame = 2;
  format.bitsPerChannel = 32;
  format.bytesPerFrame = 8;
  format.framesPerPacket = 1;
  format.bytesPerPacket = 8;
  return format;
}

// Takes the hidden output if the controller already has it and makes one only otherwise. Both ways
// lead through the settings below, so an output found ready made gets this start's mode, format
// and recording path as well.
platform::Result<std::shared_ptr<pluginframework::PluginVideoOutput>> virtualOutput(
    const PlayoutEngineSettings& settings) {
  const auto devices = pluginframework::CVNDeviceController::sharedDeviceController();
  // The cast gives null both for no output under this ID and for one of another class; either way
  // the next step tries to make one.
  auto output = std::dynamic_pointer_cast<pluginframework::PluginVideoOutput>(
      devices->outputWithUniqueID(pluginframework::kHiddenVirtualOutputUniqueID));
  if (!output) {
    const auto device = devices->createVirtualOutputWithName(settings.outputName,
                                                             pluginframework::kHiddenVirtualOutputUniqueID, true);
    if (device && !device->outputs().empty())
      output = std::dynamic_pointer_cast<pluginframework::PluginVideoOutput>(device->outputs().front());
  }
  if (!output) return startFailed("no virtual output plug-in in " + (settings.bundle / "PlugIns").string());
  // Each value is held as a string of its own, because several are temporaries that would be gone
  // before the loop reads them. Flags travel as "1" or "0".
  const std::pair<const char*, std::string> asked[] = {
      {"displayModeName", settings.displayModeName},
      {"pixelFormat", settings.bufferFormat},
      {"recordingPath", settings.outputFile.string()},
      {"preview", settings.preview ? "1" : "0"},
      {"previewOrigin", settings.previewOrigin},
      {"paced", settings.paced ? "1" : "0"},
  };
  // The first setting refused ends the start, with its key and value in the error; those already
  // taken are not undone here.
  for (const auto& [key, value] : asked) {
    if (!output->setSetting(key, value))
      return startFailed("the virtual output does not take " + std::string(key) + " '" + value + "'");
  }
  return output;
}

class EngineOnOutput final : public RunningPlayoutEngine {
 public:
  EngineOnOutput(std::shared_ptr<engine::CVNDozirIvizurLib> engine, std::shared_ptr<OutputGraphics> graphics,
                 std::shared_ptr<pluginframework::PluginVideoOutput> output)
      : graphics_(std::move(graphics)), engine_(std::move(engine)), output_(std::move(output)) {}
  // Expects an engine that is already started: the constructor starts nothing, yet the end of this
  // object stops the engine.
  ~EngineOnOutput() override {
    // The output's stop closes the recording whole.
    engine_->stopEngine();
    // Cleared only after the stop, so that the delegate is still set for whatever the engine
    // reports while stopping. The engine is shared and does not own the delegate, so it must not
    // keep the pointer.
    engine_->setDelegate(nullptr);
  }
  // A copy would stop the shared engine when it goes, while the other object still plays through
  // it.
  EngineOnOutput(const EngineOnOutput&) = delete;
  EngineOnOutput& operator=(const EngineOnOutput&) = delete;

  bool startPlayback() override { return engine_->startPlayback(); }
  void pausePlayback(bool pause) override { engine_->pausePlayback(pause); }
  bool stopPlayback() override { return engine_->stopPlayback(); }
  bool forceNextItem() override { return engine_->forceNextItem(); }
  void claimNextItem() override { engine_->claimNextItem(); }
  // The queue player bounds its wait for the scrub on the clock.
  bool setCurrentItemTime(double seconds) override { return engine_->setCurrentItemTime(seconds); }
  // Unlike currentItemTime, this gives the transition itself while one runs: EngineTransport looks
  // for the transition's start offset in it to tell that the clip led into has only just started.
  std::optional<platform::Dictionary> currentItem() override {
    const auto status = engine_->playbackStatus();
    if (!status || !status->item) return std::nullopt;
    return engine::items::plistEntries(*status->item);
  }
  std::optional<ItemTime> currentItemTime() override {
    const std::optional<engine::EnginePlaybackStatusInfo> status = engine_->playbackStatus();
    if (!status || !status->item) return std::nullopt;
    // While a transition runs, the clip it leads into (the engine's fade-in item) is the one on air.
    const bool transition = status->item->contains(kEngineTransitionStartOffsetKey);
    // With a transition from A to B current, `item` is the transition and `fadeInItem` is B, so
    // B's ID and elapsed time are returned.
    const std::optional<engine::items::ItemDictionary>& clip = transition ? status->fadeInItem : status->item;
    if (!clip) return std::nullopt;
    const std::string* id = engine::items::stringForKey(*clip, "playlistItemUniqueID");
    const std::optional<double> elapsed = engine::items::finiteSecondsForKey(*clip, "elapsedTime");
    // An ID without a time is no answer. EngineTransport::state then falls back on the last
    // report's elapsed time, run on by the clock while playing.
    if (!id || !elapsed) return std::nullopt;
    return ItemTime{*id, *elapsed};
  }
  void updateItemWithUniqueID(const std::string& uniqueID, const platform::Dictionary& attributes,
                              UpdateCompletion completion) override {
    engine_->updateItemWithUniqueID(uniqueID, engine::items::itemDictionaryFromPlist(attributes), std::move(completion));
  }
  void engineStatusChanged(std::int32_t status) override {
    if (graphics_) graphics_->engineStatusChanged(status);
  }
  PerformanceRatios performanceRatios() override {
    return {engine_->renderingPerformanceRatio(), engine_->decompressionPerformanceRatio()};
  }
  LostFrames lostFrames() override {
    const auto counts = engine_->lostFrameCounts();
    // Filled by position: the order must stay that of LostFrames, as a swap of two counts would
    // still compile.
    return {counts.black, counts.repeated, counts.latePulls, counts.heldBack};
  }
  std::function<std::optional<std::string>()> outputFailure() override {
    // Captures the output and not `this`, so the function can still be called, and keeps the
    // output alive, after this object is gone.
    return [output = output_] { return output->failure(); };
  }

 private:
  // Before the engine, so it goes after it: the renderer asks it to the last frame.
  const std::shared_ptr<OutputGraphics> graphics_;
  const std::shared_ptr<engine::CVNDozirIvizurLib> engine_;
  const std::shared_ptr<pluginframework::PluginVideoOutput> output_;
};

}  // namespace

bool playoutEngineIsBuiltIn() { return true; }

std::string describeLostFrames(const RunningPlayoutEngine::LostFrames& lost) {
  // The second number is a sum: 2 black, 3 repeated, 4 late and 1 held back read "2 black, 8
  // repeated (4 of them late, 1 held back by the recording)".
  return std::to_string(lost.black) + " black, " + std::to_string(lost.repeated + lost.latePulls + lost.heldBack) +
         " repeated (" + std::to_string(lost.latePulls) + " of them late, " + std::to_string(lost.heldBack) +
         " held back by the recording)";
}

platform::Result<std::unique_ptr<RunningPlayoutEngine>> startPlayoutEngine(const PlayoutEngineSettings& settings,
                                                                           engine::CVNEngineDelegate& delegate) {
  // Only the GPU path makes 'v210' and draws graphics; without a GPU the start refuses 'v210'.
  if (settings.cpuPath && (settings.bufferFormat == "v210" || settings.graphics))
    return startFailed("'v210' and graphics are made on the GPU path only, and the CPU path was asked for");
  // The GPU path wherever a device can be made; without one the mixer takes the CPU path.
  const bool gpuPath = !settings.cpuPath;
  // Stays null on the CPU path, and the engine is then made without a graphics layer.
  std::shared_ptr<engine::GraphicsSeam> seam;
  if (gpuPath) {
    const auto gpu = engine::render::systemGpuDevice();
    // No GPU leaves this null, and a seam is still made with the null device.
    std::shared_ptr<platform::gpu::Device> device = gpu ? gpu->device() : nullptr;
    if (settings.graphics) {
      // The graphics' movies, sounds and live inputs are heard on the output too.
      graphics::projects::render::CVNCGCompositionRenderer::setShouldMixAudio(true);
      seam = settings.graphics->makeSeam(std::move(device));
    } else {
      // Without graphics too the clips are drawn by the graphics layer's renderer, which moves layer transitions.
      seam = std::make_shared<graphics::projects::render::OutputGraphicsSeam>(std::move(device), nullptr);
    }
  }
  const auto engine =
      engine::CVNDozirIvizurLib::initWithBundle(std::make_shared<const platform::Bundle>(settings.bundle), seam);
  engine->setEngineASBD(engineAudioFormat());
  if (gpuPath) engine->setEnableMetalAPI(true);
  engine->setDelegate(&delegate);
  platform::Result<std::shared_ptr<pluginframework::PluginVideoOutput>> output = virtualOutput(settings);
  // Until EngineOnOutput takes over, each failure has to take back by hand what was set on the
  // engine, the caller's delegate above all.
  if (!output) {
    engine->setDelegate(nullptr);
    return output.error();
  }
  engine->setSelectedOutput(output.value());
  if (!engine->startEngine()) {
    engine->setSelectedOutput(nullptr);
    engine->setDelegate(nullptr);
    return startFailed("the engine did not start on the virtual output (" + settings.displayModeName + ", " +
                       settings.bufferFormat + "); see the log above");
  }
  // From here the returned object owns the stop. It also shares the graphics, so they outlast the
  // caller's settings.
  return std::unique_ptr<RunningPlayoutEngine>(
      std::make_unique<EngineOnOutput>(engine, settings.graphics, std::move(output.value())));
}

}  // namespace standin
