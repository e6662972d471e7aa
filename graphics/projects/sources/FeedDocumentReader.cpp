/*
 * Turns expat's callbacks into feed and item records. read() sets up the parser and passes it the
 * text; a start tag extends a path such as "/rss/channel/item/title", character data gathers in a
 * buffer, and the end tag looks the path up in the table of the feed type, which the root element
 * decides. Unless only items are wanted, the info goes to the listener before the first item, or
 * at the root's end tag when there was none; an item goes out at its own end tag. Once an outcome
 * is set, later element and text callbacks do nothing.
 */
#include "graphics/projects/sources/FeedDocumentReader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "foundation/log/CVNLogController.h"
#include "graphics/projects/sources/HTMLText.h"
#include "graphics/projects/sources/InternetDateTime.h"

namespace graphics::projects {
namespace {

// Separates namespace URI, local name and prefix in the names expat reports;
// it cannot occur in XML text, so no URI holds it.
constexpr char kNamespaceSeparator = '\x01';

// The order matters: isInfoField() compares with InfoTitle, so item fields must stay above it and
// info fields from it onwards.
enum class Field {
  ItemTitle, ItemLink, ItemAuthor, ItemIdentifier, ItemSummary, ItemContent,
  ItemRFC822Date, ItemRFC3339Date, ItemRFC3339Updated, ItemEnclosure, ItemAtomLink,
  InfoTitle, InfoSummary, InfoLink, InfoAtomLink,
};

// The path must match currentPath exactly, prefixes and letter case included.
struct PathField {
  std::string_view path;
  Field field;
};

// Two paths may share a field, as author and dc:creator do here; the one that ends later in the
// document then overwrites the other.
constexpr std::array kRSSFields = {
    PathField{"/rss/channel/item/title", Field::ItemTitle},
    PathField{"/rss/channel/item/link", Field::ItemLink},
    PathField{"/rss/channel/item/author", Field::ItemAuthor},
    PathField{"/rss/channel/item/dc:creator", Field::ItemAuthor},
    PathField{"/rss/channel/item/guid", Field::ItemIdentifier},
    PathField{"/rss/channel/item/description", Field::ItemSummary},
    PathField{"/rss/channel/item/content:encoded", Field::ItemContent},
    PathField{"/rss/channel/item/pubDate", Field::ItemRFC822Date},
    PathField{"/rss/channel/item/enclosure", Field::ItemEnclosure},
    PathField{"/rss/channel/item/dc:date", Field::ItemRFC3339Date},
    PathField{"/rss/channel/title", Field::InfoTitle},
    PathField{"/rss/channel/description", Field::InfoSummary},
    PathField{"/rss/channel/link", Field::InfoLink},
};

// In RSS 1.0 the items are siblings of the channel, not children, so their paths hang directly
// from the root.
constexpr std::array kRSS1Fields = {
    PathField{"/rdf:RDF/item/title", Field::ItemTitle},
    PathField{"/rdf:RDF/item/link", Field::ItemLink},
    PathField{"/rdf:RDF/item/description", Field::ItemSummary},
    PathField{"/rdf:RDF/item/content:encoded", Field::ItemContent},
    PathField{"/rdf:RDF/item/dc:identifier", Field::ItemIdentifier},
    PathField{"/rdf:RDF/item/dc:creator", Field::ItemAuthor},
    PathField{"/rdf:RDF/item/dc:date", Field::ItemRFC3339Date},
    PathField{"/rdf:RDF/item/enc:enclosure", Field::ItemEnclosure},
    PathField{"/rdf:RDF/channel/title", Field::InfoTitle},
    PathField{"/rdf:RDF/channel/description", Field::InfoSummary},
    PathField{"/rdf:RDF/channel/link", Field::InfoLink},
};

constexpr std::array kAtomFields = {
    PathField{"/feed/entry/title", Field::ItemTitle},
    PathField{"/feed/entry/link", Field::ItemAtomLink},
    PathField{"/feed/entry/id", Field::ItemIdentifier},
    PathField{"/feed/entry/summary", Field::ItemSummary},
    PathField{"/feed/entry/content", Field::ItemContent},
    PathField{"/feed/entry/author/name", Field::ItemAuthor},
    PathField{"/feed/entry/dc:creator", Field::ItemAuthor},
    PathField{"/feed/entry/published", Field::ItemRFC3339Date},
    PathField{"/feed/entry/updated", Field::ItemRFC3339Updated},
    PathField{"/feed/title", Field::InfoTitle},
    PathField{"/feed/description", Field::InfoSummary},
    PathField{"/feed/link", Field::InfoAtomLink},
};

bool isInfoField(Field field) { return field >= Field::InfoTitle; }

// Fields read from the element's attributes rather than its text.
bool isAttributeField(Field field) {
  return field == Field::ItemEnclosure || field == Field::ItemAtomLink || field == Field::InfoAtomLink;
}

// XHTML elements that have no closing tag.
bool isEmptyElement(std::string_view name) {
  // The comparison is exact, so only lower-case names match. startElement() and endElement() must
  // both ask this function: one writes " />" and the other then leaves out the closing tag.
  static constexpr std::array<std::string_view, 12> kEmpty = {"br",   "img",      "input", "hr",   "link", "base",
                                                              "basefont", "frame", "meta",  "area", "col",  "param"};
  for (std::string_view empty : kEmpty) {
    if (name == empty) return true;
  }
  return false;
}

// The view points into the name expat passed in, so a Name must not outlive the callback that made
// it.
struct Name {
  std::string_view local;
  std::string qualified;  // "prefix:local" as written, or the local name
};

// expat's "URI<sep>local<sep>prefix" (or a bare name) as the document wrote it.
Name splitName(const char* raw) {
  const std::string_view name(raw);
  const std::size_t first = name.find(kNamespaceSeparator);
  // Names outside a namespace arrive without a separator.
  if (first == std::string_view::npos) return {name, std::string(name)};
  const std::string_view rest = name.substr(first + 1);
  const std::size_t second = rest.find(kNamespaceSeparator);
  // With one separator there is a namespace but no prefix, as with Atom's default namespace, so
  // "feed" stays "feed" and matches the table.
  if (second == std::string_view::npos) return {rest, std::string(rest)};
  const std::string_view local = rest.substr(0, second);
  // URI, "date" and "dc" become the local name "date" and the qualified name "dc:date".
  std::string qualified(rest.substr(second + 1));
  qualified += ':';
  qualified += local;
  return {local, std::move(qualified)};
}

// Leading digits after optional blanks and sign; anything else reads 0.
std::int64_t lengthValue(const std::string& text) {
  // strtoll sets errno only on failure, so a leftover ERANGE from an earlier call would turn a
  // good length into 0.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Out of range, strtoll returns the nearest limit; 0 is given instead, the same as for a missing
  // length.
  return errno == ERANGE ? 0 : value;
}

}  // namespace

// All that the callbacks share while one document is read. The listener and the stop flag are held
// by reference and must outlive the reader.
struct FeedDocumentReader::State {
  State(FeedParseType type, std::shared_ptr<CVNFeedInfo> feedInfo, FeedDocumentListener& feedListener,
        const std::atomic<bool>& stop)
      : parseType(type), info(std::move(feedInfo)), listener(feedListener), stopRequested(stop) {}

