/*
 * Runs audio through up to three stages: a libav decoder for input that has no libav sample
 * format, a libswresample context, and a FIFO of finished output frames. A fill drains the FIFO
 * into the caller's buffers first and pulls new input only while frames are still missing. Both
 * the direct PCM path and the decoder path end in one routine, which applies the pending skip,
 * resamples and queues the result. Decoder and resampler are built on demand and dropped when the
 * cookie or channel map changes, so new settings take effect at the next conversion.
 */
#include "media/audio/AudioConverter.h"

#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "foundation/log/CallSiteFolding.h"
#include "platform/media/FourCharCode.h"

namespace media {

namespace pm = platform::media;
using pm::AudioStreamBasicDescription;
using pm::fourCC;

namespace {

// Converted frames waiting for room: ten seconds at 48 kHz. A steady excess
// means the input's durations understate its audio; the oldest frames go.
constexpr int kMaxWaitingFrames = 480000;
// Sizes the fixed arrays of plane pointers on the stack. Planar audio with more channels than this
// is refused where those arrays are filled; interleaved audio needs just one pointer.
constexpr std::size_t kMaxChannels = 64;

bool isNonInterleaved(const AudioStreamBasicDescription& d) {
  return (d.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0;
}

// The libav sample format of linear PCM in native (little-endian) order.
std::optional<AVSampleFormat> sampleFormatOf(const AudioStreamBasicDescription& d) {
  // Big-endian samples have no libav sample format, so they are left to codecOf, which picks a PCM
  // decoder for them.
  if (d.formatID != pm::kAudioFormatLinearPCM || (d.formatFlags & pm::kAudioFormatFlagIsBigEndian) != 0) {
    return std::nullopt;
  }
  const bool planar = isNonInterleaved(d);
  const std::uint32_t sampleBytes = d.bitsPerChannel / 8;
  if (d.bitsPerChannel % 8 != 0 || d.channelsPerFrame == 0) return std::nullopt;
  // bytesPerFrame covers one channel when planar and all channels when interleaved: 16-bit stereo
  // must say 2 or 4. Samples padded into wider containers fail this test, because libav would read
  // them at the wrong stride.
  if (d.bytesPerFrame != (planar ? sampleBytes : sampleBytes * d.channelsPerFrame)) return std::nullopt;
  const bool isFloat = (d.formatFlags & pm::kAudioFormatFlagIsFloat) != 0;
  const bool isSigned = (d.formatFlags & pm::kAudioFormatFlagIsSignedInteger) != 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  if (isFloat && d.bitsPerChannel == 32) format = AV_SAMPLE_FMT_FLT;
  if (isFloat && d.bitsPerChannel == 64) format = AV_SAMPLE_FMT_DBL;
  if (!isFloat && isSigned && d.bitsPerChannel == 16) format = AV_SAMPLE_FMT_S16;
  if (!isFloat && isSigned && d.bitsPerChannel == 32) format = AV_SAMPLE_FMT_S32;
  if (!isFloat && !isSigned && d.bitsPerChannel == 8) format = AV_SAMPLE_FMT_U8;
  if (format == AV_SAMPLE_FMT_NONE) return std::nullopt;
  return planar ? av_get_planar_sample_fmt(format) : format;
}

// Input that needs a decoder: compressed formats and interleaved PCM layouts
// with no libav sample format.
AVCodecID codecOf(const AudioStreamBasicDescription& d) {
  switch (d.formatID) {
    case fourCC("aac "): return AV_CODEC_ID_AAC;
    case fourCC("alac"): return AV_CODEC_ID_ALAC;
    case fourCC(".mp3"): return AV_CODEC_ID_MP3;
    case fourCC(".mp2"): return AV_CODEC_ID_MP2;
    case fourCC(".mp1"): return AV_CODEC_ID_MP1;
    case fourCC("ac-3"): return AV_CODEC_ID_AC3;
    case fourCC("flac"): return AV_CODEC_ID_FLAC;
    case fourCC("ulaw"): return AV_CODEC_ID_PCM_MULAW;
    case fourCC("alaw"): return AV_CODEC_ID_PCM_ALAW;
    default: break;
  }
  // From here on the input is linear PCM. The PCM decoders read interleaved samples, so separate
  // planes cannot go through them.
  if (d.formatID != pm::kAudioFormatLinearPCM || isNonInterleaved(d)) return AV_CODEC_ID_NONE;
  const bool big = (d.formatFlags & pm::kAudioFormatFlagIsBigEndian) != 0;
  const bool isFloat = (d.formatFlags & pm::kAudioFormatFlagIsFloat) != 0;
  // Padded samples are refused here too: 24-bit stereo has to be 6 bytes a frame, not 8.
  if (d.bytesPerFrame != d.bitsPerChannel / 8 * d.channelsPerFrame) return AV_CODEC_ID_NONE;
  if (isFloat) {
    if (!big) return AV_CODEC_ID_NONE;
    return d.bitsPerChannel == 32 ? AV_CODEC_ID_PCM_F32BE : d.bitsPerChannel == 64 ? AV_CODEC_ID_PCM_F64BE
                                                                                  : AV_CODEC_ID_NONE;
  }
  // The combinations answered with NONE at 16 and 32 bits are little-endian; their signed forms
  // already have a sample format and never need a decoder.
  switch (d.bitsPerChannel) {
    case 8: return AV_CODEC_ID_PCM_S8;
    case 16: return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_NONE;
    case 24: return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32: return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_NONE;
    default: return AV_CODEC_ID_NONE;
  }
}

// Reads an MPEG-4 descriptor length (up to four 7-bit bytes).
bool readDescriptorLength(std::span<const std::uint8_t> bytes, std::size_t* at, std::size_t* length) {
  *length = 0;
  // Each byte adds seven bits, high bits first, and a set top bit announces another byte. For
  // example 0x81 0x02 gives (1 << 7) | 2 = 130, and the padded form 0x80 0x80 0x80 0x22 gives 34.
  // *at ends up just past the length.
  for (int i = 0; i < 4; ++i) {
    if (*at >= bytes.size()) return false;
    const std::uint8_t byte = bytes[(*at)++];
    *length = (*length << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return true;
  }
  return true;
}

// The decoder configuration inside an ES descriptor (optionally in its
// 'esds' box); a cookie that is no descriptor is taken as the configuration.
std::vector<std::uint8_t> aacConfigurationFromCookie(std::span<const std::uint8_t> cookie) {
  std::span<const std::uint8_t> bytes = cookie;
  // The box starts with 4 bytes of size, 4 of type and 4 of version and flags; the descriptor
  // begins after these 12.
  if (bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "esds", 4) == 0) bytes = bytes.subspan(12);
  if (bytes.empty() || bytes[0] != 0x03) return {cookie.begin(), cookie.end()};
  std::size_t at = 1;
  std::size_t length = 0;
  // Tag 0x03 is followed by its length, a 2-byte stream id and a flags byte. The flags say which
  // optional fields sit before the nested descriptors, so they must be stepped over exactly or the
  // loop below would read field bytes as tags.
  if (!readDescriptorLength(bytes, &at, &length) || at + 3 > bytes.size()) return {};
  const std::uint8_t flags = bytes[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;                                        // depends on another stream
  if ((flags & 0x40) && at < bytes.size()) at += 1 + bytes[at];     // URL
  if (flags & 0x20) at += 2;                                        // OCR stream
  while (at < bytes.size()) {
    const std::uint8_t tag = bytes[at++];
    if (!readDescriptorLength(bytes, &at, &length)) return {};
    // Only the 13 fixed bytes are skipped, not the whole length, because the decoder configuration
    // (tag 0x05) is nested inside this descriptor. Other tags are jumped over whole.
    if (tag == 0x04) {
      at += 13;  // object type, stream type, buffer size, bit rates
      continue;
    }
    if (tag == 0x05) {
      if (at + length > bytes.size()) return {};
      return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length)};
    }
    at += length;
  }
  return {};
}

// libavcodec wants the whole 36-byte 'alac' box; cookies come as that box,
// inside a 'frma' wrapper, or as the bare 24-byte configuration.
std::vector<std::uint8_t> alacConfigurationFromCookie(std::span<const std::uint8_t> cookie) {
  // Here `at` points at the letters and the box size sits in the 4 bytes before them. In a wrapper
  // that begins 0 0 0 12 'frma' 'alac' 0 0 0 36 'alac', the match at 8 is rejected because 'frma'
  // precedes it, and the one at 16 is taken, with its box starting at 12.
  for (std::size_t at = 4; at + 32 <= cookie.size(); ++at) {
    if (std::memcmp(cookie.data() + at, "alac", 4) == 0 && cookie[at - 4] == 0 && cookie[at - 3] == 0 &&
        cookie[at - 2] == 0 && cookie[at - 1] == 36) {
      return {cookie.begin() + static_cast<std::ptrdiff_t>(at - 4), cookie.begin() + static_cast<std::ptrdiff_t>(at + 32)};
    }
  }
  // Any size other than the bare payload's is passed on unchanged, for the decoder to accept or
  // refuse.
  if (cookie.size() != 24) return {cookie.begin(), cookie.end()};
  // 12 bytes of size, type, version and flags plus the 24 of payload make the 36 the size field
  // announces.
  std::vector<std::uint8_t> box{0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
  box.insert(box.end(), cookie.begin(), cookie.end());
  return box;
}

// A default layout owns no allocated channel map, so the copies made from it need no uninit call.
AVChannelLayout defaultLayout(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  return layout;
}

}  // namespace

// Holds the libav objects and the settings they are built from. A null decoder or resampler means
// "build it at the next use". When codec is AV_CODEC_ID_NONE the input is PCM that goes straight
// to the resampler.
struct AudioConverter::Impl {
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::vector<std::uint8_t> extradata;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<std::uint8_t> packetBytes;  // one packet with the decoder's padding

