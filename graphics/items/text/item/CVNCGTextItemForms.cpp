// CVNCGTextItem: its project-file element and its REST keys.
#include <cmath>
#include <cstdio>

#include <pugixml.hpp>

#include "foundation/geometry/ColorAdditions.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/text/XMLValidation.h"
#include "graphics/items/base/ItemFormText.h"
#include "graphics/items/base/LenientText.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/items/text/layout/CVNHTMLText.h"
#include "graphics/items/text/layout/CVNRTFText.h"

namespace graphics::items {
namespace {

// The longest long long, with its sign, takes 20 characters, so 32 bytes leave room for it and the
// closing NUL.
std::string integerText(long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", value);
  return buffer;
}

// A project file's text is held to what REST accepts: every character is
// laid out and drawn. Cut where a character starts, and said in the log.
std::string textWithinLimit(std::string text) {
  // Past this check text[kMaxRESTTextBytes] exists, so the loop can look at the first byte left
  // out. While that byte is a UTF-8 continuation byte (10xxxxxx), the cut moves back. A three-byte
  // character that starts one byte before the limit is therefore dropped whole and the result is
  // limit - 1 bytes long.
  if (text.size() <= kMaxRESTTextBytes) return text;
  const std::size_t read = text.size();
  std::size_t end = kMaxRESTTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      1, false, "GRV: CGItem: Text of " + std::to_string(read) + " bytes cut to " + std::to_string(end));
  return text;
}

// Rich text carries its control words besides the characters; a larger
// source is not read and the plain text stands in for it.
constexpr std::size_t kMaxRichTextSourceBytes = 4 * kMaxRESTTextBytes;

}  // namespace

// Writes the base item's children first, then the text ones under the names initWithXMLElement
// looks up. A name changed on one side must be changed on the other, or the value is lost on
// loading.
void CVNCGTextItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGItem::writeXMLChildren(element);
  // The font name and both colours come from this one copy, so they belong to the same state of
  // the item.
  const CVNTextAttributes attributes = textAttributes();
  appendText(element, "fontName", attributes.fontName);
  appendText(element, "fontSize", integerText(static_cast<long long>(fontSize())));
  foundation::XMLElementWithName(attributes.fillColor, element, "fillColor");
  foundation::XMLElementWithName(attributes.strokeColor, element, "strokeColor");
  // This is the item's own width, not the one in the attributes, which hold it negated.
  appendText(element, "strokeWidth", integerText(strokeWidth()));
  appendText(element, "hTextAlign", CVNCGTextItemUtil::stringFromHorizontalAlignment(hAlign()));
  appendText(element, "vTextAlign", CVNCGTextItemUtil::stringFromVerticalAlignment(static_cast<std::uint32_t>(vAlign())));
  // xml:space tells XML readers that blanks and line breaks in here are content, not indentation.
  pugi::xml_node text = element.append_child("text");
  text.append_attribute("xml:space").set_value("preserve");
  // The this-> is needed because the local node hides the method text(). The cleaned string is a
  // temporary that lives until the end of the statement, long enough for set to read it.
  text.text().set(foundation::validXMLString(this->text()).c_str());
  appendText(element, "shrink", shrink() ? "true" : "false");
  appendText(element, "autoresizeTextBox", autoresizeTextBox() ? "true" : "false");
  // Written for rich text alone. On loading, an element that can be read is what turns the flag on
  // again.
  if (richText()) appendText(element, "richText", RTFFromAttributedString(attributedString()));
}

