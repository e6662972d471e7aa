#pragma once
// Text of HTML fragments as feeds carry them: plain text for display, white
// space folding, entity decoding and encoding, line breaks as <br />, tag
// stripping and links around web addresses. Input and output are UTF-8.
// Stateless; any thread.

#include <string>
#include <string_view>

namespace graphics::projects {

// Walks the markup: text is kept, comments and scripts are dropped, a closing
// tag other than an inline one (a, b, i, q, span, em, strong, cite, abbr,
// acronym, label) becomes one blank, runs of white space become one blank
// (none at the start or the end), then HTML and XML entities are decoded.
std::string stringByConvertingHTMLToPlainText(std::string_view html);
// Runs of blanks, tabs and line breaks become one blank; none at either end.
std::string stringByRemovingNewLinesAndWhitespace(std::string_view text);
std::string stringByDecodingHTMLEntities(std::string_view text);
std::string stringByEncodingHTMLEntities(std::string_view text);
// With `isUnicode` only the markup and special characters are escaped (the
// text stays Unicode); without it the result is pure ASCII.
std::string stringByEncodingHTMLEntities(std::string_view text, bool isUnicode);
// Each line break ("\r\n" counting as one) becomes "<br />".
std::string stringWithNewLinesAsBRs(std::string_view text);
// Every tag is replaced by a blank (inline a, span, strong and em tags by
// nothing), then white space is folded.
std::string stringByStrippingTags(std::string_view html);
// Every http or https address not already inside an attribute ( ="... )
// is wrapped in <a href="ADDRESS" class="linkified">ADDRESS</a>.
std::string stringByLinkifyingURLs(std::string_view text);

}  // namespace graphics::projects