  AVSampleFormat outputFormat = AV_SAMPLE_FMT_NONE;
  int outputRate = 0;
  int outputChannels = 0;
  // Holds exactly outputChannels entries; prepareResampler indexes it without checking.
  std::vector<int> channelMap;

  SwrContext* resampler = nullptr;
  AVSampleFormat resamplerFormat = AV_SAMPLE_FMT_NONE;  // what the resampler was set up for
  int resamplerRate = 0;
  int resamplerChannels = 0;

  std::uint64_t framesToSkip = 0;  // input frames, before the resampler
  AVAudioFifo* waiting = nullptr;
  // Resampler output on its way to the FIFO. It is kept between calls and replaced only when a
  // conversion needs more than scratchFrames.
  std::uint8_t** scratch = nullptr;
  int scratchFrames = 0;

  // Also runs when create gives up early, with the pointers still null, which the libav free
  // functions called here by address accept.
  ~Impl() {
    avcodec_free_context(&decoder);
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&resampler);
    if (waiting) av_audio_fifo_free(waiting);
    freeScratch();
  }

  void freeScratch() {
    // libav allocates the samples of all planes as one block that starts at scratch[0], so freeing
    // that and then the pointer array releases everything.
    if (scratch) av_freep(&scratch[0]);
    av_freep(&scratch);
    scratchFrames = 0;
  }