// Loads in a fixed order: base item, plain fields under the lock, attributed string, line
// placement, and last the default copy. The attributed string is built from the fields when there
// is no usable RTF, so they have to be in place before it.
std::optional<platform::Error> CVNCGTextItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
  {
    std::lock_guard guard(itemPropertyLock());
    // Raised and lowered within one hold of the lock, so another thread that takes the lock does
    // not find it set.
    ignoreAttributesChanges_ = true;
    // An absent name keeps the present one, as do text, shrink, autoresizeTextBox and strokeWidth
    // when absent.
    if (pugi::xml_node name = element.child("fontName")) attributes_.fontName = name.text().get();
    // A missing size reads 0 (nothing is laid out); a huge one is clamped.
    const std::int32_t size = leadingInteger(element.child("fontSize").text().get());
    if (size > kMaxTextFontSize) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "GRV: CGItem: Text font size " + std::to_string(size) + " clamped to 1000");
    }
    // Clamped while still signed: -5 becomes 0 here, where a direct cast to the unsigned field
    // would give a huge number. The attributes get the same size on the next line so that the two
    // agree.
    fontSize_ = static_cast<std::uint64_t>(std::clamp<std::int32_t>(size, 0, static_cast<std::int32_t>(kMaxTextFontSize)));
    attributes_.fontSize = static_cast<double>(fontSize_);
    attributes_.fillColor = foundation::colorWithXMLElement(element.child("fillColor"));
    // No stroke colour in the file means a fully transparent one, not the present one.
    attributes_.strokeColor = element.child("strokeColor") ? foundation::colorWithXMLElement(element.child("strokeColor"))
                                                           : foundation::Color::calibratedRGB(0, 0, 0, 0);
    if (pugi::xml_node width = element.child("strokeWidth")) {
      strokeWidth_ = leadingInteger(width.text().get());
      // A width of 3 in the file is kept as 3 in the item and as -3 in the attributes.
      attributes_.strokeWidth = -static_cast<double>(strokeWidth_);
    }
    // Set in the field directly, so the text is not laid out until all the fields are read.
    if (pugi::xml_node text = element.child("text")) text_ = textWithinLimit(text.text().get());
    if (pugi::xml_node shrink = element.child("shrink")) shrink_ = leadingBool(shrink.text().get());
    if (pugi::xml_node resize = element.child("autoresizeTextBox")) autoresizeTextBox_ = leadingBool(resize.text().get());
    ignoreAttributesChanges_ = false;
  }
  {
    std::lock_guard guard(itemPropertyLock());
    if (pugi::xml_node h = element.child("hTextAlign")) {
      hAlign_ = static_cast<std::uint8_t>(CVNCGTextItemUtil::horizontalAlignmentFromString(h.text().get()));
    }
    if (pugi::xml_node v = element.child("vTextAlign")) {
      vAlign_ = static_cast<std::int32_t>(CVNCGTextItemUtil::verticalAlignmentFromString(v.text().get()));
    }
  }
  // Unreadable RTF falls back to the plain text with the item's attributes.
  std::optional<CVNAttributedString> rich;
  if (pugi::xml_node rtf = element.child("richText")) {
    // A view into the document's own buffer. The source is copied for the parser after its size
    // has been accepted.
    const std::string_view source = rtf.text().get();
    if (source.size() <= kMaxRichTextSourceBytes) {
      rich = attributedStringFromRTF(std::string(source));
    } else {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "GRV: CGItem: Rich text of " + std::to_string(source.size()) + " bytes not read");
    }
  }
  // The rich flag is set when the RTF was really read. An oversized or unreadable source ends in
  // the other branch, which builds the string from text_ and attributes_.
  if (rich) {
    setAttributedString(*rich);
    setRichText(true);
  } else {
    updateAttributedString();
  }
  placeAllLines();
  // Per-clip settings fall back to this when a clip gives no text of its own.
  std::lock_guard guard(itemPropertyLock());
  // Taken last, so that it holds the string as loaded and laid out.
  defaultAttributedString_ = attributedString_;
  return std::nullopt;
}

