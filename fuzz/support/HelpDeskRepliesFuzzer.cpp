// The help desk's replies as they arrive: the input is one reply body read as
// a user record, a listing page and an upload reply. Every reader takes what
// fits and leaves the rest; listed tickets are all open ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Diagnostics.h"
#include "support/ZendeskController.h"

namespace {

class Listener : public support::ZendeskControllerDelegate_Protocol {
 public:
  bool respondsTo(std::string_view) const override { return true; }
  platform::Dictionary applicationInfo() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setDiagnosticHandler([](platform::DiagnosticLevel, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // Made once: a controller per input made and joined its transfer thread
  // each time, slower than the readers it serves. Never destroyed.
  static Listener delegate;
  static support::ZendeskController& controller = *new support::ZendeskController(&delegate, {});
  controller.relatedTickets().clear();
  controller.updateUserInfoFromJSONData(body);
  controller.addRelatedTicketsFromJSONData(body);
  (void)support::ZendeskController::uploadTokenFromReply(body);
  return 0;
}
