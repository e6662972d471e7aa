/*
 * Turns a decoded frame into the pixel buffer's layout by one of three routes. Samples that fit
 * without scaling are packed row by row straight from the frame; formats swscale can write go
 * straight into the buffer; the others are scaled into an intermediate planar picture first and
 * packed from there. The bi-planar copy shares that intermediate picture and the scaling context
 * with the packed conversion, so one converter serves one call at a time. Rows outside the
 * destination band are blackened last, once the picture itself has been written.
 */
#include "media/decoders/FrameConverter.h"

#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/decoders/LittleEndianStore.h"
#include "media/decoders/PlanarPacking.h"

namespace media {
namespace {

using platform::media::FourCharCode;
using platform::media::PixelBuffer;
namespace pm = platform::media;

// Formats swscale writes straight into the buffer.
AVPixelFormat directFormat(FourCharCode format) {
  // AV_PIX_FMT_NONE is the answer for a format swscale does not write for us; convert() then tries
  // packedFromFormat().
  switch (format) {
    case pm::kPixelFormat422YpCbCr8: return AV_PIX_FMT_UYVY422;
    case pm::kPixelFormat32ARGB: return AV_PIX_FMT_ARGB;
    case pm::kPixelFormat32BGRA: return AV_PIX_FMT_BGRA;
    case pm::kPixelFormat4444AYpCbCr16: return AV_PIX_FMT_AYUV64LE;
    default: return AV_PIX_FMT_NONE;
  }
}

// Formats we pack ourselves from a planar picture swscale makes first.
AVPixelFormat packedFromFormat(FourCharCode format) {
  // The planar depth equals the packed one, so the packers that follow lose no bits: 'v216'
  // samples are shifted by 0, and 'v210' takes 10-bit samples as they are.
  switch (format) {
    case pm::kPixelFormat422YpCbCr16: return AV_PIX_FMT_YUV422P16LE;
    case pm::kPixelFormat422YpCbCr10: return AV_PIX_FMT_YUV422P10LE;
    default: return AV_PIX_FMT_NONE;
  }
}

// Puts the sample together from its two bytes, low byte first, so neither the host's byte order
// nor the alignment of the row matters. `column` counts samples, hence the factor 2.
std::uint16_t sample16(const AVFrame& frame, int plane, std::size_t row, std::size_t column) {
  const std::uint8_t* p = frame.data[plane] + row * static_cast<std::size_t>(frame.linesize[plane]) + column * 2;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The Y'CbCr layouts that say full range themselves.
bool isFullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// Rows per band when packing on several threads: fewer costs more in
// hand-overs than it saves.
constexpr std::size_t kMinimumBandRows = 32;

// A planar YCbCr picture in 16-bit little-endian samples, 4:2:2 or 4:4:4,
// which our packers read straight from.
struct PlanarPicture {
  // The pointers are borrowed from the AVFrame this was made from, so the picture must not outlive
  // that frame or a change of its buffers.
  const std::uint8_t* data[4] = {};
  std::ptrdiff_t linesize[4] = {};
  std::size_t width = 0;
  bool halfWidthChroma = false;
  bool hasAlpha = false;
  int depth = 0;

  // The offset is computed signed, so a picture stored bottom-up, with a negative linesize, is
  // walked correctly too. A null alpha pointer tells the packers to write opaque pixels.
  PlanarRow row(std::size_t y) const {
    auto line = [&](int plane) {
      return reinterpret_cast<const std::uint16_t*>(data[plane] + static_cast<std::ptrdiff_t>(y) * linesize[plane]);
    };
    return {line(0), line(1), line(2), hasAlpha ? line(3) : nullptr, width, halfWidthChroma, depth};
  }
};

// Describes `frame` for our packers, or gives nullopt when its layout is not one they can read;
// convert() then goes through swscale.
std::optional<PlanarPicture> planarPicture(const AVFrame& frame) {
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // The packers take one chroma row for each luma row, so vertically subsampled layouts such as
  // 4:2:0 are turned away here, and so are RGB, big-endian and paletted ones.
  if (!description || !(description->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (description->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      description->nb_components < 3 || description->log2_chroma_h != 0 || description->log2_chroma_w > 1) {
    return std::nullopt;
  }
  PlanarPicture picture;
  picture.depth = description->comp[0].depth;
  for (int i = 0; i < description->nb_components; ++i) {
    const AVComponentDescriptor& component = description->comp[i];
    // Each component needs a plane of its own, two bytes from sample to sample and its value in
    // the low bits. That excludes 8-bit pictures (step 1), interleaved chroma and layouts that
    // keep their samples in the high bits.
    if (component.plane != i || component.step != 2 || component.shift != 0 || component.depth != picture.depth ||
        !frame.data[i]) {
      return std::nullopt;
    }
    picture.data[i] = frame.data[i];
    picture.linesize[i] = frame.linesize[i];
  }
  picture.width = static_cast<std::size_t>(frame.width);
  picture.halfWidthChroma = description->log2_chroma_w == 1;
  // A fourth component in a non-RGB planar layout is alpha, and the loop above has already put it
  // in plane 3.
  picture.hasAlpha = description->nb_components == 4;
  return picture;
}

// Whether packing `picture` straight into `format` gives what swscale would
// (checked against it for 10 and 12 bits): the samples are only moved up to
// 16 bits, and 4:2:2 chroma for 'y416' is interpolated as swscale's bilinear
// does for even widths of 8 or more.
bool packsExactly(const PlanarPicture& picture, FourCharCode format) {
  // The test is on depth as well as layout: a 10-bit 4:2:2 picture 1920 wide passes for all three
  // formats, a 12-bit one fails for 'v210', which would need its samples reduced, and a 4:4:4 one
  // passes for 'y416' alone.
  const bool tenOrTwelve = picture.depth == 10 || picture.depth == 12;
  switch (format) {
    case pm::kPixelFormat4444AYpCbCr16:
      return tenOrTwelve && (!picture.halfWidthChroma || (picture.width % 2 == 0 && picture.width >= 8));
    case pm::kPixelFormat422YpCbCr16: return tenOrTwelve && picture.halfWidthChroma;
    case pm::kPixelFormat422YpCbCr10: return picture.depth == 10 && picture.halfWidthChroma;
    default: return false;
  }
}

// Packs rows of `picture` from `firstRow` on into `rows`, bands of them on
// several threads.
void packRows(const PlanarPicture& picture, std::size_t firstRow, FourCharCode format, std::uint8_t* rows,
              std::size_t bytesPerRow, std::size_t count) {
  // Each band writes its own destination rows and reads the source without changing it, so bands
  // need no locking. `row` counts from the start of `rows`; `firstRow` shifts the source alone.
  forEachRowBand(count, kMinimumBandRows, [&](RowBand band) {
    for (std::size_t row = band.first; row < band.first + band.count; ++row) {
      const PlanarRow source = picture.row(firstRow + row);
      std::uint8_t* out = rows + row * bytesPerRow;
      if (format == pm::kPixelFormat4444AYpCbCr16) {
        packAYUV64Row(source, reinterpret_cast<std::uint16_t*>(out));
      } else if (format == pm::kPixelFormat422YpCbCr16) {
        packV216Row(source, reinterpret_cast<std::uint16_t*>(out));
      } else {
        // What is left is 'v210': both callers have checked the format, through packsExactly() or
        // packedFromFormat(), before they get here.
        packV210Row(source, out);
      }
    }
  });
}

// Returns false so that a caller can report and leave in one statement; a null `error` drops the
// text.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameFree>;

// The destination planes as a frame the scaler may hold a reference to; the
// memory stays the pixel buffer's.
OwnedFrame frameOverPlanes(std::uint8_t* const planes[4], const int lines[4], int width, int height,
                           AVPixelFormat format) {
  OwnedFrame frame(av_frame_alloc());
  if (!frame) return nullptr;
  // The frame needs a buffer of its own: av_frame_ref() on a frame without one allocates new
  // memory and copies, and the scaled rows would then miss the pixel buffer. The empty release
  // function leaves the memory alone when the last reference goes.
  frame->buf[0] = av_buffer_create(planes[0], static_cast<std::size_t>(lines[0]) * static_cast<std::size_t>(height),
                                   [](void*, std::uint8_t*) {}, nullptr, 0);
  if (!frame->buf[0]) return nullptr;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = planes[i];
    frame->linesize[i] = lines[i];
  }
  return frame;
}

}  // namespace

struct FrameConverter::Impl {
  // What `sws` was made for.
  struct Shape {
    // `sourceHeight` is the number of rows in the source band, not the height of the decoded
    // frame. The defaulted comparison covers every field, so a field added here also forces a new
    // context when it changes.
    int sourceWidth, sourceHeight, sourceFormat, width, height, format;
    bool bt709;  // the matrix of Y'CbCr made RGB, else BT.601
    bool fullRange;
    bool operator==(const Shape&) const = default;
  };

  SwsContext* sws = nullptr;
  // Describes `sws` while that is not null, and means nothing otherwise.
  Shape shape{};
  AVFrame* intermediate = nullptr;

  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&intermediate);
  }