  FeedParseType parseType;
  std::shared_ptr<CVNFeedInfo> info;
  FeedDocumentListener& listener;
  const std::atomic<bool>& stopRequested;

  // Set only while read() runs; end() needs it to stop the parser.
  XML_Parser parser = nullptr;
  std::optional<FeedDocumentOutcome> ending;  // set once reading must end
  FeedType feedType = FeedType::Unknown;
  bool hasEncounteredItems = false;
  std::string currentPath;
  std::vector<std::size_t> pathStarts;  // where each open element's part of the path begins
  std::string currentText;
  // Attributes of the element started last. They are kept past the start tag because attribute
  // fields, such as an enclosure, are stored at the end tag.
  std::vector<std::pair<std::string, std::string>> currentAttributes;
  std::shared_ptr<CVNFeedItem> item;
  std::size_t xhtmlDepth = 0;  // depth of the element whose XHTML is being copied; 0 when none
  bool inCDATA = false;

  // The first outcome wins. XML_StopParser makes the running XML_Parse return an error, but expat
  // may still deliver a few callbacks before that, which is why the handlers check `ending` first.
  void end(FeedDocumentOutcome::Kind kind, std::string failure = {}) {
    if (ending) return;
    ending = FeedDocumentOutcome{kind, std::move(failure)};
    XML_StopParser(parser, XML_FALSE);
  }

