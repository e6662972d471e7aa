#pragma once
// Thumbnails of media files: one picture decoded near the asked position and
// scaled to fit a small box, as TIFF data (what clients store for a clip).
//
// makeThumbnail is reentrant; it decodes on the calling thread (tens of
// milliseconds for a small clip) and never throws. A still picture is decoded
// straight to the thumbnail's size, in memory that follows the thumbnail and
// not the picture, and one that takes longer than the time limit (on
// platform::Clock) is refused. Once `stop` is requested the decode ends
// early with an error. A still whose data ends early is shown as far as it
// goes, and why is set in `cutShort` when given (emptied otherwise).

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace standin {

inline constexpr const char* kThumbnailErrorDomain = "ThumbnailErrorDomain";
// Unshowable: a still no decode can show (damaged, past the decoders' bounds
// or the decoding budget); DecodeFailed: this decode failed (a still's too
// slow or abandoned, a movie's).
enum class ThumbnailErrorCode { Unreadable = 1, NoVideo = 2, DecodeFailed = 3, Unshowable = 4 };

inline constexpr std::chrono::seconds kStillThumbnailTimeLimit{10};

struct ThumbnailBox {
  int maxWidth = 160;
  int maxHeight = 90;
};

// The picture shown at `positionInSeconds` (or the last one before the end,
// for positions past it), scaled to fit `box` with its aspect ratio kept.
platform::Result<platform::Data> makeThumbnail(const std::filesystem::path& path, double positionInSeconds,
                                               ThumbnailBox box = {},
                                               std::chrono::steady_clock::duration stillTimeLimit =
                                                   kStillThumbnailTimeLimit,
                                               std::stop_token stop = {}, std::string* cutShort = nullptr);

}  // namespace standin