  // An intermediate picture of this shape, kept while the shape stays.
  AVFrame* intermediateFrame(int width, int height, AVPixelFormat format) {
    // The picture stays owned by Impl and is overwritten by the next conversion that needs it, so
    // callers use it up before they return.
    if (intermediate && intermediate->width == width && intermediate->height == height &&
        intermediate->format == format) {
      return intermediate;
    }
    av_frame_free(&intermediate);
    intermediate = av_frame_alloc();
    if (!intermediate) return nullptr;
    intermediate->width = width;
    intermediate->height = height;
    intermediate->format = format;
    // av_frame_free() also nulls the pointer, so a failed allocation returns null here and the
    // next call starts afresh.
    if (av_frame_get_buffer(intermediate, 0) < 0) av_frame_free(&intermediate);
    return intermediate;
  }

  // A scaler for this shape, kept while the shape stays. It scales bands of
  // rows on one thread per core: on one thread, converting an HD picture
  // takes longer than a frame-threaded decoder takes to make it.
  SwsContext* scaler(const Shape& wanted) {
    // Testing `sws` first matters: after a failure it is null while `shape` may still hold the
    // previous values.
    if (sws && shape == wanted) return sws;
    sws_freeContext(sws);
    sws = sws_alloc_context();
    if (!sws) return nullptr;
    // The options have to be in place before sws_init_context() reads them. A thread count of 0
    // leaves the number to the library.
    const bool set = av_opt_set_int(sws, "srcw", wanted.sourceWidth, 0) >= 0 &&
                     av_opt_set_int(sws, "srch", wanted.sourceHeight, 0) >= 0 &&
                     av_opt_set_int(sws, "src_format", wanted.sourceFormat, 0) >= 0 &&
                     av_opt_set_int(sws, "dstw", wanted.width, 0) >= 0 &&
                     av_opt_set_int(sws, "dsth", wanted.height, 0) >= 0 &&
                     av_opt_set_int(sws, "dst_format", wanted.format, 0) >= 0 &&
                     av_opt_set_int(sws, "sws_flags", flagsFor(wanted), 0) >= 0 &&
                     av_opt_set_int(sws, "threads", 0, 0) >= 0;
    // The matrix is set after the context is initialised. If any step fails the half-made context
    // is freed and `sws` nulled, so a later call cannot reuse it.
    if (!set || sws_init_context(sws, nullptr, nullptr) < 0 || !useMatrix(sws, wanted)) {
      sws_freeContext(sws);
      sws = nullptr;
      return nullptr;
    }
    shape = wanted;
    return sws;
  }

