#pragma once
// The description of one frame a server sends each receiver: a keyed archive
// (XML property-list bytes) whose top object is a dictionary of the seven
// frame keys. Receivers read it back with unarchiveFrameMessage, which
// refuses anything but that shape. The free functions are pure (any thread);
// a FrameMessageWriter belongs to one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace engine::vudododuva {

struct FrameMessage {
  std::uint32_t number = 0;     // global ID of the frame's pixel buffer
  std::uint64_t offset = 0;     // byte offset of the audio in the audio file
  std::uint64_t samples = 0;    // audio frames
  std::uint64_t ccOffset = 0;   // byte offset of the caption record, or kNoCaptionOffset
  std::int64_t vpts = 0;        // video time before this frame, in the display mode's time scale
  std::int64_t apts = 0;        // audio frames before this frame
  std::uint32_t timecode = 0;   // the timecode's frame number, 0 without one

  bool operator==(const FrameMessage&) const = default;
};

platform::Result<std::string> archivedFrameMessage(const FrameMessage& message);
platform::Result<FrameMessage> unarchiveFrameMessage(std::string_view bytes);

// Writes the same bytes as archivedFrameMessage at a fraction of the cost,
// for the server's every frame: only the seven numbers differ between
// frames, so the archive of a template message is cut at its numbers once
// and each message prints its numbers between the kept texts.
class FrameMessageWriter {
 public:
  static constexpr std::size_t kNumbers = 7;  // the keys of a frame message

  // Fails only when the template cannot be archived or cut.
  static platform::Result<FrameMessageWriter> make();

  // The archive of `message`; the bytes stay valid until the next call.
  const std::string& write(const FrameMessage& message);

 private:
  FrameMessageWriter() = default;

  std::vector<std::string> texts_;     // the template around its numbers: one more than kNumbers
  std::array<std::size_t, kNumbers> order_{};  // which number comes after texts_[i]
  std::string bytes_;
};

}  // namespace engine::vudododuva
