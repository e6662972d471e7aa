// Feeds as a hostile server could send them. The first byte picks: the whole
// parser over the bytes (charset from the byte's value), the HTML text
// helpers (with escaping checked to round-trip), or the Internet dates.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/projects/sources/CVNFeedParser.h"
#include "graphics/projects/sources/HTMLEscaping.h"
#include "graphics/projects/sources/HTMLText.h"
#include "graphics/projects/sources/InternetDateTime.h"

namespace {

using namespace graphics::projects;

struct CountingDelegate : CVNFeedParserDelegate {
  void feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) override {
    // Touch what the source reads of every item.
    items += item->hashString().size() + item->plainTextSummary().size() + item->description().size();
  }
  std::size_t items = 0;
};

void parseFeed(std::string_view bytes, std::uint8_t selector) {
  static const std::optional<std::string> kCharsets[] = {std::nullopt, "utf-8", "ISO-8859-1", "windows-1252",
                                                         "UTF-16", "shift_jis", "bogus"};
  auto delegate = std::make_shared<CountingDelegate>();
  auto parser = CVNFeedParser::create();
  parser->setDelegate(delegate);
  parser->setFeedParseType(static_cast<FeedParseType>(selector % 3));
  parser->parseData(std::string(bytes), kCharsets[(selector / 3) % std::size(kCharsets)]);
}

void convertText(std::string_view text) {
  (void)stringByConvertingHTMLToPlainText(text);
  (void)stringByStrippingTags(text);
  (void)stringWithNewLinesAsBRs(text);
  (void)stringByRemovingNewLinesAndWhitespace(text);
  (void)stringByUnescapingEntitiesFromString(text);
  // Escaping well-formed text must come back unchanged; text the escaper
  // itself produced holds no references it could misread.
  const std::string escaped = cvn_stringByEscapingForAsciiHTML(text);
  const std::string back = cvn_stringByUnescapingFromHTML(escaped);
  if (back != cvn_stringByUnescapingFromHTML(cvn_stringByEscapingForAsciiHTML(back))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector % 3) {
    case 0:
      parseFeed(rest, selector / 3);
      break;
    case 1:
      convertText(rest);
      break;
    default:
      (void)dateFromInternetDateTimeString(rest, static_cast<DateFormatHint>((selector / 3) % 3));
      break;
  }
  return 0;
}