  // The result points into currentAttributes and holds until the next start tag. A missing
  // attribute and an empty one both give an empty view; hasAttribute() tells them apart.
  std::string_view attribute(std::string_view name) const {
    for (const auto& [key, value] : currentAttributes) {
      if (key == name) return value;
    }
    return {};
  }
  bool hasAttribute(std::string_view name) const {
    for (const auto& [key, value] : currentAttributes) {
      if (key == name) return true;
    }
    return false;
  }

  // Each start is the path's length before the slash was added: leaving "/rss/channel/item" cuts
  // back to 12 characters, "/rss/channel".
  void popPath() {
    currentPath.resize(pathStarts.back());
    pathStarts.pop_back();
  }

  // The exchange empties `info`, so a second call does nothing and store() ignores info elements
  // that come after the handover.
  void dispatchInfo() {
    if (info) listener.documentDidParseInfo(std::exchange(info, nullptr));
  }

  // Completes the current item and hands it over. `item` is emptied first, so fields met between
  // items are not stored in a finished one.
  void dispatchItem() {
    if (!item) return;
    std::shared_ptr<CVNFeedItem> done = std::exchange(item, nullptr);
    // Summary and content stand in for each other, as do the two dates below; if both of a pair
    // are missing, both stay missing.
    if (done->summary().empty()) done->setSummary(done->content());
    if (done->content().empty()) done->setContent(done->summary());
    if (!done->date()) done->setDate(done->updated());
    if (!done->updated()) done->setUpdated(done->date());
    // Computed after the dates have filled each other in, so an item with only an updated date has
    // that time in both places. A missing date counts as 0.
    const double date = done->date() ? secondsSinceReferenceDate(*done->date()) : 0.0;
    const double updated = done->updated() ? secondsSinceReferenceDate(*done->updated()) : 0.0;
    char times[96];
    // An item titled "News" without dates gets "News - 0.000000 -0.000000". Changing this format
    // changes the hash string of the same article.
    std::snprintf(times, sizeof times, " - %f -%f", date, updated);
    done->setHashString(done->title() + times);
    listener.documentDidParseItem(std::move(done));
  }

  // Before the root is known the table is empty and no path matches. The spans point at constants,
  // so they stay valid.
  std::span<const PathField> fieldTable() const {
    switch (feedType) {
      case FeedType::RSS: return kRSSFields;
      case FeedType::RSS1: return kRSS1Fields;
      case FeedType::Atom: return kAtomFields;
      case FeedType::Unknown: break;
    }
    return {};
  }

  bool isInfoPath() const {
    return currentPath == "/rss/channel" || currentPath == "/rdf:RDF/channel" || currentPath == "/feed";
  }
  bool isItemPath() const {
    return currentPath == "/rss/channel/item" || currentPath == "/rdf:RDF/item" || currentPath == "/feed/entry";
  }

