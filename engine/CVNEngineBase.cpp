// What every engine instance shares: auxiliary outputs, VANC packets, live
// subtitling, the audio format, and the base start and stop.

#include <algorithm>

#include "engine/CVNEngineBase.h"
#include "engine/EngineLog.h"
#include "engine/OutputAudioConversion.h"
#include "engine/vudododuva/CVNVudodoDuvaOutput.h"
#include "media/audio/CVNAudioUtilities.h"

namespace engine {
namespace {

// Two entries are the same when they hold the same kind of pointer to the same object. Comparing
// the index first matters: std::get would throw if `b` held the other kind.
bool sameOutput(const AuxiliaryOutput& a, const AuxiliaryOutput& b) {
  return a.index() == b.index() && std::visit(
                                       [&b](const auto& output) {
                                         using Pointer = std::decay_t<decltype(output)>;
                                         return output == std::get<Pointer>(b);
                                       },
                                       a);
}

}  // namespace

CVNEngineBase::CVNEngineBase(std::shared_ptr<const platform::Bundle> bundle) : bundle_(std::move(bundle)) {
  // Every engine shares its frames with other processes from the start.
  auxiliaryOutputs_.emplace_back(std::shared_ptr<pluginframework::CVNVideoOutput>(
      vudododuva::CVNVudodoDuvaOutput::create(bundle_ ? bundle_->name() : std::string())));
}

CVNEngineBase::~CVNEngineBase() = default;

// Duplicates are not filtered: an output added twice is called twice for each walk. Adding does
// not start it; that happens in the next startEngine.
void CVNEngineBase::addAuxiliaryOuput(AuxiliaryOutput output) {
  const std::lock_guard lock(auxiliaryOutputsLock_);
  auxiliaryOutputs_.push_back(std::move(output));
}

void CVNEngineBase::removeAuxiliaryOutput(const AuxiliaryOutput& output) {
  const std::lock_guard lock(auxiliaryOutputsLock_);
  // Removes each matching entry, so one call undoes repeated adds. The output is not stopped here.
  std::erase_if(auxiliaryOutputs_, [&output](const AuxiliaryOutput& each) { return sameOutput(each, output); });
}

void CVNEngineBase::enumerateAuxiliaryOutputUsingBlock(
    const std::function<void(const AuxiliaryOutput& output, std::size_t index, bool* stop)>& block) {
  // The lock stays held while the block runs, so adds and removes from other threads wait for the
  // whole walk. The block must not change the list itself, as its reference points into it.
  const std::lock_guard lock(auxiliaryOutputsLock_);
  bool stop = false;
  for (std::size_t i = 0; i < auxiliaryOutputs_.size() && !stop; ++i) block(auxiliaryOutputs_[i], i, &stop);
}

void CVNEngineBase::setEngineASBD(const platform::media::AudioStreamBasicDescription& asbd) {
  // Built before the lock is taken, which keeps the locked part short. The format and its
  // description are then replaced together.
  auto description = platform::media::FormatDescription::createAudio(asbd);
  const std::lock_guard lock(audioFormatLock_);
  engineASBD_ = asbd;
  engineAudioFormatDescription_ = std::move(description);
}

platform::media::AudioStreamBasicDescription CVNEngineBase::engineASBD() const {
  const std::lock_guard lock(audioFormatLock_);
  return engineASBD_;
}

platform::media::FormatDescriptionRef CVNEngineBase::engineAudioFormatDescription() const {
  const std::lock_guard lock(audioFormatLock_);
  return engineAudioFormatDescription_;
}

void CVNEngineBase::addVANCPacket(captions::VANCPacketRef packet) {
  const std::lock_guard lock(additionalVANCPacketsLock_);
  additionalVANCPackets_.push_back(std::move(packet));
}

pluginframework::VANCPackets CVNEngineBase::VANCPacketsToInsertInOutputStream() {
  const std::lock_guard lock(additionalVANCPacketsLock_);
  // Takes the whole queue and leaves it empty in one locked step, so a packet is handed out once
  // and one added meanwhile waits for the next call.
  return std::exchange(additionalVANCPackets_, {});
}

bool CVNEngineBase::ziraSubtitlingEnabled() const {
  const std::lock_guard lock(subtitlingLock_);
  // Stopping counts as not enabled, although the status has not yet returned to off.
  return ziraSubtitlingStatus_ == kZiraSubtitlingOn;
}

void CVNEngineBase::setZiraSubtitlingEnabled(bool enabled) {
  {
    const std::lock_guard lock(subtitlingLock_);
    // Switching on works from off and from stopping. Switching off goes from on to stopping with a
    // fresh counter, and a second switch-off changes nothing and returns before the output is
    // told.
    if (enabled && ziraSubtitlingStatus_ != kZiraSubtitlingOn) {
      ziraSubtitlingStatus_ = kZiraSubtitlingOn;
    } else if (!enabled && ziraSubtitlingStatus_ == kZiraSubtitlingOn) {
      ziraSubtitlingStatus_ = kZiraSubtitlingStopping;
      ziraSubtitlingStoppingCounter_ = 0;
    } else {
      return;
    }
    // Each real change clears the record on display, so an old subtitle does not carry over.
    ziraSubtitlesPacketizer_.setZiraSubtitleRecordToDisplay(nullptr);
  }
  // Outside the subtitling lock, so the output is not called while it is held.
  if (const auto output = selectedOutput()) output->setVANCOverride(enabled);
}

bool CVNEngineBase::displaySubtitleRecord(captions::SubtitleRecordRef record) {
  const std::lock_guard lock(subtitlingLock_);
  ziraSubtitlesPacketizer_.setZiraSubtitleRecordToDisplay(std::move(record));
  // The record is stored even while subtitling is off; the result tells the caller whether it is
  // on.
  return ziraSubtitlingStatus_ == kZiraSubtitlingOn;
}

void CVNEngineBase::logMessage(const std::string& message, std::int32_t level, bool show) {
  engineLog()->logMessage(message, level, show);
}

bool CVNEngineBase::startEngine() {
  // The result is dropped on purpose: packets queued before the start do not go out with the first
  // frames.
  VANCPacketsToInsertInOutputStream();
  const auto output = selectedOutput();
  const auto outputASBD = output ? output->audioStreamBasicDescription() : platform::media::AudioStreamBasicDescription{};
  const auto asbd = engineASBD();
  // With equal formats no conversion is made. Without an output the comparison is made against an
  // empty description.
  outputAudioMatchesEngine_ = media::CVNAudioUtilities::isAsbd(outputASBD, asbd);
  videoOutputConversion_ = outputAudioMatchesEngine_ ? nullptr : OutputAudioConversion::create(asbd, outputASBD);

  const auto mode = output ? output->selectedDisplayMode() : nullptr;
  {
    const std::lock_guard lock(subtitlingLock_);
    // A missing mode counts as not PAL and not HD. The height limit puts 576 lines below HD and
    // 720 above it.
    ziraSubtitlesPacketizer_.setSubtitleMode(mode && mode->isPAL() ? 2 : 1);
    ziraSubtitlesPacketizer_.setIsHD(mode && mode->height() >= 577);
  }

  enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& auxiliary, std::size_t, bool*) {
    if (const auto* other = std::get_if<std::shared_ptr<CVNAuxiliaryOutput>>(&auxiliary)) {
      (*other)->engineWillStart(*this);
      return;
    }
    const auto& video = std::get<std::shared_ptr<pluginframework::CVNVideoOutput>>(auxiliary);
    if (output) {
      video->setSelectedDisplayMode(mode);
      video->setBufferFormat(output->bufferFormat());
    }
    // Channels and bits come from the engine's format, not the main output's, and are set even
    // when no output is selected. All settings are made before startPlayback below.
    video->setNumberOfChannels(asbd.channelsPerFrame);
    video->setBitsPerChannel(asbd.bitsPerChannel);
    if (output) {
      video->setKeyModeAudioSource(output->keyModeAudioSource());
      video->setMainOutputAudioStreamBasicDescription(outputASBD);
    }
    platform::Error error;
    // An auxiliary output that fails is logged and the walk goes on, so it does not keep the
    // engine from starting.
    if (!video->startPlayback(&error))
      engineLog()->logMessageWithLevel(0, true, "%s %s", video->name().c_str(), error.localizedDescription.c_str());
  });
  return true;
}

bool CVNEngineBase::stopEngine() {
  enumerateAuxiliaryOutputUsingBlock([this](const AuxiliaryOutput& auxiliary, std::size_t, bool*) {
    if (const auto* video = std::get_if<std::shared_ptr<pluginframework::CVNVideoOutput>>(&auxiliary))
      (*video)->stopPlaybackWithReason("Engine stopped");
    else
      std::get<std::shared_ptr<CVNAuxiliaryOutput>>(auxiliary)->engineWillStop(*this);
  });
  // Comes after the auxiliary outputs have been stopped. An overriding stopEngine must have ended
  // the main output's pulls before calling this one.
  freeAudioConverterAndBuffer();
  return true;
}

void CVNEngineBase::freeAudioConverterAndBuffer() {
  videoOutputConversion_.reset();
  // True with no conversion is the same pair that startEngine sets for equal formats, so the two
  // members stay consistent.
  outputAudioMatchesEngine_ = true;
}

}  // namespace engine
