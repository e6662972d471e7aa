#include "plugins/virtual-output/OutputSink.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>

#define SINK_QUEUE 4
#define SINK_MAX_AUDIO 4096
#define SINK_IO_BUFFER 65536

typedef struct SinkEntry {
  uint8_t* picture; /* rows of rowBytes, no padding */
  int hasPicture;
  int16_t* audio;
  uint32_t audioFrames;
  char timecode[16];
} SinkEntry;

/* What the puller does when the queue is full. */
typedef enum SinkWait { kSinkDropAtOnce = 0, kSinkWaitWhileWriting, kSinkWaitAlways } SinkWait;

struct OutputSink {
  const CVNPluginHostTable* host;
  SinkFormat format;
  const char* kind;
  SinkWait waitWhenFull;
  int fd; /* the preview's socket, or -1 */
  AVFormatContext* muxer;
  AVStream* video;
  AVStream* audio;
  AVStream* timecode; /* recordings only */
  AVRational videoTimeBase;
  AVCodecContext* encoder;  /* FFV1; NULL when pictures are stored as they come */
  AVCodecContext* unpacker; /* v210 rows into planes for FFV1 */
  struct SwsContext* scaler;
  /* Used in turn: the encoder keeps the last picture it was given until it
   * takes the next, so refilling that one would need a new buffer (and, a
   * picture being large, a new mapping) every frame. */
  AVFrame* frames[2];
  int nextFrame;
  AVPacket* packet;
  AVPacket* lastPicture; /* repeated when a pull brings none */
  enum AVPixelFormat packedFormat;
  size_t rowBytes;
  int64_t videoIndex;
  int64_t audioIndex;
  int headerWritten;
  pthread_mutex_t mutex;
  pthread_cond_t changed; /* the writer's: an entry queued, or closing */
  SinkEntry entries[SINK_QUEUE]; /* slot head .. head+count-1 belong to the writer */
  size_t head, count;            /* guarded by mutex */
  uint64_t written;              /* guarded by mutex; entries the writer has finished */
  int32_t progressed;            /* atomic: set by the writer after each entry, to end the puller's wait for room */
  int closing;                   /* guarded by mutex */
  int failed;                    /* guarded by mutex */
  SinkFailureHandler onFailure;  /* guarded by mutex */
  void* failureContext;          /* guarded by mutex */
  int ready;                     /* guarded by mutex: the writer has warmed up */
  int threadStarted;
  pthread_t thread;
  int loggedMismatch; /* puller only */
  int loggedDrop;     /* puller only */
};

static void sinkLog(OutputSink* sink, int32_t level, const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  sink->host->log(sink->host->context, line, level, 0);
}

static int fail(char* error, size_t length, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(error, length, format, arguments);
  va_end(arguments);
  return 1;
}

static const char* avText(int status, char* buffer, size_t length) {
  av_strerror(status, buffer, length);
  return buffer;
}

/* Tells its handler why the sink failed, then logs it: whoever reads the line
   finds the output's status saying it already. */
static void sinkFailed(OutputSink* sink, const char* what, int status) {
  char reason[128], line[256];
  snprintf(line, sizeof(line), "the %s %s: %s", sink->kind, what, avText(status, reason, sizeof(reason)));
  pthread_mutex_lock(&sink->mutex);
  const SinkFailureHandler handler = sink->onFailure;
  void* context = sink->failureContext;
  pthread_mutex_unlock(&sink->mutex);
  if (handler) handler(context, line);
  char logged[300];
  snprintf(logged, sizeof(logged), "Virtual output: %s", line);
  sink->host->log(sink->host->context, logged, 1, 0);
}