  // Gray sources, with fewer than three components, do not count, and neither does a format
  // without a descriptor; both keep plain bilinear flags and the scaler's default matrix.
  static bool makesYCbCrRGB(const Shape& wanted) {
    const AVPixFmtDescriptor* source = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(wanted.sourceFormat));
    const AVPixFmtDescriptor* destination = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(wanted.format));
    return source && destination && !(source->flags & AV_PIX_FMT_FLAG_RGB) && source->nb_components >= 3 &&
           (destination->flags & AV_PIX_FMT_FLAG_RGB);
  }

  // Bilinear; Y'CbCr made RGB rounded exactly and chroma read for every pixel:
  // the scaler's quick conversion is up to three codes off.
  static int flagsFor(const Shape& wanted) {
    return makesYCbCrRGB(wanted) ? SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_BILINEAR;
  }

  static bool useMatrix(SwsContext* context, const Shape& wanted) {
    if (!makesYCbCrRGB(wanted)) return true;
    // The scaler's own settings besides; on slice threads it keeps them only in its slices, so they are given here.
    constexpr int kUnit = 1 << 16;
    const int* coefficients = sws_getCoefficients(wanted.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // `fullRange` is the source's range. The two zeros are the destination's range and the
    // brightness; contrast and saturation are 1.0 in 16.16 fixed point, which is `kUnit`.
    return sws_setColorspaceDetails(context, coefficients, wanted.fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 0, 0,
                                    kUnit, kUnit) >= 0;
  }

  // Scales rows of `frame` into planes given by pointers.
  bool scale(const AVFrame& frame, RowBand source, int width, int height, AVPixelFormat format,
             std::uint8_t* const destination[4], const int lines[4], std::string* error) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!description) return fail(error, "unknown frame format");
    // An empty band is refused as well, since a scaler cannot be made for zero rows.
    if (source.count == 0 || source.first + source.count > static_cast<std::size_t>(frame.height)) {
      return fail(error, "source rows outside the frame");
    }
    // The matrix is chosen from the height of the whole frame, not of the band, so taking fewer
    // rows of a picture does not change its colours.
    const bool bt709 = pm::yCbCrEncoding(frame.height, streamMatrix(frame)).matrix == pm::YCbCrMatrix::BT709;
    // Either sign is enough: the range the stream declares or a pixel format that implies it.
    const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(frame.format);
    SwsContext* context =
        scaler({frame.width, static_cast<int>(source.count), frame.format, width, height, format, bt709, fullRange});
    if (!context) {
      return fail(error, std::string("no conversion from ") + description->name + " to " +
                             av_get_pix_fmt_name(format));
    }
    // The band as a frame of its own, sharing the decoded picture's memory.
    OwnedFrame band(av_frame_alloc());
    // The new reference has its own plane pointers and height, so moving them below leaves the
    // caller's frame as it was.
    if (!band || av_frame_ref(band.get(), &frame) < 0) return fail(error, "no memory for the source picture");
    const bool subsampledChroma = !(description->flags & AV_PIX_FMT_FLAG_RGB) && (description->flags & AV_PIX_FMT_FLAG_PLANAR);
    // Moves each plane to the band's first row. In 4:2:0, a band from row 2 starts at luma row 2
    // and chroma row 1; an odd first row rounds down, so row 1 still starts at chroma row 0. Alpha
    // and the planes of planar RGB move by full rows.
    for (int i = 0; i < 4 && band->data[i]; ++i) {
      std::size_t row = source.first;
      if (subsampledChroma && (i == 1 || i == 2)) row >>= description->log2_chroma_h;
      band->data[i] += row * static_cast<std::size_t>(band->linesize[i]);
    }
    // Must equal the `sourceHeight` the context was made with, which is also `source.count`.
    band->height = static_cast<int>(source.count);
    const OwnedFrame out = frameOverPlanes(destination, lines, width, height, format);
    if (!out) return fail(error, "no memory for the destination picture");
    if (sws_scale_frame(context, out.get(), band.get()) < 0) return fail(error, "the conversion failed");
    return true;
  }
};

