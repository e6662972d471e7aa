/*
 * Sets up the help desk's client, configuration and URL session, and probes the home page for the
 * window. Both outcomes of the probe are answered later on the main queue, and only while the desk
 * still exists.
 */
#include "support/window/SupportCollaboratorAdapters.h"

#include "platform/dispatch/DispatchQueue.h"

namespace support::window {

ZendeskHelpDesk::ZendeskHelpDesk(ZendeskControllerDelegate_Protocol& delegate, ZendeskConfiguration configuration,
                                 std::string homePage)
    : client_(&delegate, configuration),
      configuration_(std::move(configuration)),
      homePage_(std::move(homePage)),
      session_(std::make_unique<platform::URLSession>(platform::DispatchQueue::main(), 1u << 20)) {}

ZendeskHelpDesk::~ZendeskHelpDesk() = default;

void ZendeskHelpDesk::checkConnection(ReachabilityAnswer answer) {
  // Without a token the client reaches nothing: the desk counts as unreachable.
  if (homePage_.empty() || !configuration_.isComplete()) {
    // Queued rather than called here, so the caller gets its answer after checkConnection has
    // returned, just as with the network probe.
    platform::DispatchQueue::main().async([answer, alive = std::weak_ptr<int>(lifetime_)] {
      if (!alive.expired()) answer(Reachability::Unreachable);
    });
    return;
  }
  platform::URLRequest request;
  request.url = homePage_;
  request.timeout = std::chrono::seconds(30);
  request.certificateAuthorities = configuration_.certificateAuthorities;
  session_->dataTask(std::move(request), std::nullopt,
                     [answer, alive = std::weak_ptr<int>(lifetime_)](platform::Result<platform::URLResponse> reply) {
                       if (alive.expired()) return;
                       // No reply at all and a reply with another status, 204 for instance, both
                       // count as Unreachable.
                       answer(reply && reply->statusCode == 200 ? Reachability::Reachable : Reachability::Unreachable);
                     });
}

}  // namespace support::window
