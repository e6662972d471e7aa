// What a TriCaster sends: the two dictionaries its input list is made from
// (switcher and tally XML, cut apart at the first zero byte) and the state
// feed (the rest, zero-separated messages fed in uneven pieces). The first
// byte picks the input types to leave out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/devicehttp/CVNAuthenticatedURLSessionController.h"
#include "control/switchers/TriCasterController.h"
#include "platform/dispatch/RunLoop.h"

using control::CVNAuthenticatedURLSessionController;

namespace {

std::string_view cut(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view piece = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The feed's changes reach the controller through the main queue, run here after each input.
  platform::RunLoop::main().attachCurrentThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto switcher = CVNAuthenticatedURLSessionController::parseXML(std::string(cut(rest)));
  const auto tally = CVNAuthenticatedURLSessionController::parseXML(std::string(cut(rest)));
  if (switcher.ok() && tally.ok()) {
    (void)control::TriCasterController::inputsFromDictionaries(**switcher, **tally, data[0]);
  }
  control::TriCasterController controller;
  for (std::size_t piece = 1; !rest.empty(); piece = piece * 5 % 23 + 1) {
    const std::string_view bytes = rest.substr(0, piece);
    rest.remove_prefix(bytes.size());
    controller.feedDidReceive(bytes);
  }
  platform::RunLoop::main().drainReadyTasks();
  return 0;
}