static int packedLayout(uint32_t fourCC, int32_t width, enum AVPixelFormat* packed, size_t* rowBytes) {
  switch (fourCC) {
    case MKBETAG('2', 'v', 'u', 'y'):
      *packed = AV_PIX_FMT_UYVY422;
      *rowBytes = (size_t)width * 2;
      return 0;
    case MKBETAG('B', 'G', 'R', 'A'):
      *packed = AV_PIX_FMT_BGRA;
      *rowBytes = (size_t)width * 4;
      return 0;
    case MKBETAG('R', 'G', 'B', 'A'):
      *packed = AV_PIX_FMT_RGBA;
      *rowBytes = (size_t)width * 4;
      return 0;
    case MKBETAG('v', '2', '1', '0'):
      *packed = AV_PIX_FMT_NONE; /* not a pixel format of the libraries: a codec of its own */
      *rowBytes = (size_t)(width + 47) / 48 * 128;
      return 0;
    default:
      return 1;
  }
}

static enum AVFieldOrder fieldOrder(int32_t fieldDominance) {
  switch (fieldDominance) {
    case 1: return AV_FIELD_BB;
    case 2: return AV_FIELD_TT;
    case 3: return AV_FIELD_PROGRESSIVE;
    default: return AV_FIELD_UNKNOWN;
  }
}

static void sinkFree(OutputSink* sink) {
  if (sink->muxer) {
    if (sink->fd >= 0) {
      if (sink->muxer->pb) av_free(sink->muxer->pb->buffer);
      avio_context_free(&sink->muxer->pb);
    } else {
      avio_closep(&sink->muxer->pb);
    }
    avformat_free_context(sink->muxer);
  }
  if (sink->fd >= 0) close(sink->fd);
  avcodec_free_context(&sink->encoder);
  avcodec_free_context(&sink->unpacker);
  sws_freeContext(sink->scaler);
  av_frame_free(&sink->frames[0]);
  av_frame_free(&sink->frames[1]);
  av_packet_free(&sink->packet);
  av_packet_free(&sink->lastPicture);
  for (size_t i = 0; i < SINK_QUEUE; ++i) {
    free(sink->entries[i].picture);
    free(sink->entries[i].audio);
  }
  pthread_cond_destroy(&sink->changed);
  pthread_mutex_destroy(&sink->mutex);
  free(sink);
}

static OutputSink* sinkCreate(const CVNPluginHostTable* host, const SinkFormat* format, const char* kind,
                              SinkWait waitWhenFull, int fd, char* error, size_t errorLength) {
  enum AVPixelFormat packed;
  size_t rowBytes;
  if (packedLayout(format->fourCC, format->width, &packed, &rowBytes) != 0 || format->width <= 0 ||
      format->height <= 0 || format->timeScale <= 0 || format->frameDuration <= 0 || format->channels == 0) {
    fail(error, errorLength, "Virtual output: the %s cannot take this output's format", kind);
    if (fd >= 0) close(fd);
    return NULL;
  }
  OutputSink* sink = calloc(1, sizeof(*sink));
  if (!sink) {
    if (fd >= 0) close(fd);
    return NULL;
  }
  sink->host = host;
  sink->format = *format;
  sink->kind = kind;
  sink->waitWhenFull = waitWhenFull;
  sink->fd = fd;
  sink->packedFormat = packed;
  sink->rowBytes = rowBytes;
  sink->videoTimeBase = (AVRational){(int)format->frameDuration, format->timeScale};
  pthread_mutex_init(&sink->mutex, NULL);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&sink->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  int ok = (sink->packet = av_packet_alloc()) && (sink->lastPicture = av_packet_alloc());
  for (size_t i = 0; ok && i < SINK_QUEUE; ++i) {
    sink->entries[i].picture = malloc(rowBytes * (size_t)format->height);
    sink->entries[i].audio = malloc(SINK_MAX_AUDIO * format->channels * sizeof(int16_t));
    ok = sink->entries[i].picture && sink->entries[i].audio;
  }
  if (!ok) {
    fail(error, errorLength, "Virtual output: no memory for the %s", kind);
    sinkFree(sink);
    return NULL;
  }
  return sink;
}

