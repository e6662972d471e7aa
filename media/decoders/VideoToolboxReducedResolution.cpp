// The decoder's reduced-resolution decoding on libavcodec's lowres, its
// platform check and the diagnostics nothing in the system calls.

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>

#include "media/decoders/CVNVideoToolboxDecoder.h"
#include "media/decoders/DecoderDiagnostics.h"
#include "platform/dispatch/DispatchQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

namespace pm = platform::media;

namespace {

// The size a picture decodes at when halved `steps` times (rounded up, as the codec does).
CVNVideoToolboxDecoder::Dimensions halved(std::int32_t width, std::int32_t height, int steps) {
  // Shifting the negated size rounds up instead of down: three steps take 1080 to 135, and 1081 to
  // 136, where a plain shift would give 135 again.
  return {-((-width) >> steps), -((-height) >> steps)};
}

}  // namespace

bool CVNVideoToolboxDecoder::isARMMachineName(std::string_view machine) {
  // 64-bit ARM Linux calls itself "aarch64", which the plain "arm" prefix misses.
  return machine.rfind("arm", 0) == 0 || machine.rfind("aarch64", 0) == 0;
}

bool CVNVideoToolboxDecoder::isRunningOnARM() {
  utsname name{};
  // When the system does not give a machine name, the answer is "not ARM", and hardware
  // acceleration is then requested for every codec.
  if (::uname(&name) != 0) return false;
  return isARMMachineName(name.machine);
}

bool CVNVideoToolboxDecoder::requestsHardwareAcceleration() const {
  return !(codec_ == pm::fourCC("ap4h") && isRunningOnARM());
}

int CVNVideoToolboxDecoder::reducedResolutionSteps() const {
  const int codecId = videotoolbox::codecIdForSubtype(codec_);
  const AVCodec* codec = codecId != AV_CODEC_ID_NONE ? avcodec_find_decoder(static_cast<AVCodecID>(codecId)) : nullptr;
  // max_lowres is the greatest number of halvings the codec can decode at; 0, also given for an
  // unknown subtype, turns reduced resolution off.
  return codec ? codec->max_lowres : 0;
}

bool CVNVideoToolboxDecoder::encodersSupportReducedResolutionForSelectedPixelFormat() {
  // A negative value means not yet worked out. After the first call 0 or 1 is kept, and later
  // calls do not look at the format or the codec again.
  if (encodersSupportReducedResolution_ < 0) {
    const auto& formats = supportedPixelFormats();
    const bool formatDecodes = std::find(formats.begin(), formats.end(), pixelFormat_) != formats.end();
    encodersSupportReducedResolution_ = formatDecodes && reducedResolutionSteps() > 0 ? 1 : 0;
  }
  return encodersSupportReducedResolution_ == 1;
}

std::optional<CVNVideoToolboxDecoder::Dimensions> CVNVideoToolboxDecoder::copyEncoderReducedResolutionHigherOrEqualTo(
    Dimensions requested) {
  if (!encodersSupportReducedResolutionForSelectedPixelFormat()) return std::nullopt;
  // Going from the most halvings to the fewest finds the smallest size that still covers the
  // request in both directions. For a 1920 x 1080 source with three steps and a request of 400 x
  // 200, 240 x 135 is too small and 480 x 270 is returned.
  for (int steps = reducedResolutionSteps(); steps >= 1; --steps) {
    const Dimensions offered = halved(sourceWidth_, sourceHeight_, steps);
    if (offered.width >= requested.width && offered.height >= requested.height) return offered;
  }
  return std::nullopt;
}

std::vector<CVNVideoToolboxDecoder::Dimensions> CVNVideoToolboxDecoder::availableReducedResolutions() {
  std::vector<Dimensions> sizes;
  Dimensions asked{1, 1};
  // Asking for one pixel more each way than the last offer moves on to the next larger size, so
  // the list ascends and the loop ends once a single halving is too small. A 1920 x 1080 source
  // with three steps gives 240 x 135, 480 x 270 and 960 x 540.
  while (const auto offered = copyEncoderReducedResolutionHigherOrEqualTo(asked)) {
    sizes.push_back(*offered);
    asked = {offered->width + 1, offered->height + 1};
  }
  return sizes;
}

void CVNVideoToolboxDecoder::chooseReducedResolution() {
  // Set first, so that each early return below leaves the full source size in place.
  decodingDimensions_ = {sourceWidth_, sourceHeight_};
  // IMX padding and the standard-definition line moves count in the source's lines.
  if (!codecContext_ || isIMX_ || pixelTransferProperties()) return;
  // Both sides must shrink: an output of 1280 x 1080 from a 1920 x 1080 source still decodes at
  // full size.
  if (outputWidth_ <= 0 || outputHeight_ <= 0 || outputWidth_ >= sourceWidth_ || outputHeight_ >= sourceHeight_) return;
  const auto offered = copyEncoderReducedResolutionHigherOrEqualTo({outputWidth_, outputHeight_});
  if (!offered || offered->width >= sourceWidth_ || offered->height >= sourceHeight_) return;
  // The offer carries a size and no step count, so the count is found again by comparing sizes.
  // For very small pictures two counts can give the same size, and the larger one stays.
  for (int steps = 1; steps <= reducedResolutionSteps(); ++steps) {
    if (halved(sourceWidth_, sourceHeight_, steps) == *offered) codecContext_->lowres = steps;
  }
  decodingDimensions_ = *offered;
  detail::logController()->logMessageWithLevel(
      2, false, "\"%s\": VTDecoder: Reduced resolution decoding set to %ix%i - original dimension: %ix%i",
      sourceDescription_.c_str(), offered->width, offered->height, sourceWidth_, sourceHeight_);
}

void CVNVideoToolboxDecoder::printSupportedPixelFormats() const {
  for (const pm::FourCharCode format : supportedPixelFormats()) {
    detail::logController()->logMessageWithLevel(2, false, "\"%s\": VTDecoder: Format ***  %4.4s",
                                                 sourceDescription_.c_str(), pm::fourCCString(format).c_str());
  }
}

void CVNVideoToolboxDecoder::logPoolUsage() {
  // The repeating line holds the pool and the name, never the decoder, which
  // may go while a line is being written on the main queue.
  auto log = [pool = pixelBufferPool_, source = sourceDescription_] {
    char usage[96] = "none";
    // The pool pointer was taken when the closure was made, so without a pool at that time the
    // line goes on saying "none".
    if (pool) {
      std::snprintf(usage, sizeof usage, "%zu buffers made, %zu in use", pool->buffersCreated(), pool->buffersInUse());
    }
    detail::logController()->logMessageWithLevel(2, false, "\"%s\": VTDecoder: pixelBufferPool: %s", source.c_str(),
                                                 usage);
  };
  // Called before the closure is moved into the timer, so the first line appears at once instead
  // of after a second.
  log();
  poolUsageTimer_ = platform::Timer::scheduled(platform::DispatchQueue::main(), std::chrono::seconds(1),
                                               platform::Timer::Mode::Repeating, std::move(log));
}

}  // namespace media
