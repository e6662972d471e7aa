/*
 * Brings feed bytes to UTF-8 by trying charsets in turn: the named one first, then three fixed
 * fallbacks. The first that decodes the data without an error wins, and its XML declaration is
 * rewritten to match. If none fits, the caller gets a parser error.
 */
#include "graphics/projects/sources/FeedTextDecoding.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "foundation/log/CVNLogController.h"
#include "graphics/projects/sources/CVNFeedParserErrors.h"
#include "platform/text/AsciiCase.h"
#include "platform/text/Utf8.h"

namespace graphics::projects {
namespace {

// The bytes decoded from `charset`, or none when ICU does not know the
// charset or a byte sequence is not valid in it.
std::optional<std::string> decoded(const std::string& data, const std::string& charset) {
  // UTF-8 needs no conversion, only a validity check, so ICU is not involved.
  if (platform::asciiEqualsIgnoringCase(charset, "utf-8")) {
    if (!platform::isValidUtf8(data)) return std::nullopt;
    return data;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // By default ICU replaces invalid bytes and reports success, so a wrong charset would seem to
  // fit. Stopping at them lets the next one be tried.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const icu::UnicodeString text(data.data(), static_cast<int32_t>(data.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// Makes the XML declaration name UTF-8 when it names another encoding.
void declareUTF8(std::string& text) {
  if (!text.starts_with("<?xml")) return;
  const std::size_t end = text.find("?>");
  if (end == std::string::npos) return;
  // Lowering ASCII letters keeps the length, so positions found here also hold in `text`.
  const std::string declaration = platform::asciiLowerCased(text.substr(0, end));
  if (declaration.find("encoding=\"utf-8\"") != std::string::npos) return;
  const std::size_t attribute = declaration.find("encoding=");
  if (attribute == std::string::npos) return;
  // 9 is the length of "encoding=".
  const std::size_t open = attribute + 9;
  if (open >= end || (text[open] != '"' && text[open] != '\'')) return;
  const std::size_t close = text.find(text[open], open + 1);
  if (close == std::string::npos || close > end) return;
  // Replaces name and quotes together: encoding='ISO-8859-1' becomes encoding="UTF-8".
  text.replace(attribute, close + 1 - attribute, "encoding=\"UTF-8\"");
}

}  // namespace

platform::Result<std::string> feedTextAsUTF8(std::string data, const std::optional<std::string>& textEncodingName) {
  if (textEncodingName && platform::asciiEqualsIgnoringCase(*textEncodingName, "utf-8")) return data;
  foundation::CVNLogController::sharedLogController()->logMessage(
      "CVNFeedParser: XML document was not UTF-8 so we're converting it", 3, false);
  std::vector<std::string> charsets;
  if (textEncodingName) charsets.push_back(*textEncodingName);
  // UTF-8 must precede ISO-8859-1, which gives each byte a meaning and would accept UTF-8 text as
  // wrong characters.
  charsets.insert(charsets.end(), {"UTF-8", "ISO-8859-1", "macintosh"});
  for (const std::string& charset : charsets) {
    if (std::optional<std::string> text = decoded(data, charset)) {
      declareUTF8(*text);
      return std::move(*text);
    }
  }
  return feedParserError(CVNFeedParserErrorCode::NotAFeed, "Error with feed encoding");
}

}  // namespace graphics::projects