FrameConverter::FrameConverter() : impl_(std::make_unique<Impl>()) {}
// Defaulted here rather than in the header because unique_ptr can delete Impl only where it is a
// complete type.
FrameConverter::~FrameConverter() = default;

std::optional<pm::YCbCrMatrix> FrameConverter::streamMatrix(const AVFrame& frame) {
  // BT470BG and SMPTE170M share the BT.601 coefficients. Anything else, an unspecified matrix
  // included, gives nullopt and leaves the choice to yCbCrEncoding().
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return pm::YCbCrMatrix::BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return pm::YCbCrMatrix::BT601;
    default: return std::nullopt;
  }
}

bool FrameConverter::keepsFullRangeCodes(const AVFrame& frame) {
  // A yuv420p frame marked as JPEG range gives true; a yuvj420p one gives false, because its
  // format already tells the scaler.
  return frame.color_range == AVCOL_RANGE_JPEG && !isFullRangeFormat(frame.format);
}

bool FrameConverter::supportsPackedFormat(FourCharCode format) {
  return directFormat(format) != AV_PIX_FMT_NONE || packedFromFormat(format) != AV_PIX_FMT_NONE;
}

bool FrameConverter::convert(const AVFrame& frame, RowBand source, PixelBuffer& buffer, RowBand destination,
                             std::string* error) {
  const FourCharCode format = buffer.pixelFormatType();
  // Checked before any pointer is formed, since `rows` below is offset by the band's first row.
  if (destination.count == 0 || destination.first + destination.count > buffer.height()) {
    return fail(error, "destination rows outside the buffer");
  }
  const int width = static_cast<int>(buffer.width());
  const int height = static_cast<int>(destination.count);
  std::uint8_t* rows = buffer.baseAddress() + destination.first * buffer.bytesPerRow();
  const std::optional<PlanarPicture> picture = planarPicture(frame);
  // Equal width and equal row counts mean no scaling, even when the bands start at different rows.
  // Shifting a 1080-row picture up by one line takes source {1, 1079} to destination {0, 1079} and
  // still counts as the same shape.
  const bool sameShape = static_cast<std::size_t>(frame.width) == buffer.width() && source.count == destination.count;
  if (sameShape && picture && packsExactly(*picture, format)) {
    // scale() makes this check for the other two routes; packing directly bypasses it.
    if (source.first + source.count > static_cast<std::size_t>(frame.height)) return fail(error, "source rows outside the frame");
    packRows(*picture, source.first, format, rows, buffer.bytesPerRow(), destination.count);
  } else if (const AVPixelFormat direct = directFormat(format); direct != AV_PIX_FMT_NONE) {
    // A packed format has one plane, and giving the buffer's own row length as its linesize keeps
    // any padding at the row ends.
    std::uint8_t* planes[4] = {rows, nullptr, nullptr, nullptr};
    const int lines[4] = {static_cast<int>(buffer.bytesPerRow()), 0, 0, 0};
    if (!impl_->scale(frame, source, width, height, direct, planes, lines, error)) return false;
  } else if (const AVPixelFormat planar = packedFromFormat(format); planar != AV_PIX_FMT_NONE) {
    // The intermediate picture is as high as the destination band, not the buffer, which is why it
    // is packed from its row 0 below.
    AVFrame* intermediate = impl_->intermediateFrame(width, height, planar);
    if (!intermediate) return fail(error, "no memory for the intermediate picture");
    if (!impl_->scale(frame, source, width, height, planar, intermediate->data, intermediate->linesize, error)) return false;
    const std::optional<PlanarPicture> planes = planarPicture(*intermediate);
    if (!planes) return fail(error, "the intermediate picture is not planar");
    packRows(*planes, 0, format, rows, buffer.bytesPerRow(), destination.count);
  } else {
    return fail(error, "unsupported output format " + pm::fourCCString(format));
  }
  // In the one-line shift above, `end` is 1079 and {1079, 1} is blackened. A failed conversion
  // returns earlier and leaves the rows outside the band untouched.
  if (destination.first > 0) fillBlack(buffer, {0, destination.first});
  const std::size_t end = destination.first + destination.count;
  if (end < buffer.height()) fillBlack(buffer, {end, buffer.height() - end});
  return true;
}

