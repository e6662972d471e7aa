/*
 * Writes attributed strings as RTF and reads them back. The writer goes through the runs once,
 * collecting fonts and colours into tables while it builds the body, then puts the finished tables
 * in front. The reader makes a single pass with a stack of group states: controlWord parses a
 * word, apply acts on it, and character sends plain characters to the text, a font name or a
 * table. Style and destination return to their old values at a closing brace, while the font and
 * colour tables are shared by the whole document. Gathered text must be flushed before either
 * table changes, as a run's indexes are looked up only at that moment.
 */
#include "graphics/items/text/layout/CVNRTFText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include <unicode/utf16.h>

#include "graphics/items/text/layout/CVNTextFont.h"
#include "graphics/items/text/layout/CVNTextLineLayout.h"

namespace graphics::items {
namespace {

struct RGB {
  int red = 0, green = 0, blue = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// Rounds to the nearest byte, so 0.5 gives 128. A colour read back as 128/255 gives 128 again.
// Alpha is not kept.
RGB rgbOf(const foundation::Color& color) {
  double rgba[4];
  colorComponents(color, rgba);
  auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  return {channel(rgba[0]), channel(rgba[1]), channel(rgba[2])};
}

// Returns the place of an equal entry or appends a new one, so runs that share a font or colour
// share its number.
template <typename T>
std::size_t indexOf(std::vector<T>& table, const T& value) {
  auto found = std::find(table.begin(), table.end(), value);
  if (found != table.end()) return static_cast<std::size_t>(found - table.begin());
  table.push_back(value);
  return table.size() - 1;
}

// In the font table ";" ends a name, so a name's own is written as \u59.
enum class Escaping { Text, FontName };

void appendEscaped(std::string& out, const icu::UnicodeString& text, Escaping escaping = Escaping::Text) {
  for (std::int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    if (c == u';' && escaping == Escaping::FontName) {
      out += "\\u59?";
    } else if (c == u'\n') {
      // The line feed ends the control word: with "abc" right behind it the reader would see the
      // word "parabc". The reader then skips the raw line feed.
      out += "\\par\n";
    } else if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Each UTF-16 unit as a signed 16-bit number, with "?" for readers without Unicode.
      out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
    }
  }
}

// Reading.

// Font sizes as the HTML reader takes them (1 to 1000 points).
constexpr long kMinHalfPoints = 2;
constexpr long kMaxHalfPoints = 2000;

// Holds table indexes, not resolved fonts and colours, so two styles compare cheaply. The defaults
// apply at the start of the document and, except for the font, after \plain.
struct Style {
  int font = 0;
  // 24 half points are 12 points.
  double halfPoints = 24;
  int color = 0;
  double strokeWidth = 0;
  int strokeColor = 0;
  bool bold = false;
  bool italic = false;
  friend bool operator==(const Style&, const Style&) = default;
};

// What an opening brace saves and its closing brace restores.
struct GroupState {
  Style style;
  enum class Destination { Text, FontTable, ColorTable, Skip } destination = Destination::Text;
};

// Good for one read(): position, tables and gathered text are not reset. It keeps a view, so the
// caller's bytes must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view rtf) : rtf_(rtf) {}

  std::optional<CVNAttributedString> read() {
    // Only looks at the start without moving at_. The loop then meets the brace and \rtf again,
    // and apply has no branch for that word.
    if (rtf_.substr(0, 5) != "{\\rtf") return std::nullopt;
    std::vector<GroupState> stack;
    GroupState state;
    while (at_ < rtf_.size()) {
      const char c = rtf_[at_++];
      if (c == '{') {
        // `state` itself is left alone, so the inner group starts with the outer one's style and
        // destination.
        stack.push_back(state);
        if (stack.size() > kMaxRTFDepth) return std::nullopt;
      } else if (c == '}') {
        // The last name of a font table may lack its ";". This has to happen before the outer
        // state is restored.
        if (state.destination == GroupState::Destination::FontTable) finishFontEntry();
        // A closing brace without a partner ends the reading, and the text gathered up to there is
        // kept.
        if (stack.empty()) break;
        state = stack.back();
        stack.pop_back();
      } else if (c == '\\') {
        controlWord(state);
      } else if (c == '\r' || c == '\n') {
        // Raw line breaks are only layout of the source; breaks in the text come from \par and
        // \line.
        continue;
      } else {
        character(state, static_cast<unsigned char>(c));
      }
    }
    // The last run has no later change of style to flush it. Input cut off before its closing
    // braces also returns what was read.
    flushText();
    return result_;
  }

