#pragma once
// What the programs that announce or browse services through the DNS-SD API
// share: its failures in the operator's words, and the one setting its
// compatibility library reads before the first call.
//
// Any thread, but quietDNSServiceCompatibilityWarning: at the start of main,
// before any thread starts.

#include <cstdint>
#include <string>

namespace platform {

// "no mDNS daemon answers on this machine (DNS-SD error -65537)" where the
// library says none runs (it answers an unknown error then), else
// "DNS-SD error N".
std::string describeDNSServiceError(std::int32_t error);

// The compatibility library otherwise writes a three-line warning to standard
// error at the first call, naming the library as if it were at fault.
void quietDNSServiceCompatibilityWarning();

}  // namespace platform