bool FrameConverter::copyToBiPlanar(const AVFrame& frame, int intermediateFormat, PixelBuffer& buffer,
                                    std::string* error) {
  const AVPixelFormat format = static_cast<AVPixelFormat>(intermediateFormat);
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
  if (!description || description->nb_components < 3 || description->comp[0].step != 2 || buffer.planeCount() != 2) {
    return fail(error, "not a 16-bit planar picture for a bi-planar buffer");
  }
  const AVFrame* source = &frame;
  // A frame that already has the wanted format and size is read in place, which saves both the
  // scaling and the intermediate picture.
  if (frame.format != format || static_cast<std::size_t>(frame.width) != buffer.width() ||
      static_cast<std::size_t>(frame.height) != buffer.height()) {
    AVFrame* picture = impl_->intermediateFrame(static_cast<int>(buffer.width()), static_cast<int>(buffer.height()), format);
    if (!picture) return fail(error, "no memory for the intermediate picture");
    if (!impl_->scale(frame, {0, static_cast<std::size_t>(frame.height)}, picture->width, picture->height, format,
                      picture->data, picture->linesize, error)) {
      return false;
    }
    source = picture;
  }
  // Moves samples to the top of 16 bits: 10-bit ones by 6, so 1023 becomes 65472.
  const int shift = 16 - description->comp[0].depth;
  const std::size_t width = buffer.width();
  // Rounds up so that an odd last pixel keeps its chroma: 5 pixels give 3 samples in 4:2:2 and 5
  // in 4:4:4.
  const std::size_t chromaWidth = (width + (1u << description->log2_chroma_w) - 1) >> description->log2_chroma_w;
  // The row count comes from the buffer's second plane, so the planar picture must have at least
  // that many chroma rows.
  const std::size_t chromaHeight = buffer.heightOfPlane(1);
  for (std::size_t row = 0; row < buffer.height(); ++row) {
    std::uint8_t* out = buffer.baseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0);
    for (std::size_t x = 0; x < width; ++x) put16(out + 2 * x, static_cast<std::uint16_t>(sample16(*source, 0, row, x) << shift));
  }
  for (std::size_t row = 0; row < chromaHeight; ++row) {
    std::uint8_t* out = buffer.baseAddressOfPlane(1) + row * buffer.bytesPerRowOfPlane(1);
    for (std::size_t x = 0; x < chromaWidth; ++x) {
      const std::uint32_t cb = static_cast<std::uint32_t>(sample16(*source, 1, row, x)) << shift;
      // Cr goes to the upper half: with 10 bits, neutral 512 and 512 become 0x8000 and 0x80000000,
      // stored as 0x80008000.
      const std::uint32_t cr = static_cast<std::uint32_t>(sample16(*source, 2, row, x)) << (16 + shift);
      detail::put32(out + 4 * x, cb | cr);
    }
  }
  return true;
}