 private:
  // Called with at_ just past the backslash. A backslash that ends the input is dropped.
  void controlWord(GroupState& state) {
    if (at_ >= rtf_.size()) return;
    const char first = rtf_[at_];
    if (first == '\\' || first == '{' || first == '}') {
      ++at_;
      character(state, static_cast<unsigned char>(first));
      return;
    }
    if (first == '\'') {
      const std::string hex(rtf_.substr(at_ + 1, 2));
      // This can put at_ past the end when the input is cut short; each later read tests at_
      // against the size first.
      at_ += 3;
      character(state, static_cast<unsigned char>(std::strtol(hex.c_str(), nullptr, 16)));
      return;
    }
    if (first == '*') {
      ++at_;
      // Holds until the group closes, when the outer destination comes back, so groups nested
      // inside are skipped as well.
      state.destination = GroupState::Destination::Skip;
      return;
    }
    std::string word;
    while (at_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[at_]))) word += rtf_[at_++];
    std::string digits;
    if (at_ < rtf_.size() && (rtf_[at_] == '-' || std::isdigit(static_cast<unsigned char>(rtf_[at_])))) {
      digits += rtf_[at_++];
      while (at_ < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[at_])) && digits.size() < 10) digits += rtf_[at_++];
    }
    // One space after a control word belongs to it; a second one is text.
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;
    // A lone "-" counts as no number.
    const bool hasNumber = !digits.empty() && digits != "-";
    const long number = hasNumber ? std::strtol(digits.c_str(), nullptr, 10) : 0;
    apply(state, word, hasNumber, number);
  }

  void apply(GroupState& state, const std::string& word, bool hasNumber, long number) {
    using D = GroupState::Destination;
    Style& style = state.style;
    // Colour components past a byte would not come back the same once written.
    const int component = static_cast<int>(std::clamp(number, 0L, 255L));
    // The destination decides what some words mean: \f2 names the entry being filled inside the
    // font table and selects a font elsewhere. \b or \b1 switches bold on and \b0 off; \i works
    // alike. A size without a number or out of range leaves the old one. A word with no branch
    // changes nothing.
    if (word == "fonttbl") state.destination = D::FontTable;
    else if (word == "colortbl") state.destination = D::ColorTable;
    else if (word == "stylesheet" || word == "info" || word == "pict" || word == "header" || word == "footer")
      state.destination = D::Skip;
    else if (word == "f" && state.destination == D::FontTable) fontIndex_ = static_cast<int>(number);
    else if (word == "f") style.font = static_cast<int>(number);
    else if (word == "fs" && hasNumber && number >= kMinHalfPoints && number <= kMaxHalfPoints)
      style.halfPoints = static_cast<double>(number);
    else if (word == "cf") style.color = static_cast<int>(number);
    else if (word == "strokewidth") style.strokeWidth = static_cast<double>(number);
    else if (word == "strokec") style.strokeColor = static_cast<int>(number);
    else if (word == "b") style.bold = !hasNumber || number != 0;
    else if (word == "i") style.italic = !hasNumber || number != 0;
    else if (word == "plain") style = Style{.font = style.font};
    else if (word == "red" && state.destination == D::ColorTable) pendingColor_.red = component;
    else if (word == "green" && state.destination == D::ColorTable) pendingColor_.green = component;
    else if (word == "blue" && state.destination == D::ColorTable) pendingColor_.blue = component;
    else if ((word == "par" || word == "line") && state.destination == D::Text) appendUnit(style, u'\n');
    else if (word == "tab" && state.destination == D::Text) appendUnit(style, u'\t');
    else if (word == "u" && hasNumber) {
      // Undoes the signed form: -10179 becomes 0xD83D. The halves of a surrogate pair arrive as
      // two words and meet again in the gathered text.
      const auto unit = static_cast<char16_t>(static_cast<std::int16_t>(number));
      if (state.destination == D::Text) appendUnit(style, unit);
      if (state.destination == D::FontTable) appendToFontName(unit);
      // The fallback character that follows.
      if (at_ < rtf_.size() && rtf_[at_] != '\\' && rtf_[at_] != '{' && rtf_[at_] != '}') ++at_;
    }
  }

  void character(GroupState& state, unsigned char c) {
    using D = GroupState::Destination;
    if (state.destination == D::Text) {
      appendUnit(state.style, static_cast<char16_t>(c));  // bytes as Latin-1
    } else if (state.destination == D::FontTable) {
      if (c == ';') {
        finishFontEntry();
      } else {
        appendToFontName(static_cast<char16_t>(c));
      }
    } else if (state.destination == D::ColorTable && c == ';') {
      flushText();  // the text so far keeps the colours it was read with
      // The first ";" of "\colortbl;" pushes an untouched entry, which makes the real colours
      // start at index 1.
      colors_.push_back(pendingColor_);
      // Cleared so that a component the next entry leaves out is 0.
      pendingColor_ = {};
    }
  }

  void appendToFontName(char16_t unit) {
    if (unit < 0x20) return;  // no font's name holds control characters
    if (fontName_.length() < kMaxRTFFontNameLength) fontName_.append(unit);
  }

  // Runs at each ";" and again at a closing brace. The name is emptied at the end, so the second
  // call finds nothing and leaves the table alone.
  void finishFontEntry() {
    std::string name;
    fontName_.toUTF8String(name);
    // A name of spaces alone is erased whole, as npos removes everything.
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty()) {
      flushText();  // the text so far keeps the fonts it was read with
      fonts_[fontIndex_] = name;
    }
    fontName_.remove();
  }

  // With the auto entry and one colour the size is 2 and only index 1 is valid. The size is cast
  // to int before 1 is taken off, so an empty table gives -1 and does not wrap round.
  foundation::Color color(int index, const foundation::Color& fallback) const {
    // Index 0 is the table's empty "auto" entry.
    if (index <= 0 || index > static_cast<int>(colors_.size()) - 1) return fallback;
    const RGB& rgb = colors_[static_cast<std::size_t>(index)];
    return foundation::Color::calibratedRGB(rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1);
  }

  CVNTextAttributes attributesOf(const Style& style) const {
    CVNTextAttributes attributes;
    auto font = fonts_.find(style.font);
    // A font number that is not in the table when the run is flushed gets this name.
    attributes.fontName = font != fonts_.end() ? font->second : "Helvetica";
    const CVNFontName split = splitFontName(attributes.fontName);
    // The name with its style is what is written back: it stays within what is read.
    std::int32_t room = kMaxRTFFontNameLength - icu::UnicodeString::fromUTF8(attributes.fontName).length();
    // Adds a style word whole or not at all. A name of 252 units leaves room for 4, so " Bold"
    // with its 5 is left out. The words are ASCII, so their byte count equals their UTF-16 units.
    const auto addStyle = [&](std::string_view word) {
      if (room < static_cast<std::int32_t>(word.size())) return;
      attributes.fontName += word;
      room -= static_cast<std::int32_t>(word.size());
    };
    // The writer emits no \b or \i: the style travels in the font name. Testing the name first
    // keeps the word from being added again on each load.
    if (style.bold && split.weight < PANGO_WEIGHT_BOLD) addStyle(" Bold");
    if (style.italic && split.style == PANGO_STYLE_NORMAL) addStyle(" Italic");
    attributes.fontSize = style.halfPoints / 2;
    attributes.fillColor = color(style.color, foundation::Color::calibratedRGB(0, 0, 0, 1));
    attributes.strokeColor = color(style.strokeColor, foundation::Color::calibratedRGB(0, 0, 0, 1));
    attributes.strokeWidth = style.strokeWidth;
    return attributes;
  }

  // Text gathers while its style stays, and becomes a run when the style or
  // the tables change: attributes are worked out once a run, not once a character.
  void appendUnit(const Style& style, char16_t unit) {
    // The old text must become a run before textStyle_ changes, or it would take on the new style.
    if (!(style == textStyle_)) {
      flushText();
      textStyle_ = style;
    }
    text_.append(unit);
  }

  void flushText() {
    if (text_.isEmpty()) return;
    result_.append(CVNAttributedString(text_, attributesOf(textStyle_)));
    text_.remove();
  }

  std::string_view rtf_;
  std::size_t at_ = 0;
  // A map, because a document may number its fonts with gaps. An index given twice keeps the last
  // name.
  std::map<int, std::string> fonts_;
  int fontIndex_ = 0;
  icu::UnicodeString fontName_;
  std::vector<RGB> colors_;  // entry 0 is the "auto" one before the first ";"
  RGB pendingColor_;
  icu::UnicodeString text_;  // read in textStyle_, not yet in result_
  Style textStyle_;
  CVNAttributedString result_;
};

}  // namespace

