/*
 * Builds the help desk's page addresses from the settings and reduces the web address to its host.
 */
#include "platform/application/UserDefaults.h"
#include "support/window/SupportCollaborators.h"

namespace support::window {

SupportDeskPages SupportDeskPages::fromSettings(const platform::UserDefaults& defaults,
                                                const ZendeskConfiguration& configuration) {
  SupportDeskPages pages;
  pages.webAddress = configuration.supportWebAddress;
  // ticketAddress appends "tickets/" directly, so the slash must be there; an empty address stays
  // empty.
  if (!pages.webAddress.empty() && pages.webAddress.back() != '/') pages.webAddress += '/';
  pages.helpCenterAddress = defaults.stringForKey("supportDeskHelpCenterAddress").value_or("");
  pages.passwordHelpAddress = defaults.stringForKey("supportDeskPasswordHelpAddress").value_or("");
  pages.agentAddress = configuration.agentAddress;
  return pages;
}

std::string SupportDeskPages::hostName() const {
  std::string host = webAddress;
  // The scheme goes first, since its own slashes would otherwise end the host in the next step; a
  // port stays.
  if (const auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (const auto slash = host.find('/'); slash != std::string::npos) host.erase(slash);
  return host;
}

}  // namespace support::window
