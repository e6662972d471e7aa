#pragma once
// The feed parser's error domain and codes.

#include <string>

#include "platform/Error.h"

namespace graphics::projects {

inline constexpr const char* kCVNFeedParserErrorDomain = "CVNFeedParser";

enum class CVNFeedParserErrorCode {
  NotInitiated = 1,         // no URL or no delegate, or a URL that may not be downloaded
  ConnectionFailed = 2,     // the download failed or the feed is too large
  NotAFeed = 3,             // not decodable, not XML, or not RSS, RSS 1.0 or Atom
  XMLValidationError = 4,   // reserved: the XML reader does not validate
  AlreadyParsing = 5,
};

inline platform::Error feedParserError(CVNFeedParserErrorCode code, std::string description) {
  return platform::Error(kCVNFeedParserErrorDomain, code, std::move(description));
}

}  // namespace graphics::projects
