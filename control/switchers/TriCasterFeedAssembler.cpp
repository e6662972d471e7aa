#include "control/switchers/TriCasterFeedAssembler.h"

namespace control {

const TriCasterFeedAssembler::Result& TriCasterFeedAssembler::append(std::string_view bytes) {
  result_.messages.clear();
  result_.overflowed = false;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::string_view part = bytes.substr(0, end);
    if (pending_.size() + part.size() > maximumMessageSize_) {
      pending_.clear();
      result_.overflowed = true;
      return result_;
    }
    if (end == std::string_view::npos) {
      pending_.append(part);
      break;
    }
    if (pending_.empty()) {
      if (!part.empty()) result_.messages.push_back(part);
    } else {
      // Only the read's first message can have begun earlier; its bytes move
      // aside so pending_ is free for a message this read leaves unfinished.
      pending_.append(part);
      joined_.swap(pending_);
      pending_.clear();
      result_.messages.push_back(joined_);
    }
    bytes.remove_prefix(end + 1);
  }
  return result_;
}

}  // namespace control