// Repeats one short pattern along each row. The pattern is a whole number of pixel groups in the
// format's own sample order, so every repeat starts on a group boundary.
void FrameConverter::fillBlack(PixelBuffer& buffer, RowBand rows) {
  const FourCharCode format = buffer.pixelFormatType();
  const std::size_t rowBytes = buffer.bytesPerRow();
  std::uint8_t pattern[16] = {};
  std::size_t patternSize = 4;
  switch (format) {
    case pm::kPixelFormat422YpCbCr8: {
      const std::uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
      std::memcpy(pattern, black, 4);
      break;
    }
    case pm::kPixelFormat422YpCbCr16:
      // Cb Y Cr Y, with the 8-bit video-range codes 128 and 16 moved up to 16 bits.
      put16(pattern, 0x8000);
      put16(pattern + 2, 0x1000);
      put16(pattern + 4, 0x8000);
      put16(pattern + 6, 0x1000);
      patternSize = 8;
      break;
    case pm::kPixelFormat4444AYpCbCr16:
      // Alpha comes first and is opaque, then Y, Cb and Cr.
      put16(pattern, 0xffff);
      put16(pattern + 2, 0x1000);
      put16(pattern + 4, 0x8000);
      put16(pattern + 6, 0x8000);
      patternSize = 8;
      break;
    case pm::kPixelFormat422YpCbCr10:
      // Same word order as packV210Row(): chroma 512 and luma 64 swap places from word to word, so
      // four words are needed before the pattern repeats.
      detail::put32(pattern, 512u | 64u << 10 | 512u << 20);
      detail::put32(pattern + 4, 64u | 512u << 10 | 64u << 20);
      detail::put32(pattern + 8, 512u | 64u << 10 | 512u << 20);
      detail::put32(pattern + 12, 64u | 512u << 10 | 64u << 20);
      patternSize = 16;
      break;
    default:
      break;  // RGB: zeros
  }
  // Stops at the buffer's last row even if the band reaches further. The last copy in a row is cut
  // short when the row length is not a multiple of the pattern.
  for (std::size_t row = rows.first; row < rows.first + rows.count && row < buffer.height(); ++row) {
    std::uint8_t* out = buffer.baseAddress() + row * rowBytes;
    for (std::size_t i = 0; i < rowBytes; i += patternSize) std::memcpy(out + i, pattern, std::min(patternSize, rowBytes - i));
  }
}

}  // namespace media
