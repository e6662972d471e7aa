/*
 * Registers a factory whose reader for one path returns null from each read while a shared flag is
 * up, and counts those reads; other paths get the plain reader. Flag and counter are shared with
 * the readers, so both stay valid for a reader that outlives the holder.
 */
#include "tests/engine/items/HeldBackClipReading.h"

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"

namespace item_fakes {

namespace {

class HeldBackMovieReader final : public media::CVNFFmpegMovieAssetReader {
 public:
  HeldBackMovieReader(media::MediaURL url, std::optional<std::string> sourceDescription,
                      std::shared_ptr<const std::atomic<bool>> held, std::shared_ptr<std::atomic<int>> refused)
      : CVNFFmpegMovieAssetReader(std::move(url), std::move(sourceDescription)),
        held_(std::move(held)),
        refused_(std::move(refused)) {}

  // Only reads are held back, not the opening. A refused read leaves trackIndex unwritten and does
  // not reach the base reader, so no picture is used up.
  platform::media::SampleBufferRef nextSampleBufferForTrackIndex(std::int32_t* trackIndex) override {
    if (held_->load()) {
      refused_->fetch_add(1);
      return nullptr;
    }
    return CVNFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(trackIndex);
  }

 private:
  const std::shared_ptr<const std::atomic<bool>> held_;
  const std::shared_ptr<std::atomic<int>> refused_;
};

}  // namespace

// The factory copies held_ and refused_, which works because the header declares them ahead of
// registration_.
HeldBackClipReading::HeldBackClipReading(const std::filesystem::path& clip)
    : registration_(media::AssetReaderRegistration{
          media::AssetReaderKind::Movie, &media::CVNFFmpegMovieAssetReader::canOpenAssetWithMediaURL,
          [clip, held = held_, refused = refused_](const media::MediaURL& url,
                                                   const std::optional<std::string>& description)
              -> std::shared_ptr<media::CVNAssetReader> {
            if (url.path() != clip) return std::make_shared<media::CVNFFmpegMovieAssetReader>(url, description);
            return std::make_shared<HeldBackMovieReader>(url, description, held, refused);
          }}) {}

}  // namespace item_fakes
