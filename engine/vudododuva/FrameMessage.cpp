/*
 * Turns a FrameMessage into keyed-archive bytes and back. archivedNumbers flattens the fields into
 * seven integers, which are archived as a dictionary, either directly or by FrameMessageWriter.
 * The writer's make() sends marker numbers down the direct path once and cuts the result at them;
 * write() then only fills the gaps. For reading, the registry's factory checks every key before
 * unarchiveFrameMessage picks the fields out.
 */
#include "engine/vudododuva/FrameMessage.h"

#include <algorithm>
#include <charconv>

#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "platform/plist/KeyedArchive.h"

namespace engine::vudododuva {
namespace {

inline constexpr const char* kDictionaryClassName = "Dictionary";
// Position i here belongs to element i of archivedNumbers, so both must change together or values
// land under the wrong keys. A missing entry would compile and leave a null key.
inline constexpr std::array<const char*, FrameMessageWriter::kNumbers> kFrameKeys = {kFrameNumberKey, kFrameOffsetKey, kFrameSamplesKey,
                                                          kFrameCCOffsetKey, kFrameVPTSKey,  kFrameAPTSKey,
                                                          kFrameTimecodeKey};

// A dictionary as the top object of a keyed archive: each entry a value.
class ArchivedDictionary final : public platform::Archivable {
 public:
  explicit ArchivedDictionary(platform::Dictionary entries) : entries_(std::move(entries)) {}
  std::string className() const override { return kDictionaryClassName; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override {
    for (const auto& [key, value] : entries_) encoder.encodeValue(key, value);
  }
  const platform::Dictionary& entries() const { return entries_; }

 private:
  platform::Dictionary entries_;
};

// Built on first use, which C++ makes safe between threads, and never deleted, so it can still be
// used while the process exits.
const platform::KeyedArchiveRegistry& frameMessageRegistry() {
  static const auto* registry = [] {
    auto* made = new platform::KeyedArchiveRegistry;
    made->registerClass(kDictionaryClassName,
                        [](const platform::KeyedArchiveDecoder& decoder)
                            -> platform::Result<std::shared_ptr<platform::Archivable>> {
                          platform::Dictionary entries;
                          // One absent key, or one that is not an integer, fails the whole
                          // decoding; an ArchivedDictionary from here always holds all seven.
                          for (const char* key : kFrameKeys) {
                            auto value = decoder.requireValue(key, platform::Value::Type::Integer);
                            if (!value.ok()) return value.error();
                            entries[key] = *value;
                          }
                          return std::shared_ptr<platform::Archivable>(std::make_shared<ArchivedDictionary>(std::move(entries)));
                        });
    return made;
  }();
  return *registry;
}

using Numbers = std::array<std::int64_t, FrameMessageWriter::kNumbers>;

// The message's numbers in kFrameKeys' order, as archived: unsigned values
// travel as their 64 bits, so all ones reads back as -1.
Numbers archivedNumbers(const FrameMessage& message) {
  // The 32-bit fields widen without a sign change: 0xffffffff travels as 4294967295, not as -1.
  return {std::int64_t{message.number},
          static_cast<std::int64_t>(message.offset),
          static_cast<std::int64_t>(message.samples),
          static_cast<std::int64_t>(message.ccOffset),
          message.vpts,
          message.apts,
          std::int64_t{message.timecode}};
}

platform::Result<std::string> archivedNumbersData(const Numbers& numbers) {
  platform::Dictionary entries;
  for (std::size_t i = 0; i < kFrameKeys.size(); ++i) entries.emplace(kFrameKeys[i], platform::Value(numbers[i]));
  return platform::archivedData(ArchivedDictionary(std::move(entries)));
}

inline constexpr const char* kFrameMessageErrorDomain = "engine.vudododuva.frameMessage";
enum class FrameMessageError { TemplateNotCut = 1 };

}  // namespace

platform::Result<std::string> archivedFrameMessage(const FrameMessage& message) {
  return archivedNumbersData(archivedNumbers(message));
}

platform::Result<FrameMessage> unarchiveFrameMessage(std::string_view bytes) {
  auto object = platform::unarchiveAs<ArchivedDictionary>(bytes, frameMessageRegistry());
  if (!object.ok()) return object.error();
  const platform::Dictionary& entries = (*object)->entries();
  // Dereferences without checking because the factory has already made sure that each key is there
  // and holds an integer.
  auto integer = [&](const char* key) { return *entries.at(key).integer(); };
  FrameMessage message;
  message.number = static_cast<std::uint32_t>(integer(kFrameNumberKey));
  // The cast undoes the one in archivedNumbers: -1 becomes all ones again.
  message.offset = static_cast<std::uint64_t>(integer(kFrameOffsetKey));
  message.samples = static_cast<std::uint64_t>(integer(kFrameSamplesKey));
  message.ccOffset = static_cast<std::uint64_t>(integer(kFrameCCOffsetKey));
  message.vpts = integer(kFrameVPTSKey);
  message.apts = integer(kFrameAPTSKey);
  message.timecode = static_cast<std::uint32_t>(integer(kFrameTimecodeKey));
  return message;
}

platform::Result<FrameMessageWriter> FrameMessageWriter::make() {
  // Nineteen-digit marks no other part of the archive can contain.
  constexpr std::int64_t kFirstMark = 7'000'000'000'000'000'001;
  Numbers marks{};
  // The marks run from 7000000000000000001 to 7000000000000000007: all different, so each number
  // is found on its own, and all equally long.
  for (std::size_t i = 0; i < kNumbers; ++i) marks[i] = kFirstMark + static_cast<std::int64_t>(i);
  auto archived = archivedNumbersData(marks);
  if (!archived.ok()) return archived.error();
  const std::string& text = *archived;

  struct Cut {
    std::size_t at;
    std::size_t number;
  };
  std::vector<Cut> cuts;
  for (std::size_t i = 0; i < kNumbers; ++i) {
    const std::string element = "<integer>" + std::to_string(marks[i]) + "</integer>";
    const std::size_t found = text.find(element);
    // A mark that is absent or appears twice leaves no single place to cut, so no writer is made
    // rather than one that prints a number in the wrong spot.
    if (found == std::string::npos || text.find(element, found + 1) != std::string::npos)
      return platform::Error(kFrameMessageErrorDomain, FrameMessageError::TemplateNotCut,
                             "The frame message's archive does not hold its number once: " + element);
    cuts.push_back({found + std::string_view("<integer>").size(), i});
  }
  // The archive may hold the keys in another order than kFrameKeys. Sorting by position lets the
  // pieces be cut left to right, while `number` remembers the value: if the third key comes first
  // in the text, order_[0] is 2.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });

  FrameMessageWriter writer;
  const std::size_t markLength = std::to_string(kFirstMark).size();
  std::size_t from = 0;
  for (std::size_t i = 0; i < kNumbers; ++i) {
    // Each piece runs from the end of the last mark to the start of the next, so it holds the
    // closing tag of one number and the opening tag of the following one.
    writer.texts_.push_back(text.substr(from, cuts[i].at - from));
    writer.order_[i] = cuts[i].number;
    from = cuts[i].at + markLength;
  }
  writer.texts_.push_back(text.substr(from));
  writer.bytes_.reserve(text.size());
  return writer;
}

const std::string& FrameMessageWriter::write(const FrameMessage& message) {
  const Numbers numbers = archivedNumbers(message);
  // Clearing keeps the string's memory, so later messages of similar length need no allocation.
  bytes_.clear();
  for (std::size_t i = 0; i < kNumbers; ++i) {
    bytes_.append(texts_[i]);
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough and to_chars
    // cannot run out of room.
    char digits[24];
    const auto printed = std::to_chars(digits, digits + sizeof(digits), numbers[order_[i]]);
    bytes_.append(digits, printed.ptr);
  }
  // There is one more piece than there are numbers; this is the archive's tail after the last one.
  bytes_.append(texts_[kNumbers]);
  return bytes_;
}

}  // namespace engine::vudododuva
