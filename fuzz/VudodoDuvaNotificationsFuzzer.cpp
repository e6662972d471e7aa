// What a VudodoDuva output hears on the session bus from receivers: the
// input, cut at its first zero byte, is a notification's object (the
// receiver's port name, for "start sending") and its user information text.
// The user information is refused or read as a dictionary that writes and
// reads back the same; a port name taken names a socket inside the output's
// folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "platform/plist/PropertyList.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view object = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  if (engine::vudododuva::isValidPortName(object)) {
    const std::filesystem::path folder = "/run/user/1/vudododuva";
    const std::filesystem::path socket = folder / (std::string(object) + ".sock");
    check(socket.parent_path() == folder && socket.filename().string().front() != '.');
  }

  const auto userInfo = engine::vudododuva::readNotificationUserInfo(text);
  if (!userInfo.ok() || !*userInfo) return 0;
  check(text.size() <= engine::vudododuva::kMaxUserInfoSize);
  // Posted again as the output posts its own (a dictionary written as a property list).
  const auto written = platform::writePropertyList(platform::Value(**userInfo));
  if (!written.ok()) return 0;  // a value the writer cannot hold (a date out of its range)
  const auto again = engine::vudododuva::readNotificationUserInfo(*written);
  check(again.ok() && *again && **again == **userInfo);
  return 0;
}
