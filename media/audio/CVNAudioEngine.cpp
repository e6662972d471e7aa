/*
 * Builds the path that turns the audio of the added inputs into one output format. Adding an input
 * stores its format, volume and first output channel; start then picks the device, a direct path
 * for one input at unity levels, or a mixer graph, and creates rings, converters and mixer for the
 * inputs present at that moment, so inputs and settings come first. In the graph input i is bus i,
 * its channels take consecutive rows of the level matrix, and outputStage_ turns the mixed planes
 * into the output format. Name, output format and callback are read and written under
 * propertyMutex_.
 */
#include "media/audio/CVNAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>

#include "foundation/log/CVNLogController.h"
#include "media/audio/AudioEngineSupport.h"
#include "media/audio/CVNAudioUtilities.h"

namespace media {

namespace pm = platform::media;
using pm::AudioStreamBasicDescription;

namespace {

constexpr double kMixerSampleRate = 48000.0;
// Counted in output frames: with 4-byte frames (16-bit stereo) the single ring of the direct path
// takes 384000 bytes.
constexpr std::uint64_t kGraphlessRingFrames = 96000;
// Counted at the mixer's rate, so each channel ring of the graph holds three seconds; a float
// plane takes 4 x 144000 = 576000 bytes.
constexpr std::uint64_t kConverterRingFrames = 144000;
// Upper bound of one mixing step. The mixer, the plane buffers, the time stretch and
// renderedOutput_ are all sized from it, so a larger slice would overrun them.
constexpr std::uint32_t kMaximumFramesPerSlice = 4096;
constexpr std::uint32_t kMaximumChannels = 64;
// No effect units exist here.
constexpr AudioStatus kAudioUnitErrComponentNotFound = static_cast<AudioStatus>(pm::fourCC("!cmp"));
constexpr AudioStatus kAudioUnitErrUninitialized = -10867;

}  // namespace

CVNAudioEngine::CVNAudioEngine() = default;
CVNAudioEngine::~CVNAudioEngine() = default;

// Returns a copy made under the lock, because deviceLost reads the name on the device's thread
// while the owner may be changing it.
std::string CVNAudioEngine::name() const {
  std::lock_guard lock(propertyMutex_);
  return name_;
}

void CVNAudioEngine::setName(std::string name) {
  std::lock_guard lock(propertyMutex_);
  name_ = std::move(name);
}

AudioStreamBasicDescription CVNAudioEngine::outputFormat() const {
  std::lock_guard lock(propertyMutex_);
  return outputFormat_;
}

// The value is not final until start: the direct path writes it back with its packed flag settled,
// and device mode replaces it with the device's own format.
void CVNAudioEngine::setOutputFormat(const AudioStreamBasicDescription& format) {
  std::lock_guard lock(propertyMutex_);
  outputFormat_ = format;
}

// Handing out a copy lets a caller run the callback without holding propertyMutex_, so the
// callback may itself use the locked accessors.
CVNAudioEngine::OutputCallback CVNAudioEngine::outputCallback() const {
  std::lock_guard lock(propertyMutex_);
  return outputCallback_;
}

void CVNAudioEngine::setOutputCallback(OutputCallback callback) {
  std::lock_guard lock(propertyMutex_);
  outputCallback_ = std::move(callback);
}

void CVNAudioEngine::setOutputVolume(double volume) {
  outputVolume_ = std::clamp(volume, 0.0, 2.0);
  // The device's thread reads only the atomic outputGain_, not outputVolume_. While no device
  // exists the volume is just stored, and startDevice derives the gain from it.
  if (engineMode_ == kEngineModeDevice && device_) outputGain_ = outputGainForVolume(outputVolume_);
}

void CVNAudioEngine::setVarispeed(double rate) {
  if (!enableVarispeed_) return;
  // std::clamp would let a NaN through, since its comparisons with NaN are false, so it is caught
  // here. Infinities need no check: they clamp to the ends of the range.
  if (std::isnan(rate)) {
    audioEngineLog(0, true, "Could not set varispeed. Error: %i", kAudioParamError);
    return;
  }
  // The render path takes the new rate at its next slice.
  varispeed_ = std::clamp(rate, 0.03125, 32.0);
}

void CVNAudioEngine::addInputWithFormatDescription(const pm::FormatDescriptionRef& format, double volume) {
  // The running channel total is the offset: after a stereo and a mono input the next one starts
  // at output channel 3.
  addInputWithFormatDescription(format, volume, numberOfInputChannels_);
}

void CVNAudioEngine::addInputWithFormatDescription(const pm::FormatDescriptionRef& format, double volume,
                                                   std::uint64_t outputChannelOffset) {
  const AudioStreamBasicDescription* description = format ? format->audioStreamBasicDescription() : nullptr;
  if (!description) {
    audioEngineLog(1, true, "%s: audio input refused: no audio format", name().c_str());
    return;
  }
  // The call below returns nothing when it refuses a format. Comparing sizes shows whether an
  // input was really added; without that, back() could be an earlier input, or undefined on an
  // empty list.
  const std::size_t before = inputs_.size();
  addInputWithAudioStreamBasicDescription(*description, volume, outputChannelOffset);
  const bool takesCookie = description->formatID == pm::fourCC("aac ") || description->formatID == pm::fourCC("alac");
  if (inputs_.size() > before && takesCookie && !format->magicCookie().empty()) {
    inputs_.back()->setMagicCookie(format->magicCookie());
  }
}

void CVNAudioEngine::addInputWithAudioStreamBasicDescription(const AudioStreamBasicDescription& format, double volume,
                                                             std::uint64_t outputChannelOffset) {
  // Writing the rate test as !(rate > 0) also refuses NaN. The later set-up divides by and
  // multiplies with these fields, so bad values have to stop here.
  if (format.channelsPerFrame == 0 || format.channelsPerFrame > kMaximumChannels || !(format.sampleRate > 0) ||
      (format.formatID == pm::kAudioFormatLinearPCM && format.bytesPerPacket == 0)) {
    audioEngineLog(1, true, "%s: audio input refused: %s", name().c_str(),
                   CVNAudioUtilities::stringFromAudioStreamBasicDescription(format).c_str());
    return;
  }
  const double clamped = std::clamp(volume, 0.0, 2.0);
  inputs_.push_back(std::make_unique<CVNAudioInputContext>(format, clamped, outputChannelOffset));
  // Counts the channels even when the caller gave an explicit offset, so a later input without one
  // starts after all channels added so far, not after the highest output channel in use.
  numberOfInputChannels_ += format.channelsPerFrame;
  // The direct path has no gain stage, so any volume other than 1 needs the mixer. The flag is
  // kept, because start only adds further reasons to it.
  if (clamped != 1.0) shouldUseGraph_ = true;
}

bool CVNAudioEngine::start() {
  // Clears what a previous run left: finish sets finishing_, and rendering advances sampleTime_.
  finishing_ = false;
  sampleTime_ = 0;
  if (engineMode_ == kEngineModeDevice) {
    shouldUseGraph_ = true;
    started_ = startDevice();
    return started_;
  }
  const AudioStreamBasicDescription output = outputFormat();
  // One ring cannot hold planes: non-interleaved output of several channels goes through the mixer.
  const bool planarOutput =
      (output.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0 && output.channelsPerFrame > 1;
  // Each of these needs something the direct path lacks: a gain stage, summing of several inputs,
  // separate output planes or the time stretch.
  shouldUseGraph_ = shouldUseGraph_ || outputVolume_ != 1.0 || inputs_.size() > 1 || planarOutput || enableVarispeed_;
  started_ = shouldUseGraph_ ? startGraph() : startWithoutGraph();
  return started_;
}

// Gives each input one ring holding the output format, and a converter only if its own format
// differs. Returning false midway leaves the inputs handled so far set up; start records the
// failure in started_.
bool CVNAudioEngine::startWithoutGraph() {
  // Output and input formats both pass through markPackedIfLinearPCM before they are compared
  // below, so the comparison sees them in the same normalised form.
  AudioStreamBasicDescription output = markPackedIfLinearPCM(outputFormat());
  setOutputFormat(output);
  zeroBytes_.assign(std::size_t{2048} * outputFrameBytes(output), 0);
  for (const auto& input : inputs_) {
    std::vector<std::unique_ptr<CVNCircularBuffer>> rings;
    rings.push_back(std::make_unique<CVNCircularBuffer>("", std::uint64_t{output.bytesPerPacket} * kGraphlessRingFrames));
    input->setCircularBuffers(std::move(rings));
    const AudioStreamBasicDescription format = markPackedIfLinearPCM(input->format());
    input->setFormat(format);
    input->setOutputFormat(format);
    // Drops a converter left by an earlier start. An input whose format equals the output keeps
    // null here, which marks it as needing no conversion.
    input->setAudioConverter(nullptr);
    const bool equal = format.formatID == output.formatID && format.bitsPerChannel == output.bitsPerChannel &&
                       format.bytesPerPacket == output.bytesPerPacket && format.formatFlags == output.formatFlags &&
                       format.sampleRate == output.sampleRate && format.channelsPerFrame == output.channelsPerFrame;
    if (equal) continue;
    input->setOutputFormat(output);
    AudioStatus status = kAudioNoError;
    auto converter = AudioConverter::create(format, output, &status);
    if (!converter) {
      audioEngineLog(0, true, "Failed to create AudioConverter. Error: %i", status);
      return false;
    }
    if (!input->magicCookie().empty()) {
      status = converter->setDecompressionMagicCookie(input->magicCookie());
      // A refused cookie is only logged; whether the converter is usable is decided by prepare.
      if (status != kAudioNoError) audioEngineLog(0, true, "Failed to set magic cookie for AudioConverter. Error: %i", status);
    }
    setupChannelMapToAudioConverter(*converter);
    status = converter->prepare();
    if (status != kAudioNoError) {
      audioEngineLog(0, true, "Failed to create AudioConverter. Error: %i", status);
      return false;
    }
    input->setAudioConverter(std::move(converter));
  }
  return true;
}

// Builds the offline graph: the output stage first, then one ring set per input, then the mixer.
// The first failure fills message, which skips the remaining set-up and leads to the single error
// exit.
bool CVNAudioEngine::startGraph() {
  const AudioStreamBasicDescription output = outputFormat();
  std::string message;
  AudioStatus status = kAudioNoError;
  // Reads status by reference, so status must be set before the call. The text serves as the
  // format string and must hold exactly one %i followed by one %s.
  const auto fail = [&](const char* text) {
    char line[512];
    std::snprintf(line, sizeof line, text, status, CVNAudioUtilities::stringFromFourCharCode(static_cast<std::uint32_t>(status)).c_str());
    message = line;
  };
  // Dropped before anything can fail, so a failed start leaves no mixer of an earlier run;
  // graphString then answers with an empty string and setVolume logs an error.
  mixer_.reset();
  outputStage_.reset();
  if (audioEffectComponentSubType_ != 0 && audioEffectComponentManufacturer_ != 0) {
    std::int32_t node = 0;
    addAudioEffectWithDescription(audioEffectComponentDescription(), &node);  // built without the effect
  }
  const std::uint32_t channels = output.channelsPerFrame;
  const AudioStreamBasicDescription mixer = planarFloatFormat(kMixerSampleRate, channels);
  // create is not called for these channel counts, so the status for the log is set by hand.
  if (channels == 0 || channels > kMaximumChannels) {
    status = kAudioConverterErrFormatNotSupported;
    fail("Could not set output format on Output AU. Error: %i '%s'");
  } else {
    outputStage_ = AudioConverter::create(mixer, output, &status);
    // create reports its error through status; once it succeeds, the result of prepare takes that
    // place, so one test below covers both.
    if (outputStage_) status = outputStage_->prepare();
    if (!outputStage_ || status != kAudioNoError) fail("Could not set output format on Output AU. Error: %i '%s'");
  }
  for (std::size_t i = 0; message.empty() && i < inputs_.size(); ++i) {
    status = setUpInputForMixer(*inputs_[i], mixer);  // input i is mixer bus i
    if (status != kAudioNoError) fail("Failed to create AudioConverter. Error: %i '%s'");
  }
  if (!message.empty()) {
    audioEngineLog(0, true, "%s", message.c_str());
    audioEngineLog(0, false, "%s %s", name().c_str(), graphString().c_str());
    outputStage_.reset();
    return false;
  }
  std::vector<std::uint32_t> busChannels;
  // Only valid after the loop above, because setUpInputForMixer is what stores each input's ring
  // format and with it the channel count.
  for (const auto& input : inputs_) busChannels.push_back(input->outputFormat().channelsPerFrame);
  mixer_ = std::make_unique<MatrixMixer>(std::move(busChannels), channels, kMaximumFramesPerSlice);
  // Needs mixer_, whose channel counts give the matrix its size.
  buildLevelMatrix();
  allocateRenderMemory(channels);
  if (enableVarispeed_) timePitch_ = std::make_unique<TimePitchStage>(kMixerSampleRate, channels, kMaximumFramesPerSlice);
  // An output rate above the mixer's yields more frames than went in: 4096 frames at 48000 Hz
  // become about 8192 at 96000 Hz. The buffer is therefore sized by outputRoomFrames and not by
  // the slice.
  renderedOutput_.assign(std::size_t{outputRoomFrames(kMaximumFramesPerSlice, output)} * outputFrameBytes(output), 0);
  zeroBytes_.assign(std::size_t{2048} * outputFrameBytes(output), 0);
  return true;
}

// Sized for the largest slice, so stereo takes 8192 floats per buffer. The pointers stay null
// until a slice is rendered, because the distance between planes depends on that slice's length.
void CVNAudioEngine::allocateRenderMemory(std::uint32_t channels) {
  mixerPlanes_.assign(std::size_t{channels} * kMaximumFramesPerSlice, 0.0f);
  mixerPlanePointers_.assign(channels, nullptr);
  stretchedPlanes_.assign(std::size_t{channels} * kMaximumFramesPerSlice, 0.0f);
  stretchedPlanePointers_.assign(channels, nullptr);
}

// Prepares one bus: a ring per channel in the mixer's sample layout, plus a converter if the input
// has another layout or rate. The input keeps its own channel count, since the level matrix does
// the routing.
AudioStatus CVNAudioEngine::setUpInputForMixer(CVNAudioInputContext& input, const AudioStreamBasicDescription& mixer) {
  const AudioStreamBasicDescription format = markPackedIfLinearPCM(input.format());
  input.setFormat(format);
  input.setAudioConverter(nullptr);
  // The channel count is left out on purpose: a mono input already in the mixer's float planes
  // needs no converter just because the mixer is stereo.
  const bool equal = format.formatID == mixer.formatID && format.sampleRate == mixer.sampleRate &&
                     format.formatFlags == mixer.formatFlags && format.bitsPerChannel == mixer.bitsPerChannel &&
                     format.bytesPerPacket == mixer.bytesPerPacket && format.bytesPerFrame == mixer.bytesPerFrame &&
                     format.framesPerPacket == mixer.framesPerPacket;
  AudioStreamBasicDescription ringFormat = format;
  if (!equal) {
    ringFormat = mixer;
    // With equal channel counts on both sides the channel map set below is the identity, so no
    // channel is lost before the matrix.
    ringFormat.channelsPerFrame = format.channelsPerFrame;
    AudioStatus status = kAudioNoError;
    auto converter = AudioConverter::create(format, ringFormat, &status);
    if (!converter) return status;
    if (!input.magicCookie().empty()) {
      status = converter->setDecompressionMagicCookie(input.magicCookie());
      if (status != kAudioNoError) audioEngineLog(0, true, "Failed to set magic cookie for AudioConverter. Error: %i", status);
    }
    setupChannelMapToAudioConverter(*converter);
    status = converter->prepare();
    if (status != kAudioNoError) return status;
    input.setAudioConverter(std::move(converter));
  }
  // From here on the output format describes what the rings hold; startGraph and buildLevelMatrix
  // take the bus's channel count from it.
  input.setOutputFormat(ringFormat);
  std::vector<std::unique_ptr<CVNCircularBuffer>> rings;
  const std::string engineName = name();
  for (std::uint32_t k = 0; k < ringFormat.channelsPerFrame; ++k) {
    char ringName[512];
    std::snprintf(ringName, sizeof ringName, "%s Converter [%i]", engineName.c_str(), static_cast<int>(k));
    rings.push_back(std::make_unique<CVNCircularBuffer>(ringName, std::uint64_t{ringFormat.bytesPerPacket} * kConverterRingFrames));
  }
  input.setCircularBuffers(std::move(rings));
  return kAudioNoError;
}

// The matrix has a row per input channel and a column per output channel, plus a last column of
// input volumes, a last row of output levels and the overall volume in the corner. One stereo
// input at volume v into stereo gives the rows 1 0 v, 0 1 v and 1 1 overall.
void CVNAudioEngine::buildLevelMatrix() {
  const std::uint32_t inputsI = mixer_->inputChannelCount();
  const std::uint32_t outputsO = mixer_->outputChannelCount();
  const std::uint32_t columns = outputsO + 1;
  std::vector<float> levels(std::size_t{inputsI + 1} * columns, 0.0f);
  const bool device = engineMode_ == kEngineModeDevice;
  // On the device the output gain carries the volume.
  levels[std::size_t{inputsI} * columns + outputsO] = device ? 1.0f : static_cast<float>(outputVolume_);
  // Every output channel passes at full level: an input's volume belongs to
  // its own channels, not to the output channels that share its row numbers.
  for (std::uint32_t c = 0; c < outputsO; ++c) levels[std::size_t{inputsI} * columns + c] = 1.0f;
  // First matrix row of the current input. It has to advance in the same order in which the bus
  // channel counts were given to the mixer.
  std::uint64_t b = 0;
  for (const auto& input : inputs_) {
    const std::uint32_t channels = input->outputFormat().channelsPerFrame;
    for (std::uint32_t k = 0; k < channels; ++k) {
      levels[(b + k) * columns + outputsO] = static_cast<float>(input->volume());
      // On the device, channels fold onto a pair: with offset 0, channels 0 and 2 go left, 1 and 3
      // go right. Offline each channel keeps its own place after the offset.
      const std::uint64_t target = input->outputChannelOffset() + (device ? k % 2 : k);
      // A channel whose target lies past the last output channel gets no cross-point and is not
      // heard; a stereo input at offset 2 needs four output channels.
      if (target < outputsO) levels[(b + k) * columns + target] = 1.0f;
    }
    b += channels;
  }
  mixer_->setLevels(std::move(levels));
}

void CVNAudioEngine::finish() {
  if (engineMode_ != kEngineModeOffline) return;
  // Set before the call so that the flag holds during this last pass; it stays set until the next
  // start.
  finishing_ = true;
  processGraph();
}

// Changes one cross-point of the live matrix, not the input's stored volume, so the next start
// rebuilds the matrix without it. With stereo output, channel 3 has target 1 and index 3 x 3 + 1 =
// 10.
void CVNAudioEngine::setVolume(float volume, std::uint32_t inputChannel) {
  if (!mixer_) {
    audioEngineLog(0, false, "Could not get Mixer matrix dimensions. Error: %i", kAudioUnitErrUninitialized);
    return;
  }
  const std::uint32_t columns = mixer_->outputChannelCount() + 1;
  const std::uint32_t target = inputChannel % 2;
  // The second test matters for mono output, where an odd input channel would have target 1 and
  // hit the volume column instead of a cross-point.
  if (inputChannel >= mixer_->inputChannelCount() || target >= mixer_->outputChannelCount()) {
    audioEngineLog(0, false, "Could not set Mixer matrix levels. Error: %i", kAudioConverterErrFormatNotSupported);
    return;
  }
  std::vector<float> levels = mixer_->levels();
  levels[std::size_t{inputChannel} * columns + target] = std::clamp(volume, 0.0f, 2.0f);
  mixer_->setLevels(std::move(levels));
}

// The caller provides room for one float per channel of the first input. Those channels are the
// mixer's first rows, so c serves as the mixer's channel index directly.
void CVNAudioEngine::getLevelMeterDBValues(float* values) const {
  if (inputs_.empty() || !values) return;
  for (std::uint32_t c = 0; c < inputs_.front()->format().channelsPerFrame; ++c) {
    values[c] = mixer_ ? mixer_->averagePowerDB(c) : -std::numeric_limits<float>::infinity();
  }
}

std::vector<double> CVNAudioEngine::vuMeterLevels() const {
  if (inputs_.empty()) return {};
  std::vector<float> powers(inputs_.front()->format().channelsPerFrame);
  getLevelMeterDBValues(powers.data());
  std::vector<double> levels;
  for (const float power : powers) {
    // Negative infinity is tested first, so the isinf branch sees only positive infinity. Finite
    // values pass unchanged, even those below -120.
    levels.push_back(std::isnan(power) || power == -std::numeric_limits<float>::infinity() ? -120.0
                     : std::isinf(power)                                                  ? 0.0
                                                                                          : power);
  }
  return levels;
}

std::string CVNAudioEngine::graphString() const {
  if (!mixer_) return "";
  std::string text = "mixer: " + std::to_string(mixer_->inputChannelCount()) + " input channels, " +
                     std::to_string(mixer_->outputChannelCount()) + " output channels at " +
                     std::to_string(static_cast<int>(engineMode_ == kEngineModeDevice ? outputFormat().sampleRate
                                                                                       : kMixerSampleRate)) +
                     " Hz -> output: " +
                     CVNAudioUtilities::stringFromAudioStreamBasicDescription(outputFormat()) + "\n";
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const auto& input = *inputs_[i];
    text += "  bus " + std::to_string(i) + ": " + CVNAudioUtilities::stringFromAudioStreamBasicDescription(input.format()) +
            (input.audioConverter() ? " through a converter" : "") + ", " +
            std::to_string(input.circularBuffers().size()) + " rings\n";
  }
  return text;
}

AudioComponentDescription CVNAudioEngine::audioEffectComponentDescription() const {
  return {pm::fourCC("aufx"), audioEffectComponentSubType_, audioEffectComponentManufacturer_, 0, 0};
}

bool CVNAudioEngine::addAudioEffectWithDescription(const AudioComponentDescription& description,
                                                   std::int32_t* resultNode) {
  (void)resultNode;
  // A zero code means no effect was asked for and is not logged.
  if (description.componentSubType == 0 || description.componentManufacturer == 0) return false;
  audioEngineLog(0, false, "Could add effect audio unit. Error: %i '%s'", kAudioUnitErrComponentNotFound,
                 CVNAudioUtilities::stringFromFourCharCode(static_cast<std::uint32_t>(kAudioUnitErrComponentNotFound)).c_str());
  return false;
}

void CVNAudioEngine::setupChannelMapToAudioConverter(AudioConverter& converter) {
  const std::uint32_t inputChannels = converter.inputFormat().channelsPerFrame;
  std::vector<int> map;
  for (std::uint32_t i = 0; i < converter.outputFormat().channelsPerFrame; ++i) {
    // Mono to stereo gives the map {0, -1}, so the second channel is silent and not a copy of the
    // first; stereo to mono gives {0} and drops the second channel.
    map.push_back(i < inputChannels ? static_cast<int>(i) : -1);
  }
  const AudioStatus status = converter.setChannelMap(std::move(map));
  if (status != kAudioNoError) audioEngineLog(0, true, "Failed to set channel map for output ASBD (err %i)", status);
}

}  // namespace media
