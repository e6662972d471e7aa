#pragma once
// Whether a session has pictures decoded ahead for the next pulls: a test
// that pulls faster than an output would waits on this, not on time.

#include <cstdint>

#include "media/sessions/CVNDecompressionSession.h"

namespace testing_support {

// `count` pictures decoded in order, or decoding is over.
inline bool hasDecodedAhead(const media::CVNSessionBase& session, std::int64_t count) {
  return session.decodeAheadFrameCount() >= count || session.status() >= media::kSessionStatusFinishedDecompressing;
}

}  // namespace testing_support
