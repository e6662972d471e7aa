/*
 * Looks up what kind of media a file holds from its name alone; the file itself is not opened. The
 * two path functions reduce to the extension lookup, which searches one constant table and returns
 * a pointer into it, or nullptr. Those pointers stay valid for the life of the program, and with
 * no changing state no locking is needed.
 */
#include "platform/media/TypeIdentifiers.h"

#include <string>

#include "platform/text/AsciiCase.h"

namespace platform::media {
namespace {

// The search compares against a lower-cased extension, so an entry written with capitals or a dot
// would not be found. Several extensions may share one identifier, as "jpg" and "jpeg" do, so an
// identifier does not lead back to a single extension.
constexpr FileType kFileTypes[] = {
    // Movies.
    {"mov", "public.quicktime-movie", MediaFileKind::Movie},
    {"qt", "public.quicktime-movie", MediaFileKind::Movie},
    {"mp4", "public.mpeg-4", MediaFileKind::Movie},
    {"m4v", "public.m4v-video", MediaFileKind::Movie},
    {"mxf", "public.mxf", MediaFileKind::Movie},
    {"mpg", "public.mpeg", MediaFileKind::Movie},
    {"mpeg", "public.mpeg", MediaFileKind::Movie},
    {"m2v", "public.mpeg-2-video", MediaFileKind::Movie},
    {"ts", "public.mpeg-2-transport-stream", MediaFileKind::Movie},
    {"m2ts", "public.mpeg-2-transport-stream", MediaFileKind::Movie},
    {"mts", "public.avchd-mpeg-2-transport-stream", MediaFileKind::Movie},
    {"mkv", "public.matroska", MediaFileKind::Movie},
    {"webm", "public.webm", MediaFileKind::Movie},
    {"avi", "public.avi", MediaFileKind::Movie},
    {"dv", "public.dv-movie", MediaFileKind::Movie},
    {"h264", "public.h264", MediaFileKind::Movie},
    {"264", "public.h264", MediaFileKind::Movie},
    {"3gp", "public.3gpp", MediaFileKind::Movie},
    // Still images.
    {"png", "public.png", MediaFileKind::Image},
    {"jpg", "public.jpeg", MediaFileKind::Image},
    {"jpeg", "public.jpeg", MediaFileKind::Image},
    {"tif", "public.tiff", MediaFileKind::Image},
    {"tiff", "public.tiff", MediaFileKind::Image},
    {"bmp", "public.bmp", MediaFileKind::Image},
    {"gif", "public.gif", MediaFileKind::Image},
    {"webp", "public.webp", MediaFileKind::Image},
    // Audio.
    {"wav", "public.wav", MediaFileKind::Audio},
    {"aif", "public.aiff-audio", MediaFileKind::Audio},
    {"aiff", "public.aiff-audio", MediaFileKind::Audio},
    {"aifc", "public.aifc-audio", MediaFileKind::Audio},
    {"caf", "public.caf-audio", MediaFileKind::Audio},
    {"mp3", "public.mp3", MediaFileKind::Audio},
    {"m4a", "public.m4a-audio", MediaFileKind::Audio},
    {"aac", "public.aac-audio", MediaFileKind::Audio},
    {"flac", "public.flac", MediaFileKind::Audio},
    // Protected audio (encrypted; not playable here).
    {"m4p", "public.protected-mpeg-4-audio", MediaFileKind::ProtectedAudio},
    // Plain text (the files of a watch-folder ticker).
    {"txt", "public.plain-text", MediaFileKind::Unknown},
    {"text", "public.plain-text", MediaFileKind::Unknown},
};

}  // namespace

const FileType* fileTypeForExtension(std::string_view extension) {
  // Takes off one dot at most: ".PNG" becomes "PNG", then "png", and is found, while "..png" keeps
  // a dot and is not.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string lower = asciiLowerCased(std::string(extension));
  for (const auto& type : kFileTypes) {
    if (type.extension == lower) return &type;
  }
  return nullptr;
}

// Only the last extension counts, and a name that is nothing but a dot and a word, such as ".png",
// has none by std::filesystem's rule, so it gives nullptr.
const FileType* fileTypeForPath(const std::filesystem::path& path) {
  return fileTypeForExtension(path.extension().string());
}

// Unknown has two sources: an extension not in the table, and a listed one of that kind, such as
// "txt". A caller that must tell them apart needs fileTypeForPath.
MediaFileKind mediaFileKindForPath(const std::filesystem::path& path) {
  const FileType* type = fileTypeForPath(path);
  return type ? type->kind : MediaFileKind::Unknown;
}

}  // namespace platform::media
