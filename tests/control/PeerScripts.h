#pragma once
// The folder of the scripted peers the control tests start (python clients,
// the certificate maker); the build points it at the source tree.
#include <string>

namespace control_testing {

inline const std::string kPeers = VZ_CONTROL_TEST_PEERS;

}  // namespace control_testing