  void startElement(const char* rawName, const char** attributes) {
    if (ending) return;
    // The flag is polled at start tags only, so a stop takes effect at the next element, not in
    // the middle of a long text.
    if (stopRequested.load(std::memory_order_relaxed)) return end(FeedDocumentOutcome::Kind::Stopped);
    // Checked before the element is added: 256 open elements are accepted and the 257th is
    // refused.
    if (pathStarts.size() >= kMaximumFeedDepth) {
      return end(FeedDocumentOutcome::Kind::Failed, "Feed not a valid XML document");
    }
    const Name name = splitName(rawName);
    // The length is taken before the slash is appended, as popPath() needs it.
    pathStarts.push_back(currentPath.size());
    currentPath += '/';
    currentPath += name.qualified;
    currentAttributes.clear();
    // expat passes names and values in turn, ended by a null pointer.
    for (const char** attribute = attributes; *attribute; attribute += 2) {
      currentAttributes.emplace_back(splitName(attribute[0]).qualified, attribute[1]);
    }

    // Inside copied XHTML a tag becomes text under its local name, so a prefixed "x:p" is written
    // as "p". Returning here keeps the buffer from being cleared and the tag from being taken for
    // a feed element.
    if (xhtmlDepth) {
      currentText += '<';
      currentText += name.local;
      for (const auto& [key, value] : currentAttributes) {
        currentText += ' ';
        currentText += key;
        currentText += "=\"";
        // expat has already decoded the value, so quotes and ampersands must be encoded again to
        // stay inside the attribute.
        currentText += stringByEncodingHTMLEntities(value);
        currentText += '"';
      }
      currentText += isEmptyElement(name.local) ? " />" : ">";
      return;
    }
    // Drops the blanks and text before this tag, so a field's text starts at its own element.
    currentText.clear();

    // Only the root element gets here with an unknown type, since another name ends the reading.
    // The prefix counts: RSS 1.0 must write its root as "rdf:RDF".
    if (feedType == FeedType::Unknown) {
      if (name.qualified == "rss") {
        feedType = FeedType::RSS;
      } else if (name.qualified == "rdf:RDF") {
        feedType = FeedType::RSS1;
      } else if (name.qualified == "feed") {
        feedType = FeedType::Atom;
      } else {
        return end(FeedDocumentOutcome::Kind::Failed, "XML document is not a valid web feed document.");
      }
    }
    if (parseType != FeedParseType::ItemsOnly && isInfoPath()) return;
    if (isItemPath()) {
      // The first item marks the end of the info: it is handed over now, and an information-only
      // reading ends without creating the item.
      if (!hasEncounteredItems) {
        hasEncounteredItems = true;
        if (parseType != FeedParseType::ItemsOnly) {
          dispatchInfo();
          if (parseType == FeedParseType::InfoOnly) {
            log("CVNFeedParser: Parse type is ParseTypeInfoOnly so finishing here");
            return end(FeedDocumentOutcome::Kind::EndedEarly);
          }
        } else {
          log("CVNFeedParser: Parse type is ParseTypeItemsOnly so ignoring feed info");
        }
      }
      item = std::make_shared<CVNFeedItem>();
      return;
    }
    // For an Atom content element directly in an entry the depth is 3. Its children, at depth 4
    // and more, are copied as markup until its own end tag resets the depth.
    if (feedType == FeedType::Atom && attribute("type") == "xhtml") xhtmlDepth = pathStarts.size();
  }

  void endElement(const char* rawName) {
    if (ending) return;
    const Name name = splitName(rawName);
    if (xhtmlDepth) {
      // The closing element is still counted here, so a greater depth means a descendant of the
      // XHTML element. Its end tag is copied and no table lookup follows.
      if (pathStarts.size() > xhtmlDepth) {
        if (!isEmptyElement(name.local)) {
          currentText += "</";
          currentText += name.local;
          currentText += '>';
        }
        return popPath();
      }
      // The XHTML element itself ends: the markup gathered so far is now its text and is stored
      // like other text.
      xhtmlDepth = 0;
    }

    bool processed = false;
    for (const PathField& entry : fieldTable()) {
      if (entry.path != currentPath) continue;
      // With items only, the info object is left untouched.
      if (isInfoField(entry.field) && parseType == FeedParseType::ItemsOnly) break;
      processed = true;
      if (isAttributeField(entry.field)) {
        // Attribute fields carry no text, and store() must be called even though the element is
        // usually empty.
        store(entry.field, {});
      } else if (std::string text = stringByRemovingNewLinesAndWhitespace(currentText); !text.empty()) {
        store(entry.field, std::move(text));
      }
      break;
    }
    // The path may only be shortened after the lookup above, which compares it whole.
    popPath();
    if (processed) return;
    const bool isRSS = feedType == FeedType::RSS || feedType == FeedType::RSS1;
    if ((isRSS && name.qualified == "item") || (feedType == FeedType::Atom && name.qualified == "entry")) {
      dispatchItem();
    } else if ((feedType == FeedType::RSS && name.qualified == "rss") ||
               (feedType == FeedType::RSS1 && name.qualified == "rdf:RDF") ||
               (feedType == FeedType::Atom && name.qualified == "feed")) {
      // Serves feeds without items; otherwise the info went out at the first item and this does
      // nothing.
      if (parseType != FeedParseType::ItemsOnly) dispatchInfo();
    }
  }

