#include "platform/application/DNSServiceDiscovery.h"

#include <dns_sd.h>

#include <cstdlib>

namespace platform {
namespace {

// Not in every version of the header: what newer libraries answer when no daemon runs.
constexpr std::int32_t kServiceNotRunning = -65563;

}  // namespace

std::string describeDNSServiceError(std::int32_t error) {
  const std::string code = "DNS-SD error " + std::to_string(error);
  if (error == kDNSServiceErr_Unknown || error == kServiceNotRunning) {
    return "no mDNS daemon answers on this machine (" + code + ")";
  }
  return code;
}

void quietDNSServiceCompatibilityWarning() { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

}  // namespace platform