  AudioStatus openDecoder(const AudioStreamBasicDescription& input) {
    const AVCodec* found = avcodec_find_decoder(codec);
    if (!found) return kAudioConverterErrFormatNotSupported;
    decoder = avcodec_alloc_context3(found);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!decoder || !packet || !frame) return AVERROR(ENOMEM);
    decoder->sample_rate = static_cast<int>(input.sampleRate);
    decoder->ch_layout = defaultLayout(static_cast<int>(input.channelsPerFrame));
    decoder->bits_per_coded_sample = static_cast<int>(input.bitsPerChannel);
    decoder->block_align = static_cast<int>(input.bytesPerPacket);
    if (!extradata.empty()) {
      // libavcodec may read past the end of the configuration, hence the zeroed padding, which
      // extradata_size leaves out. The block must come from av_malloc's family because the context
      // takes ownership and frees it.
      decoder->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!decoder->extradata) return AVERROR(ENOMEM);
      std::memcpy(decoder->extradata, extradata.data(), extradata.size());
      decoder->extradata_size = static_cast<int>(extradata.size());
    }
    const int opened = avcodec_open2(decoder, found, nullptr);
    // A decoder that failed to open must not stay behind: decode and prepare take a non-null
    // pointer to mean an open one. With it cleared, the next fill tries again.
    if (opened < 0) avcodec_free_context(&decoder);
    return opened;
  }

  void closeDecoder() { avcodec_free_context(&decoder); }

  AudioStatus prepareResampler(AVSampleFormat format, int rate, int channels) {
    // The output side is fixed at creation and the channel map is not compared, which is why
    // setChannelMap has to free the resampler itself. A stream that changes format, rate or
    // channel count midway gets a new resampler here.
    if (resampler && format == resamplerFormat && rate == resamplerRate && channels == resamplerChannels) {
      return kAudioNoError;
    }
    swr_free(&resampler);
    AVChannelLayout in = defaultLayout(channels);
    AVChannelLayout out = defaultLayout(outputChannels);
    int status = swr_alloc_set_opts2(&resampler, &out, outputFormat, outputRate, &in, format, rate, 0, nullptr);
    if (status < 0) return status;
    // With equal channel counts and the map 0, 1, 2... libswresample already passes channels
    // straight through. In other cases its default would mix channels, so an explicit matrix is
    // needed.
    bool identity = channels == outputChannels;
    for (int o = 0; o < outputChannels; ++o) identity = identity && channelMap[static_cast<std::size_t>(o)] == o;
    if (!identity) {
      // The map, not a down- or up-mix: each output channel copies one input channel or stays silent.
      std::vector<double> matrix(static_cast<std::size_t>(outputChannels * channels), 0.0);
      // One row per output channel, one column per input channel. Stereo input with the map {1,
      // -1} gives the rows {0, 1} and {0, 0}: the first output copies the right channel, the
      // second is silent. An entry naming a channel the input lacks also leaves its row at zero.
      for (int o = 0; o < outputChannels; ++o) {
        const int from = channelMap[static_cast<std::size_t>(o)];
        if (from >= 0 && from < channels) matrix[static_cast<std::size_t>(o * channels + from)] = 1.0;
      }
      // The matrix is only accepted before swr_init, so this order matters.
      status = swr_set_matrix(resampler, matrix.data(), channels);
      if (status < 0) return status;
    }
    status = swr_init(resampler);
    if (status < 0) {
      swr_free(&resampler);
      return status;
    }
    resamplerFormat = format;
    resamplerRate = rate;
    resamplerChannels = channels;
    return kAudioNoError;
  }

  // Both input paths end here. The rate and channel count are those of the data at hand, which for
  // decoded audio may differ from the input description.
  AudioStatus convertIntoWaiting(const std::uint8_t* const* planes, int frames, AVSampleFormat format, int rate,
                                 int channels) {
    // Declared outside the block because `planes` may point to it until swr_convert has run.
    const std::uint8_t* kept[kMaxChannels];
    if (framesToSkip > 0) {
      // The skip can span several calls. With 2112 frames to skip and 1024 frames per packet, two
      // packets vanish whole, and the third loses 64 and passes on 960.
      const int skipped = static_cast<int>(std::min<std::uint64_t>(framesToSkip, static_cast<std::uint64_t>(frames)));
      const bool planar = av_sample_fmt_is_planar(format) != 0;
      const int planeCount = planar ? channels : 1;
      if (planeCount > static_cast<int>(kMaxChannels)) return AVERROR(EINVAL);
      // Bytes from one frame to the next within a plane; an interleaved plane carries all channels
      // side by side.
      const int stride = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
      for (int p = 0; p < planeCount; ++p) kept[p] = planes[p] + static_cast<std::ptrdiff_t>(skipped) * stride;
      planes = kept;
      frames -= skipped;
      framesToSkip -= static_cast<std::uint64_t>(skipped);
      if (frames == 0) return kAudioNoError;
    }
    const AudioStatus prepared = prepareResampler(format, rate, channels);
    if (prepared != kAudioNoError) return prepared;
    // An upper bound that includes samples the resampler still holds from earlier calls, so the
    // conversion below has room for all it can return.
    const int room = swr_get_out_samples(resampler, frames);
    if (room < 0) return room;
    if (room > scratchFrames) {
      freeScratch();
      if (av_samples_alloc_array_and_samples(&scratch, nullptr, outputChannels, room, outputFormat, 0) < 0) {
        return AVERROR(ENOMEM);
      }
      scratchFrames = room;
    }
    const int converted = swr_convert(resampler, scratch, room, const_cast<const std::uint8_t**>(planes), frames);
    if (converted < 0) return converted;
    if (av_audio_fifo_write(waiting, reinterpret_cast<void**>(scratch), converted) < converted) return AVERROR(ENOMEM);
    // The bound applies after the write. If 479500 frames were waiting and 1024 arrive, the total
    // is 480524 and the oldest 524 are drained.
    const int excess = av_audio_fifo_size(waiting) - kMaxWaitingFrames;
    if (excess > 0) {
      av_audio_fifo_drain(waiting, excess);
      foundation::logFoldedLine(1, false, "AudioConverter: %i converted frames dropped: the input's durations are too short",
                                excess);
    }
    return kAudioNoError;
  }

  AudioStatus convertPCM(const AudioStreamBasicDescription& input, AVSampleFormat format, const AudioConverterInput& in) {
    // bytesPerFrame describes a single plane for non-interleaved input, so it is multiplied up to
    // cover all channels. It cannot be zero: sampleFormatOf accepted the format.
    const std::size_t frameBytes = isNonInterleaved(input) ? std::size_t{input.bytesPerFrame} * input.channelsPerFrame
                                                           : input.bytesPerFrame;
    const std::size_t frames = in.byteSize / frameBytes;
    if (frames == 0) return kAudioNoError;
    std::vector<const std::uint8_t*> planes(isNonInterleaved(input) ? input.channelsPerFrame : 1);
    // Planes lie one after the other in equal shares. 4096 bytes of planar float stereo are 512
    // frames of 8 bytes, with the second plane at offset 2048.
    for (std::size_t p = 0; p < planes.size(); ++p) planes[p] = in.data + p * (in.byteSize / planes.size());
    return convertIntoWaiting(planes.data(), static_cast<int>(frames), format, static_cast<int>(input.sampleRate),
                              static_cast<int>(input.channelsPerFrame));
  }

  AudioStatus decodePacket(const std::uint8_t* data, std::size_t size) {
    // The decoder may read beyond the packet's end, and the callback's memory promises no padding,
    // so the bytes are copied and zeros appended. The packet only borrows this buffer, which keeps
    // its capacity for the next one.
    packetBytes.assign(data, data + size);
    packetBytes.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = packetBytes.data();
    packet->size = static_cast<int>(size);
    int status = avcodec_send_packet(decoder, packet);
    if (status < 0) return status;
    // One packet may give no frame, one or several. Taking them all before the next send keeps the
    // decoder ready to accept input; EAGAIN is the normal end and means it wants another packet.
    while ((status = avcodec_receive_frame(decoder, frame)) >= 0) {
      const AudioStatus converted =
          convertIntoWaiting(frame->extended_data, frame->nb_samples, static_cast<AVSampleFormat>(frame->format),
                             frame->sample_rate, frame->ch_layout.nb_channels);
      // Released before the status is checked, so a failed conversion does not keep the frame's
      // buffers.
      av_frame_unref(frame);
      if (converted != kAudioNoError) return converted;
    }
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF ? kAudioNoError : status;
  }

  AudioStatus decode(const AudioStreamBasicDescription& input, const AudioConverterInput& in) {
    if (!decoder) {
      const AudioStatus opened = openDecoder(input);
      if (opened != kAudioNoError) return opened;
    }
    // Explicit descriptions win over plain sizes, since they can also express gaps between
    // packets. Each range is checked against byteSize before it is read; packets decoded before a
    // bad one have already reached the FIFO.
    if (in.packetDescriptions && !in.packetDescriptions->empty()) {
      for (const auto& description : *in.packetDescriptions) {
        if (description.startOffset < 0 ||
            static_cast<std::size_t>(description.startOffset) + description.dataByteSize > in.byteSize) {
          return AVERROR_INVALIDDATA;
        }
        const AudioStatus status = decodePacket(in.data + description.startOffset, description.dataByteSize);
        if (status != kAudioNoError) return status;
      }
      return kAudioNoError;
    }
    if (in.packetSizes && in.packetSizes->size() == in.packets && in.packets > 1) {
      std::size_t at = 0;
      for (std::size_t size : *in.packetSizes) {
        if (at + size > in.byteSize) return AVERROR_INVALIDDATA;
        const AudioStatus status = decodePacket(in.data + at, size);
        if (status != kAudioNoError) return status;
        at += size;
      }
      return kAudioNoError;
    }
    return decodePacket(in.data, in.byteSize);  // one packet, or PCM variants: many frames in one packet
  }
};

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioStreamBasicDescription& input,
                                                       const AudioStreamBasicDescription& output, AudioStatus* status) {
  auto impl = std::make_unique<Impl>();
  const std::optional<AVSampleFormat> outputFormat = sampleFormatOf(output);
  const bool inputIsReadable = sampleFormatOf(input).has_value() || codecOf(input) != AV_CODEC_ID_NONE;
  if (!outputFormat || !inputIsReadable || input.sampleRate <= 0 || output.sampleRate <= 0 ||
      input.channelsPerFrame == 0 || output.channelsPerFrame == 0) {
    *status = kAudioConverterErrFormatNotSupported;
    return nullptr;
  }
  // The codec is set only when no direct sample format exists, matching the choice
  // fillComplexBuffer makes between convertPCM and decode.
  if (!sampleFormatOf(input)) impl->codec = codecOf(input);
  impl->outputFormat = *outputFormat;
  impl->outputRate = static_cast<int>(output.sampleRate);
  impl->outputChannels = static_cast<int>(output.channelsPerFrame);
  for (int o = 0; o < impl->outputChannels; ++o) {
    // Channels pair up by index and surplus outputs stay silent: mono to stereo gives {0, -1},
    // while stereo to mono gives {0}, which keeps the first channel and does not mix.
    impl->channelMap.push_back(o < static_cast<int>(input.channelsPerFrame) ? o : -1);
  }
  // 4096 frames is only the starting size; av_audio_fifo_write enlarges the FIFO as needed.
  impl->waiting = av_audio_fifo_alloc(impl->outputFormat, impl->outputChannels, 4096);
  if (!impl->waiting) {
    *status = AVERROR(ENOMEM);
    return nullptr;
  }
  *status = kAudioNoError;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AudioConverter>(new AudioConverter(input, output, std::move(impl)));
}