  // expat may split one run of text over several calls, so the text is appended, never assigned.
  void characters(const char* text, int length) {
    if (ending) return;
    // Entities arrive decoded: in copied XHTML an "&amp;" comes as "&" and must be encoded again,
    // or the markup would change its meaning. Outside XHTML the decoded text is what gets stored.
    if (xhtmlDepth && !inCDATA) {
      currentText += stringByEncodingHTMLEntities(std::string_view(text, static_cast<std::size_t>(length)));
    } else {
      currentText.append(text, static_cast<std::size_t>(length));
    }
  }

  // Puts one value into the info or the current item; a repeated element overwrites the earlier
  // value. Without a target, after the info's handover or outside an item, the value is dropped.
  void store(Field field, std::string text) {
    if (isInfoField(field)) {
      if (!info) return;
      switch (field) {
        case Field::InfoTitle: return info->setTitle(std::move(text));
        case Field::InfoSummary: return info->setSummary(std::move(text));
        case Field::InfoLink: return info->setLink(std::move(text));
        case Field::InfoAtomLink:
          // An Atom feed may carry several links, to itself for example; only the one marked
          // "alternate" becomes the feed's link.
          if (attribute("rel") == "alternate") info->setLink(std::string(attribute("href")));
          return;
        default: return;
      }
    }
    if (!item) return;
    switch (field) {
      case Field::ItemTitle: return item->setTitle(std::move(text));
      case Field::ItemLink: return item->setLink(std::move(text));
      case Field::ItemAuthor: return item->setAuthor(std::move(text));
      case Field::ItemIdentifier: return item->setIdentifier(std::move(text));
      case Field::ItemSummary: return item->setSummary(std::move(text));
      case Field::ItemContent: return item->setContent(std::move(text));
      case Field::ItemRFC822Date:
        // The element decides which date format is tried: pubDate passes the RFC 822 hint, while
        // dc:date and Atom's dates pass RFC 3339.
        return item->setDate(dateFromInternetDateTimeString(text, DateFormatHint::RFC822));
      case Field::ItemRFC3339Date:
        return item->setDate(dateFromInternetDateTimeString(text, DateFormatHint::RFC3339));
      case Field::ItemRFC3339Updated:
        return item->setUpdated(dateFromInternetDateTimeString(text, DateFormatHint::RFC3339));
      case Field::ItemEnclosure: return addEnclosure();
      case Field::ItemAtomLink:
        if (attribute("rel") == "alternate") {
          item->setLink(std::string(attribute("href")));
        } else if (attribute("rel") == "enclosure") {
          addEnclosure();
        }
        return;
      default: return;
    }
  }

  // Builds an enclosure from the current attributes, whose names depend on the feed type. Called
  // from store() only, after it has checked that there is an item.
  void addEnclosure() {
    const char* urlKey = "url";
    const char* typeKey = "type";
    const char* lengthKey = "length";
    if (feedType == FeedType::RSS1) {
      urlKey = "rdf:resource", typeKey = "enc:type", lengthKey = "enc:length";
    } else if (feedType == FeedType::Atom) {
      if (attribute("rel") != "enclosure") return;
      urlKey = "href";
    }
    const std::string_view url = attribute(urlKey);
    // An enclosure without an address is dropped, while a missing length is recorded as 0 and a
    // missing type is left out.
    if (url.empty()) return;
    platform::Dictionary enclosure{{"url", platform::Value(url)},
                                   {"length", platform::Value(lengthValue(std::string(attribute(lengthKey))))}};
    if (hasAttribute(typeKey)) enclosure.emplace("type", platform::Value(attribute(typeKey)));
    item->addEnclosure(std::move(enclosure));
  }