// Each run writes all of its settings, so none depends on the run before it and no groups are
// needed.
std::string RTFFromAttributedString(const CVNAttributedString& string) {
  std::vector<std::string> fonts;
  std::vector<RGB> colors;
  std::string body;
  for (const CVNAttributedString::Run& run : string.runs()) {
    const CVNTextAttributes& a = run.attributes;
    body += "\\f" + std::to_string(indexOf(fonts, a.fontName));
    // Rounds to half points: 12.5 is written as 25, while 12.3 also becomes 25 and reads back as
    // 12.5.
    body += "\\fs" + std::to_string(std::lround(a.fontSize * 2));
    // One is added because index 0 is the auto entry, which is not in `colors`.
    body += "\\cf" + std::to_string(indexOf(colors, rgbOf(a.fillColor)) + 1);
    body += "\\strokewidth" + std::to_string(std::lround(a.strokeWidth));
    // The closing space ends the control word. Without it a text starting with "23" would be read
    // as part of the colour number.
    body += "\\strokec" + std::to_string(indexOf(colors, rgbOf(a.strokeColor)) + 1) + " ";
    appendEscaped(body, string.string().tempSubString(run.range.location, run.range.length));
  }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\n{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    // The space after \fnil is eaten as the word's end, so it does not become part of the name.
    out += "\\f" + std::to_string(i) + "\\fnil ";
    appendEscaped(out, icu::UnicodeString::fromUTF8(fonts[i]), Escaping::FontName);
    out += ";";
  }
  // The ";" right after the word is the auto entry that shifts the colours by one.
  out += "}\n{\\colortbl;";
  for (const RGB& c : colors) {
    out += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" + std::to_string(c.blue) + ";";
  }
  out += "}\n\\pard\\ql " + body + "}";
  return out;
}

std::optional<CVNAttributedString> attributedStringFromRTF(std::string_view rtf) {
  if (rtf.size() > kMaxRTFBytes) return std::nullopt;
  return Reader(rtf).read();
}

}  // namespace graphics::items