// Checks the text keys without changing the item. Each key found here is erased from the copy,
// valid or not, and the base class judges what is left. It is asked only if no text key failed.
// With several bad keys the last one checked gives the message: a bad text and a bad fontSize
// report the font size.
bool CVNCGTextItem::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                     std::string* outErrorString) const {
  platform::Dictionary remaining = values;
  std::string message;
  if (auto found = remaining.find("text"); found != remaining.end()) {
    if (!found->second.isString()) {
      message = "Wrong type for TextItem 'text' property. Expected type 'string'";
    } else if (found->second.string()->size() > kMaxRESTTextBytes) {
      message = "Wrong value for TextItem 'text' property";
    } else if (found->second.string()->find('\0') != std::string::npos) {
      // Every layer under the item ends a text at its first NUL.
      message = "Wrong value for TextItem 'text' property: it holds a NUL character";
    }
    remaining.erase(found);
  }
  if (auto found = remaining.find("fontSize"); found != remaining.end()) {
    // A value that is not a number is caught by the type test. isfinite is still needed, because
    // NaN compares false with both limits and would pass them.
    const double size = found->second.realOr(NAN);
    if (!found->second.isNumber()) {
      message = "Wrong type for TextItem 'font size' property. Expected type 'number'";
    } else if (!std::isfinite(size) || size < kMinTextFontSize || size > kMaxTextFontSize) {
      // A negative size used to wrap the unsigned field into an enormous font.
      message = "Wrong value for TextItem 'font size' property";
    }
    remaining.erase(found);
  }
  if (auto found = remaining.find("fontName"); found != remaining.end()) {
    if (!found->second.isString()) {
      // The family part of the name is what must exist; the rest of the name is not looked at
      // here.
      message = "Wrong type for TextItem 'font name' property. Expected type 'string'";
    } else if (!fontFamilyExists(splitFontName(*found->second.string()).family)) {
      message = "Failed to update TextItem's font name";
    }
    remaining.erase(found);
  }
  if (auto found = remaining.find("htmlText"); found != remaining.end()) {
    // Read here as it will be applied: HTML the item cannot take is refused, not dropped.
    const std::string* html = found->second.string();
    // Filled by the HTML reader and added to the message, so the caller learns why the HTML was
    // refused.
    std::string reason;
    if (!html) {
      message = "Wrong type for TextItem 'htmlText' property. Expected type 'string'";
    } else if (html->size() > kMaxRESTTextBytes) {
      message = "Wrong value for TextItem 'htmlText' property";
    } else if (!attributedStringFromHTML(*html, textAttributes(), &reason)) {
      message = "Wrong value for TextItem 'htmlText' property: " + reason;
    }
    remaining.erase(found);
  }
  if (message.empty()) return CVNCGItem::canApplyValuesFromRESTDictionary(remaining, outErrorString);
  if (outErrorString) *outErrorString = message;
  return false;
}

// Applies the keys in a fixed order, and skips a value of the wrong type or size instead of
// reporting it. Refusals with a message come from canApplyValuesFromRESTDictionary.
bool CVNCGTextItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  if (auto found = values.find("text"); found != values.end()) {
    if (const std::string* text = found->second.string(); text && text->size() <= kMaxRESTTextBytes) setText(*text);
  }
  if (auto found = values.find("fontSize"); found != values.end()) {
    const double size = found->second.realOr(NAN);
    if (std::isfinite(size) && size >= kMinTextFontSize && size <= kMaxTextFontSize) {
      // The fraction is cut off: 12.7 becomes 12.
      setFontSize(static_cast<std::uint64_t>(size));
    }
  }
  if (auto found = values.find("fontName"); found != values.end()) {
    if (const std::string* name = found->second.string()) setTextFontName(*name);
  }
  if (auto found = values.find("htmlText"); found != values.end()) {
    // Checked before: unreadable or too deeply nested HTML never gets here.
    const std::string* html = found->second.string();
    if (html && html->size() <= kMaxRESTTextBytes) {
      // Comes after the size and name, so the HTML is read with the attributes as this same
      // request left them. With both text and htmlText given, the HTML is stored last.
      if (auto string = attributedStringFromHTML(*html, textAttributes())) setAttributedString(*string);
    }
  }
  CVNCGItem::applyValuesFromRESTDictionary(values);
  return true;
}

// The base entries are made first, so this item's text replaces one the base may have put under
// the same key.
platform::Dictionary CVNCGTextItem::dictionaryRepresentation() const {
  platform::Dictionary dictionary = CVNCGItem::dictionaryRepresentation();
  dictionary["text"] = platform::Value(text());
  return dictionary;
}

platform::Dictionary CVNCGTextItem::JSONDictionary() const {
  platform::Dictionary dictionary = CVNCGItem::JSONDictionary();
  dictionary["text"] = platform::Value(text());
  return dictionary;
}

}  // namespace graphics::items
