// The web feed source in project files ("webFeedTicker" children) and in REST
// ("feedURL").

#include <cctype>
#include <cstdlib>

#include "graphics/projects/sources/CVNCGWebFeedSource.h"
#include "graphics/projects/sources/FeedURL.h"

namespace graphics::projects {
namespace {

// Serves as element name in project files and as key in REST, so changing it changes both formats.
constexpr const char* kFeedURLKey = "feedURL";

// Gives the offset of the first non-blank character, or the text's size when there is none. The
// cast matters because std::isspace() is undefined for negative character values.
std::size_t skipBlanks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// A text read as a boolean: "Y", "y", "T", "t" or a non-zero digit after
// blanks, a sign and zeros.
bool booleanReading(std::string_view text) {
  // " +01" passes the blank, the sign and the zero and is true by its "1"; "00" runs out and is
  // false. Only the first remaining character counts, so "yes" is true and "false" is not.
  std::size_t at = skipBlanks(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at >= text.size()) return false;
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The leading integer of a text (after blanks), 0 when there is none.
long long integerReading(std::string_view text) {
  // strtoll() needs a terminated string, which a string_view does not promise, hence the copy. "15
  // min" gives 15; a number out of range gives the nearest long long limit.
  return std::strtoll(std::string(text.substr(skipBlanks(text))).c_str(), nullptr, 10);
}

// booleanReading() reads both words back correctly by their first letter.
const char* booleanText(bool value) { return value ? "true" : "false"; }

void appendChild(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

}  // namespace

std::shared_ptr<CVNCGWebFeedSource> CVNCGWebFeedSource::initWithXMLElement(const pugi::xml_node& element,
                                                                           std::optional<platform::Error>*) {
  // Starts from the defaults and overrides them through the ordinary setters, so their limits
  // apply here too. No delegate is set yet, so their reset requests reach nobody.
  std::shared_ptr<CVNCGWebFeedSource> source = create();
  if (pugi::xml_node child = element.child(kFeedURLKey)) {
    const std::string url = child.text().get();
    // A value of another scheme is kept as written; it is never downloaded.
    if (formsURL(url)) source->setUrl(url);
  }
  if (pugi::xml_node child = element.child("refreshInterval")) {
    const long long minutes = integerReading(child.text().get());
    // Tested while signed, so "-5" becomes 1 and not a huge unsigned number.
    source->setRefreshInterval(minutes < 1 ? 1ul : static_cast<unsigned long>(minutes));
  }
  if (pugi::xml_node child = element.child("showTitle")) source->setShowTitle(booleanReading(child.text().get()));
  if (pugi::xml_node child = element.child("showDescription")) {
    source->setShowDescription(booleanReading(child.text().get()));
  }
  if (pugi::xml_node child = element.child("showContent")) source->setShowContent(booleanReading(child.text().get()));
  if (pugi::xml_node child = element.child("sortBy")) source->setSortType(sortTypeFromString(child.text().get()));
  if (pugi::xml_node child = element.child("ascending")) source->setIsAscending(booleanReading(child.text().get()));
  return source;
}

pugi::xml_node CVNCGWebFeedSource::XMLElement(pugi::xml_node parent) const {
  // One lock over all fields gives a consistent snapshot; they are read directly because the
  // getters take the same lock. The child names must match those initWithXMLElement() looks up.
  std::lock_guard guard(mutex_);
  pugi::xml_node element = parent.append_child("webFeedTicker");
  appendChild(element, kFeedURLKey, url_.value_or(""));
  appendChild(element, "refreshInterval", std::to_string(refreshInterval_));
  appendChild(element, "showTitle", booleanText(showTitle_));
  appendChild(element, "showDescription", booleanText(showDescription_));
  appendChild(element, "showContent", booleanText(showContent_));
  appendChild(element, "sortBy", stringFromSortType(sortType_));
  appendChild(element, "ascending", booleanText(isAscending_));
  return element;
}

std::optional<platform::Dictionary> CVNCGWebFeedSource::dictionaryRepresentation() const {
  return platform::Dictionary{{kFeedURLKey, platform::Value(url().value_or(""))}};
}

void CVNCGWebFeedSource::removeAppliableValuesFromRESTDictionary(platform::Dictionary& dictionary,
                                                                 std::string& errorString) const {
  const auto found = dictionary.find(kFeedURLKey);
  if (found == dictionary.end()) return;
  // Moved out first because erasing destroys the entry. The key is removed even when its value is
  // refused; errorString is written only in that case.
  const platform::Value value = std::move(found->second);
  dictionary.erase(found);
  if (!value.isString()) {
    errorString = "Wrong type for 'feedURL' property. Expected type 'string'";
  } else if (formsURL(*value.string()) && !isDownloadableFeedURL(rewritingFeedScheme(*value.string()))) {
    // Remote requests must not point the system at local files.
    errorString = "URL scheme not allowed for WebFeed 'feedURL' property";
  }
}

void CVNCGWebFeedSource::applyValuesFromRESTDictionary(const platform::Dictionary& dictionary) {
  const auto found = dictionary.find(kFeedURLKey);
  if (found == dictionary.end() || !found->second.isString()) return;
  const std::string& text = *found->second.string();
  // The scheme is checked on the rewritten form, but the text is stored as given. Sending the
  // current URL again starts no new download.
  if (!formsURL(text) || !isDownloadableFeedURL(rewritingFeedScheme(text)) || url() == text) return;
  // setUrl() has to come first, as it installs the parser that parse() starts. Parsing at once
  // avoids waiting for the next timer event.
  setUrl(text);
  parse();
}

}  // namespace graphics::projects
