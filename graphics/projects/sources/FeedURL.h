#pragma once
// Feed addresses. A feed URL is kept as its text; these helpers say whether a
// text forms a URL at all, rewrite the "feed:" scheme some sites advertise and
// tell which addresses may be downloaded: http and https only, so an address
// that came from a project file or a remote request can never make the
// system read a local file. Stateless; any thread.

#include <string>
#include <string_view>

namespace graphics::projects {

// Non-empty and made only of the characters a URL may hold (percent escapes
// well formed); blanks and other characters outside URLs do not form one.
bool formsURL(std::string_view text);

// The scheme in lower case ("http"), or empty when the text has none.
std::string urlScheme(std::string_view url);

// "feed://host/x" becomes "http://host/x" and "feed:https://host/x"
// "https://host/x"; other URLs come back unchanged.
std::string rewritingFeedScheme(std::string_view url);

// The URL's scheme is http or https.
bool isDownloadableFeedURL(std::string_view url);

}  // namespace graphics::projects