  // Recovers the State that read() registered as expat's user data.
  static State& from(void* userData) { return *static_cast<State*>(userData); }

  static void log(const char* message) {
    foundation::CVNLogController::sharedLogController()->logMessage(message, 3, false);
  }
};

FeedDocumentReader::FeedDocumentReader(FeedParseType parseType, std::shared_ptr<CVNFeedInfo> info,
                                       FeedDocumentListener& listener, const std::atomic<bool>& stopRequested)
    : state_(std::make_unique<State>(parseType, std::move(info), listener, stopRequested)) {}

// Defined here because State is incomplete in the header and unique_ptr needs the whole type to
// delete it.
FeedDocumentReader::~FeedDocumentReader() = default;

// The feed type, path and outcome stay in State after the call, so a second document needs a new
// reader.
FeedDocumentOutcome FeedDocumentReader::read(std::string_view utf8) {
  State& state = *state_;
  // The smart pointer frees the parser on each return below.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
  if (!parser) return {FeedDocumentOutcome::Kind::Failed, "Feed not a valid XML document"};
  state.parser = parser.get();
  // Without this expat leaves out the prefix, and paths such as "/rss/channel/item/dc:date" could
  // not be built.
  XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
  XML_SetUserData(parser.get(), &state);
  // No DTD is read from outside the document, and a document that declares
  // entities is refused before any could expand.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // A further bound on expansion: past 1 MiB (1 << 20 bytes) processed, expat gives up when the
  // total exceeds 100 times the document's own bytes.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 100.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1u << 20);
  XML_SetEntityDeclHandler(parser.get(), [](void* userData, const XML_Char*, int, const XML_Char*, int,
                                            const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    State::from(userData).end(FeedDocumentOutcome::Kind::Failed, "Feed not a valid XML document");
  });
  XML_SetElementHandler(
      parser.get(),
      [](void* userData, const XML_Char* name, const XML_Char** attributes) {
        State::from(userData).startElement(name, attributes);
      },
      [](void* userData, const XML_Char* name) { State::from(userData).endElement(name); });
  XML_SetCharacterDataHandler(parser.get(), [](void* userData, const XML_Char* text, int length) {
    State::from(userData).characters(text, length);
  });
  XML_SetCdataSectionHandler(
      parser.get(), [](void* userData) { State::from(userData).inCDATA = true; },
      [](void* userData) { State::from(userData).inCDATA = false; });

  // expat takes lengths as int: the text goes in pieces well below that bound.
  constexpr std::size_t kPiece = 64u << 20;
  XML_Status status = XML_STATUS_OK;
  // The test for 0 lets an empty text reach expat once, which then reports the missing root
  // element. A text of 100 MiB goes in as 64 MiB and then a final piece of 36 MiB.
  for (std::size_t at = 0; status == XML_STATUS_OK && (at < utf8.size() || at == 0);) {
    const std::size_t length = std::min(kPiece, utf8.size() - at);
    const bool isFinal = at + length == utf8.size();
    status = XML_Parse(parser.get(), utf8.data() + at, static_cast<int>(length), isFinal ? XML_TRUE : XML_FALSE);
    at += length;
    if (isFinal) break;
  }
  // The parser is freed on return, so State must not keep the pointer.
  state.parser = nullptr;
  // Must come before the status check: stopping the parser also yields an error status, and an
  // early end or a stop would be reported as a parse failure.
  if (state.ending) return *state.ending;
  if (status != XML_STATUS_OK) {
    char where[64];
    std::snprintf(where, sizeof where, " at line %lu, column %lu",
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser.get())));
    return {FeedDocumentOutcome::Kind::Failed, std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + where};
  }
  return {FeedDocumentOutcome::Kind::Finished, {}};
}

}  // namespace graphics::projects