AudioConverter::AudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                               std::unique_ptr<Impl> impl)
    : input_(input), output_(output), impl_(std::move(impl)) {}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
AudioConverter::~AudioConverter() = default;

AudioStatus AudioConverter::setDecompressionMagicCookie(std::span<const std::uint8_t> cookie) {
  if (impl_->codec == AV_CODEC_ID_AAC) {
    impl_->extradata = aacConfigurationFromCookie(cookie);
  } else if (impl_->codec == AV_CODEC_ID_ALAC) {
    impl_->extradata = alacConfigurationFromCookie(cookie);
  } else {
    impl_->extradata.assign(cookie.begin(), cookie.end());
  }
  // A cookie that had bytes but gave no configuration was malformed. An empty cookie is accepted
  // and clears the configuration.
  if (!cookie.empty() && impl_->extradata.empty()) return AVERROR_INVALIDDATA;
  impl_->closeDecoder();  // the next fill opens it with the new configuration
  return kAudioNoError;
}

AudioStatus AudioConverter::setChannelMap(std::vector<int> map) {
  // Entries past the output's channels name channels it does not have: left out.
  if (map.size() < static_cast<std::size_t>(impl_->outputChannels)) return AVERROR(EINVAL);
  map.resize(static_cast<std::size_t>(impl_->outputChannels));
  impl_->channelMap = std::move(map);
  // The map is built into the resampler's matrix, so the next conversion has to create a new one.
  swr_free(&impl_->resampler);
  return kAudioNoError;
}