static int openEncoder(OutputSink* sink, char* error, size_t errorLength) {
  const SinkFormat* format = &sink->format;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec || !(sink->encoder = avcodec_alloc_context3(codec))) {
    return fail(error, errorLength, "Virtual output: no FFV1 encoder for the %s", sink->kind);
  }
  AVCodecContext* encoder = sink->encoder;
  encoder->width = format->width;
  encoder->height = format->height;
  encoder->time_base = sink->videoTimeBase;
  encoder->field_order = fieldOrder(format->fieldDominance);
  encoder->level = 3; /* slices, so the encoder uses every core */
  encoder->gop_size = 1; /* each packet stands alone: a missing frame repeats the last one */
  encoder->thread_count = 0;
  switch (sink->packedFormat) {
    case AV_PIX_FMT_UYVY422: encoder->pix_fmt = AV_PIX_FMT_YUV422P; break;
    case AV_PIX_FMT_NONE: encoder->pix_fmt = AV_PIX_FMT_YUV422P10LE; break;
    default: encoder->pix_fmt = AV_PIX_FMT_BGRA; break;
  }
  if (sink->muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  char reason[128];
  int status = avcodec_open2(encoder, codec, NULL);
  if (status < 0) {
    return fail(error, errorLength, "Virtual output: the %s's encoder did not open: %s", sink->kind,
                avText(status, reason, sizeof(reason)));
  }
  if (sink->packedFormat == AV_PIX_FMT_NONE) {
    const AVCodec* v210 = avcodec_find_decoder(AV_CODEC_ID_V210);
    if (!v210 || !(sink->unpacker = avcodec_alloc_context3(v210))) {
      return fail(error, errorLength, "Virtual output: no v210 unpacker for the %s", sink->kind);
    }
    sink->unpacker->width = format->width;
    sink->unpacker->height = format->height;
    if ((status = avcodec_open2(sink->unpacker, v210, NULL)) < 0) {
      return fail(error, errorLength, "Virtual output: the v210 unpacker did not open: %s",
                  avText(status, reason, sizeof(reason)));
    }
  } else {
    sink->scaler = sws_getContext(format->width, format->height, sink->packedFormat, format->width, format->height,
                                  encoder->pix_fmt, SWS_POINT, NULL, NULL, NULL);
    if (!sink->scaler) return fail(error, errorLength, "Virtual output: no converter for the %s", sink->kind);
  }
  for (int i = 0; i < 2; ++i) {
    AVFrame* frame = sink->frames[i] = av_frame_alloc();
    if (!frame) return fail(error, errorLength, "Virtual output: no memory");
    frame->format = encoder->pix_fmt;
    frame->width = format->width;
    frame->height = format->height;
    if (av_frame_get_buffer(frame, 0) < 0) return fail(error, errorLength, "Virtual output: no memory");
  }
  return 0;
}

/* As the engine makes the output's pictures: Y'CbCr in video range by BT.709
 * above 576 lines and BT.601 up to it (525 or 625 lines' primaries), RGB in
 * full range; tagged, so that readers convert them right without being told. */
static void tagColours(AVCodecParameters* video, const SinkFormat* format) {
  const int rgb = format->fourCC == MKBETAG('B', 'G', 'R', 'A') || format->fourCC == MKBETAG('R', 'G', 'B', 'A');
  if (format->height > 576) {
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->color_space = AVCOL_SPC_BT709;
  } else if (format->height == 576) {
    video->color_primaries = AVCOL_PRI_BT470BG;
    video->color_trc = AVCOL_TRC_SMPTE170M;
    video->color_space = AVCOL_SPC_BT470BG;
  } else {
    video->color_primaries = AVCOL_PRI_SMPTE170M;
    video->color_trc = AVCOL_TRC_SMPTE170M;
    video->color_space = AVCOL_SPC_SMPTE170M;
  }
  if (rgb) video->color_space = AVCOL_SPC_RGB;
  video->color_range = rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

static int addStreams(OutputSink* sink, SinkCodec codec, char* error, size_t errorLength) {
  const SinkFormat* format = &sink->format;
  sink->video = avformat_new_stream(sink->muxer, NULL);
  sink->audio = avformat_new_stream(sink->muxer, NULL);
  if (!sink->video || !sink->audio) return fail(error, errorLength, "Virtual output: no memory");
  AVCodecParameters* video = sink->video->codecpar;
  if (codec == kSinkCodecFFV1) {
    if (openEncoder(sink, error, errorLength) != 0) return 1;
    if (avcodec_parameters_from_context(video, sink->encoder) < 0) {
      return fail(error, errorLength, "Virtual output: no memory");
    }
  } else {
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->width = format->width;
    video->height = format->height;
    video->field_order = fieldOrder(format->fieldDominance);
    if (sink->packedFormat == AV_PIX_FMT_NONE) {
      video->codec_id = AV_CODEC_ID_V210;
      video->format = AV_PIX_FMT_YUV422P10LE;
    } else {
      video->codec_id = AV_CODEC_ID_RAWVIDEO;
      video->format = sink->packedFormat;
      video->codec_tag = avcodec_pix_fmt_to_codec_tag(sink->packedFormat);
      video->bits_per_coded_sample = (int)(sink->rowBytes * 8 / (size_t)format->width);
    }
  }
  tagColours(video, format);
  sink->video->time_base = sink->videoTimeBase;
  AVCodecParameters* audio = sink->audio->codecpar;
  audio->codec_type = AVMEDIA_TYPE_AUDIO;
  audio->codec_id = AV_CODEC_ID_PCM_S16LE;
  audio->sample_rate = 48000;
  av_channel_layout_default(&audio->ch_layout, (int)format->channels);
  audio->bits_per_coded_sample = 16;
  audio->block_align = 2 * (int)format->channels;
  audio->bit_rate = 48000LL * 16 * format->channels;
  sink->audio->time_base = (AVRational){1, 48000};
  return 0;
}

/* Each frame's timecode as a one-frame text cue. */
static int addTimecodeStream(OutputSink* sink, char* error, size_t errorLength) {
  if (!(sink->timecode = avformat_new_stream(sink->muxer, NULL))) return fail(error, errorLength, "Virtual output: no memory");
  sink->timecode->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  sink->timecode->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  sink->timecode->time_base = sink->videoTimeBase;
  av_dict_set(&sink->timecode->metadata, "title", "timecode", 0);
  return 0;
}

static int writePacket(OutputSink* sink, AVPacket* packet, AVStream* stream, AVRational timeBase) {
  packet->stream_index = stream->index;
  av_packet_rescale_ts(packet, timeBase, stream->time_base);
  /* A slot's packets come in time order, slot after slot: written as they
   * come, where interleaving held every picture back while the timecode track
   * had no cue (an idle output: 10 s of pictures in memory). */
  const int status = av_write_frame(sink->muxer, packet);
  if (status < 0) return status;
  return sink->muxer->pb && sink->muxer->pb->error < 0 ? sink->muxer->pb->error : 0;
}

/* The picture as the stream stores it, into sink->packet. */
static int pictureIntoPacket(OutputSink* sink, const SinkEntry* entry) {
  const size_t size = sink->rowBytes * (size_t)sink->format.height;
  if (!sink->encoder) {
    int status = av_new_packet(sink->packet, (int)size);
    if (status < 0) return status;
    memcpy(sink->packet->data, entry->picture, size);
    sink->packet->flags |= AV_PKT_FLAG_KEY;
    return 0;
  }
  AVFrame* source = sink->frames[sink->nextFrame];
  AVFrame* unpacked = NULL;
  int status;
  if (sink->unpacker) {
    AVPacket rows = {0};
    rows.data = entry->picture;
    rows.size = (int)size;
    if (!(unpacked = av_frame_alloc())) return AVERROR(ENOMEM);
    status = avcodec_send_packet(sink->unpacker, &rows);
    if (status >= 0) status = avcodec_receive_frame(sink->unpacker, unpacked);
    source = unpacked;
  } else {
    sink->nextFrame ^= 1;
    status = av_frame_make_writable(source);
    if (status >= 0) {
      const uint8_t* planes[1] = {entry->picture};
      const int strides[1] = {(int)sink->rowBytes};
      sws_scale(sink->scaler, planes, strides, 0, sink->format.height, source->data, source->linesize);
    }
  }
  if (status >= 0) {
    source->pts = sink->videoIndex;
    status = avcodec_send_frame(sink->encoder, source);
  }
  av_frame_free(&unpacked);
  /* FFV1 is intra-only without delay: one frame in, one packet out. */
  return status < 0 ? status : avcodec_receive_packet(sink->encoder, sink->packet);
}

/* The black a card shows before it was given any picture, as the engine's
 * empty frames are: video black in the YUV formats, all zero in RGB. */
static void fillBlack(const OutputSink* sink, uint8_t* picture) {
  static const uint8_t yuv8[4] = {0x80, 0x10, 0x80, 0x10};
  /* Little-endian words 0x20010200, 0x04080040: luma 64, chroma 512. */
  static const uint8_t yuv10[16] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                    0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
  const size_t size = sink->rowBytes * (size_t)sink->format.height;
  const uint8_t* pattern = sink->format.fourCC == MKBETAG('2', 'v', 'u', 'y')   ? yuv8
                           : sink->format.fourCC == MKBETAG('v', '2', '1', '0') ? yuv10
                                                                                : NULL;
  const size_t length = pattern == yuv8 ? sizeof(yuv8) : sizeof(yuv10);
  if (!pattern) {
    memset(picture, 0, size);
    return;
  }
  for (size_t at = 0; at < size; at += length) memcpy(picture + at, pattern, size - at < length ? size - at : length);
}

static int writeEntry(OutputSink* sink, const SinkEntry* entry) {
  int status = 0;
  /* A slot before the first picture is black, not left without a picture: its
   * sound is written, so the pictures after it stay in step with theirs. */
  const int hasPicture = entry->hasPicture || sink->lastPicture->size == 0;
  if (!entry->hasPicture && hasPicture) fillBlack(sink, entry->picture);
  if (hasPicture) {
    status = pictureIntoPacket(sink, entry);
    if (status >= 0) {
      av_packet_unref(sink->lastPicture);
      status = av_packet_ref(sink->lastPicture, sink->packet);
    }
  } else {
    status = av_packet_ref(sink->packet, sink->lastPicture);
  }
  if (status >= 0 && sink->packet->size > 0) {
    sink->packet->pts = sink->packet->dts = sink->videoIndex;
    sink->packet->duration = 1;
    status = writePacket(sink, sink->packet, sink->video, sink->videoTimeBase);
  }
  av_packet_unref(sink->packet);
  if (status >= 0 && sink->timecode && entry->timecode[0]) {
    const size_t length = strlen(entry->timecode);
    if ((status = av_new_packet(sink->packet, (int)length)) >= 0) {
      memcpy(sink->packet->data, entry->timecode, length);
      sink->packet->pts = sink->packet->dts = sink->videoIndex;
      sink->packet->duration = 1;
      status = writePacket(sink, sink->packet, sink->timecode, sink->videoTimeBase);
      av_packet_unref(sink->packet);
    }
  }
  ++sink->videoIndex; /* a slot without a picture still takes its time */
  if (status < 0 || entry->audioFrames == 0) return status;
  const size_t bytes = (size_t)entry->audioFrames * sink->format.channels * sizeof(int16_t);
  if ((status = av_new_packet(sink->packet, (int)bytes)) < 0) return status;
  memcpy(sink->packet->data, entry->audio, bytes);
  sink->packet->pts = sink->packet->dts = sink->audioIndex;
  sink->packet->duration = entry->audioFrames;
  sink->audioIndex += entry->audioFrames;
  status = writePacket(sink, sink->packet, sink->audio, (AVRational){1, 48000});
  av_packet_unref(sink->packet);
  return status;
}

static struct timespec monotonicIn(int64_t milliseconds) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

/* A recording's first pictures would otherwise find the encoder's state, the
 * packets and the queue untouched: their first use faults the pages in and
 * clears them, over a second of writing at full HD, while the output's
 * first slots go by. Black pictures go through the whole path here, on the
 * writer's own thread (its own heap), and nothing of them is written. */
static void warmUp(OutputSink* sink) {
  for (size_t i = 0; i < SINK_QUEUE; ++i) {
    fillBlack(sink, sink->entries[i].picture);
    memset(sink->entries[i].audio, 0, SINK_MAX_AUDIO * sink->format.channels * sizeof(int16_t));
  }
  for (int i = 0; i < 2; ++i) {
    if (pictureIntoPacket(sink, &sink->entries[0]) < 0) break;
    av_packet_unref(sink->packet);
  }
}

static void* writerLoop(void* argument) {
  OutputSink* sink = argument;
  warmUp(sink);
  pthread_mutex_lock(&sink->mutex);
  sink->ready = 1;
  pthread_cond_broadcast(&sink->changed);
  pthread_mutex_unlock(&sink->mutex);
  for (;;) {
    pthread_mutex_lock(&sink->mutex);
    while (sink->count == 0 && !sink->closing) {
      const struct timespec at = monotonicIn(1000);
      pthread_cond_timedwait(&sink->changed, &sink->mutex, &at);
    }
    if (sink->count == 0) {
      pthread_mutex_unlock(&sink->mutex);
      return NULL;
    }
    const SinkEntry* entry = &sink->entries[sink->head];
    const int failed = sink->failed;
    pthread_mutex_unlock(&sink->mutex);
    const int status = failed ? 0 : writeEntry(sink, entry);
    pthread_mutex_lock(&sink->mutex);
    if (status < 0) sink->failed = 1;
    sink->head = (sink->head + 1) % SINK_QUEUE;
    --sink->count;
    ++sink->written;
    pthread_mutex_unlock(&sink->mutex);
    /* Cleared only by a puller about to wait for room: the wake is for it. */
    if (__atomic_exchange_n(&sink->progressed, 1, __ATOMIC_ACQ_REL) == 0) sink->host->wakeWaiters(sink->host->context);
    if (status < 0) sinkFailed(sink, "stopped", status);
  }
}

/* Starts the writer and waits until it is warm. */
static int startWriter(OutputSink* sink, char* error, size_t errorLength) {
  if (pthread_create(&sink->thread, NULL, writerLoop, sink) != 0) {
    return fail(error, errorLength, "Virtual output: the %s's thread could not start", sink->kind);
  }
  sink->threadStarted = 1;
  pthread_mutex_lock(&sink->mutex);
  /* The warm-up is a few pictures' work, no I/O; past the limit the writer warms up as it writes. */
  const struct timespec limit = monotonicIn(kSinkFullLimitMs);
  while (!sink->ready && pthread_cond_timedwait(&sink->changed, &sink->mutex, &limit) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&sink->mutex);
  return 0;
}

static int writeHeader(OutputSink* sink, AVDictionary** options, char* error, size_t errorLength) {
  char reason[128];
  const int status = avformat_write_header(sink->muxer, options);
  if (status < 0) {
    return fail(error, errorLength, "Virtual output: the %s could not begin: %s", sink->kind,
                avText(status, reason, sizeof(reason)));
  }
  sink->headerWritten = 1;
  return 0;
}

OutputSink* outputSinkOpenFile(const CVNPluginHostTable* host, const char* path, SinkCodec codec,
                               const SinkFormat* format, int paced, char* error, size_t errorLength) {
  if (codec == kSinkCodecInvalid || !path || !*path) {
    fail(error, errorLength, "Virtual output: no recording codec or path");
    return NULL;
  }
  OutputSink* sink = sinkCreate(host, format, "recording", paced ? kSinkWaitAlways : kSinkWaitWhileWriting, -1, error,
                                errorLength);
  if (!sink) return NULL;
  char reason[128];
  int status = avformat_alloc_output_context2(&sink->muxer, NULL, "matroska", path);
  if (status < 0 || addStreams(sink, codec, error, errorLength) != 0 || addTimecodeStream(sink, error, errorLength) != 0) {
    if (status < 0) fail(error, errorLength, "Virtual output: no Matroska writer: %s", avText(status, reason, sizeof(reason)));
    sinkFree(sink);
    return NULL;
  }
  if ((status = avio_open(&sink->muxer->pb, path, AVIO_FLAG_WRITE)) < 0) {
    fail(error, errorLength, "Virtual output: cannot create the recording %s: %s", path,
         avText(status, reason, sizeof(reason)));
    sinkFree(sink);
    return NULL;
  }
  if (startWriter(sink, error, errorLength) != 0) {
    outputSinkClose(sink);
    return NULL;
  }
  return sink;
}

int outputSinkBegin(OutputSink* sink, const char* startTime, char* error, size_t errorLength) {
  if (startTime) av_dict_set(&sink->muxer->metadata, "START_TIME", startTime, 0);
  AVDictionary* options = NULL;
  /* Packed BGRA has no native Matroska form; it is stored the older way. */
  av_dict_set(&options, "allow_raw_vfw", "1", 0);
  const int failed = writeHeader(sink, &options, error, errorLength);
  av_dict_free(&options);
  return failed;
}

static int writeToSocket(void* opaque, uint8_t* data, int size) {
  OutputSink* sink = opaque;
  int written = 0;
  while (written < size) {
    /* No SIGPIPE when the player has gone: the host would die of it. */
    const ssize_t sent = send(sink->fd, data + written, (size_t)(size - written), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return AVERROR(sent < 0 ? errno : EPIPE);
    written += (int)sent;
  }
  return size;
}

OutputSink* outputSinkOpenStream(const CVNPluginHostTable* host, int fd, const SinkFormat* format, char* error,
                                 size_t errorLength) {
  OutputSink* sink = sinkCreate(host, format, "preview", kSinkDropAtOnce, fd, error, errorLength);
  if (!sink) return NULL;
  /* A player that stops reading ends the preview instead of holding the writer. The limit leaves room for
     a player that starts slowly, or lags, on a busy machine: meanwhile the queue drops frames, the output
     goes on. */
  const struct timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (avformat_alloc_output_context2(&sink->muxer, NULL, "nut", NULL) < 0) {
    fail(error, errorLength, "Virtual output: no NUT writer for the preview");
    sinkFree(sink);
    return NULL;
  }
  uint8_t* buffer = av_malloc(SINK_IO_BUFFER);
  sink->muxer->pb = buffer ? avio_alloc_context(buffer, SINK_IO_BUFFER, 1, sink, NULL, writeToSocket, NULL) : NULL;
  if (!sink->muxer->pb) {
    av_free(buffer);
    fail(error, errorLength, "Virtual output: no memory");
    sinkFree(sink);
    return NULL;
  }
  sink->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (addStreams(sink, kSinkCodecRaw, error, errorLength) != 0) {
    sinkFree(sink);
    return NULL;
  }
  if (writeHeader(sink, NULL, error, errorLength) != 0 || startWriter(sink, error, errorLength) != 0) {
    outputSinkClose(sink);
    return NULL;
  }
  return sink;
}

/* Copies the picture's rows when it is of the sink's size and format. */
static int copyPicture(OutputSink* sink, CVNPluginPixelBuffer* picture, uint8_t* into) {
  const CVNPluginHostTable* host = sink->host;
  uint32_t width = 0, height = 0, fourCC = 0;
  if (!picture || host->pixelBufferDescribe(picture, &width, &height, &fourCC) != 0) return 0;
  const uint8_t* base = host->pixelBufferBaseAddress(picture);
  const size_t stride = host->pixelBufferBytesPerRow(picture);
  if ((int32_t)width != sink->format.width || (int32_t)height != sink->format.height ||
      fourCC != sink->format.fourCC || !base || stride < sink->rowBytes) {
    if (!sink->loggedMismatch) {
      sinkLog(sink, 1, "Virtual output: pictures of another size or format than the %s's are left out of it",
              sink->kind);
      sink->loggedMismatch = 1;
    }
    return 0;
  }
  for (int32_t y = 0; y < sink->format.height; ++y) {
    memcpy(into + (size_t)y * sink->rowBytes, base + (size_t)y * stride, sink->rowBytes);
  }
  return 1;
}

/* Waits while the queue is full, on the host's clock, so the time the puller
 * is held is the output's own; answers it. A slow writer holds the puller
 * back; only one that makes no progress for the whole limit (a stalled disk)
 * loses frames, and none of a paced output's: a busy machine's writer can
 * starve for longer than the limit. */
static int64_t waitForRoom(OutputSink* sink) {
  const CVNPluginHostTable* host = sink->host;
  const int64_t limit = (int64_t)kSinkFullLimitMs * 1000000;
  const int64_t start = host->clockNanoseconds(host->context);
  int64_t progressAt = start;
  pthread_mutex_lock(&sink->mutex);
  uint64_t progress = sink->written;
  while (sink->waitWhenFull != kSinkDropAtOnce && sink->count == SINK_QUEUE && !sink->failed) {
    /* Cleared while the queue is seen full: an entry finished after this ends the wait at once. */
    __atomic_store_n(&sink->progressed, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&sink->mutex);
    const int reached = host->waitUntilNanoseconds(host->context, progressAt + limit, &sink->progressed) == 0;
    pthread_mutex_lock(&sink->mutex);
    if (sink->written != progress) {
      progress = sink->written;
      progressAt = host->clockNanoseconds(host->context);
    } else if (reached) {
      if (sink->waitWhenFull != kSinkWaitAlways) break;
      progressAt = host->clockNanoseconds(host->context);
    }
  }
  pthread_mutex_unlock(&sink->mutex);
  const int64_t held = host->clockNanoseconds(host->context) - start;
  return held > 0 ? held : 0;
}

int64_t outputSinkWrite(OutputSink* sink, CVNPluginPixelBuffer* picture, const int16_t* audio, uint32_t audioFrames,
                        const char* timecode) {
  if (!sink) return 0;
  const int64_t held = waitForRoom(sink);
  pthread_mutex_lock(&sink->mutex);
  const int full = sink->count == SINK_QUEUE;
  const int failed = sink->failed;
  SinkEntry* entry = &sink->entries[(sink->head + sink->count) % SINK_QUEUE];
  pthread_mutex_unlock(&sink->mutex);
  if (failed) return held;
  if (full) {
    if (!sink->loggedDrop) {
      sinkLog(sink, 1, "Virtual output: the %s cannot keep up; frames are left out", sink->kind);
      sink->loggedDrop = 1;
    }
    return held;
  }
  /* The slot past the queue's end is the puller's until it is counted in. */
  entry->hasPicture = copyPicture(sink, picture, entry->picture);
  entry->audioFrames = audioFrames > SINK_MAX_AUDIO ? SINK_MAX_AUDIO : audioFrames;
  snprintf(entry->timecode, sizeof(entry->timecode), "%s", timecode ? timecode : "");
  const size_t samples = (size_t)entry->audioFrames * sink->format.channels;
  if (audio) memcpy(entry->audio, audio, samples * sizeof(int16_t));
  else memset(entry->audio, 0, samples * sizeof(int16_t));
  pthread_mutex_lock(&sink->mutex);
  ++sink->count;
  pthread_cond_broadcast(&sink->changed);
  pthread_mutex_unlock(&sink->mutex);
  return held;
}

void outputSinkOnFailure(OutputSink* sink, SinkFailureHandler handler, void* context) {
  if (!sink) return;
  pthread_mutex_lock(&sink->mutex);
  sink->onFailure = handler;
  sink->failureContext = context;
  pthread_mutex_unlock(&sink->mutex);
}

void outputSinkClose(OutputSink* sink) {
  if (!sink) return;
  pthread_mutex_lock(&sink->mutex);
  sink->closing = 1;
  pthread_cond_broadcast(&sink->changed);
  pthread_mutex_unlock(&sink->mutex);
  if (sink->threadStarted) pthread_join(sink->thread, NULL);
  if (sink->headerWritten) {
    const int status = av_write_trailer(sink->muxer);
    if (status < 0) sinkFailed(sink, "did not end cleanly", status);
  }
  sinkFree(sink);
}