AudioStatus AudioConverter::prepare() {
  if (impl_->codec != AV_CODEC_ID_NONE && !impl_->decoder) {
    const AudioStatus opened = impl_->openDecoder(input_);
    if (opened != kAudioNoError) return opened;
  }
  // An open decoder's own values take precedence over the input description. They are still a
  // forecast: if the first frame differs, prepareResampler rebuilds for it.
  const AVSampleFormat format =
      impl_->decoder ? impl_->decoder->sample_fmt : sampleFormatOf(input_).value_or(AV_SAMPLE_FMT_NONE);
  const int rate = impl_->decoder && impl_->decoder->sample_rate > 0 ? impl_->decoder->sample_rate
                                                                     : static_cast<int>(input_.sampleRate);
  const int channels = impl_->decoder && impl_->decoder->ch_layout.nb_channels > 0
                           ? impl_->decoder->ch_layout.nb_channels
                           : static_cast<int>(input_.channelsPerFrame);
  // A decoder that tells its output only with the first frame is set up then.
  if (format == AV_SAMPLE_FMT_NONE) return kAudioNoError;
  return impl_->prepareResampler(format, rate, channels);
}

AudioStatus AudioConverter::fillComplexBuffer(const InputCallback& callback, pm::AudioBufferList& output,
                                              std::uint32_t* frames) {
  const std::uint32_t wanted = *frames;
  const bool planar = av_sample_fmt_is_planar(impl_->outputFormat) != 0;
  const std::size_t planes = planar ? static_cast<std::size_t>(impl_->outputChannels) : 1;
  const std::size_t frameBytes = static_cast<std::size_t>(av_get_bytes_per_sample(impl_->outputFormat)) *
                                 (planar ? 1 : static_cast<std::size_t>(impl_->outputChannels));
  if (output.buffers.size() < planes || planes > kMaxChannels) return AVERROR(EINVAL);
  for (std::size_t p = 0; p < planes; ++p) {
    // All buffers are checked for the full request up front, so the copy loop needs no bounds
    // checks of its own.
    if (output.buffers[p].dataByteSize < wanted * frameBytes) return AVERROR(EINVAL);
  }
  const std::optional<AVSampleFormat> inputPCM = sampleFormatOf(input_);
  std::uint32_t written = 0;
  void* targets[kMaxChannels];
  AudioStatus status = kAudioNoError;
  while (true) {
    // Frames left from an earlier call go out first, which keeps the order. A request for zero
    // frames ends at the check below without calling the callback.
    const int take = std::min<int>(av_audio_fifo_size(impl_->waiting), static_cast<int>(wanted - written));
    if (take > 0) {
      for (std::size_t p = 0; p < planes; ++p) {
        targets[p] = static_cast<std::uint8_t*>(output.buffers[p].data) + written * frameBytes;
      }
      written += static_cast<std::uint32_t>(av_audio_fifo_read(impl_->waiting, targets, take));
    }
    if (written == wanted) break;
    AudioConverterInput input;
    // Any status but kAudioNoError counts as running dry. Neither decoder nor resampler is
    // flushed, so a later call with more input continues the same stream. Input that yields no
    // frames just leads to another callback, so the callback must report its end at some point.
    if (callback(&input) != kAudioNoError) {
      status = kAudioConverterInputRanDry;
      break;
    }
    const AudioStatus consumed = inputPCM ? impl_->convertPCM(input_, *inputPCM, input) : impl_->decode(input_, input);
    if (consumed != kAudioNoError) {
      // Frames queued by earlier calls are dropped along with this call's, so the next fill does
      // not start with audio from before the failure.
      av_audio_fifo_reset(impl_->waiting);
      *frames = 0;
      return consumed;
    }
  }
  *frames = written;
  return status;
}

// Replaces a pending skip instead of adding to it. Frames already waiting are past this stage and
// still come out. Because reset clears the count, set the skip after a reset, not before.
void AudioConverter::skipInputFrames(std::uint64_t frames) { impl_->framesToSkip = frames; }

void AudioConverter::reset() {
  impl_->framesToSkip = 0;
  if (impl_->decoder) avcodec_flush_buffers(impl_->decoder);
  // Freeing the resampler discards the samples held in its filter, which would otherwise leak into
  // the audio after a seek. The cookie's configuration, the channel map and the open decoder
  // remain.
  swr_free(&impl_->resampler);
  av_audio_fifo_reset(impl_->waiting);
}

}  // namespace media
