// The XML property-list writer: writePropertyList, PropertyListXmlWriter
// (the same bytes a part at a time) and the layout pieces keyed archives
// assemble documents from.
//
// Speed matters here: a node answers playlists of thousands of clips with it.
// Room for a whole element is made at once and its bytes go in through a
// cursor, and text is checked eight bytes at a time, so most elements cost
// a few copies and no per-byte work.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/plist/Base64.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListDetail.h"
#include "platform/text/Utf8.h"

namespace platform {

namespace detail {

std::size_t xmlCharacterLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  const Utf8Character character = decodeUtf8(s, i);
  if (!character.wellFormed) return 0;
  if (character.codePoint == 0xFFFE || character.codePoint == 0xFFFF) return 0;
  return character.length;
}

}  // namespace detail

namespace {

using detail::PathSegment;

// Dates the XML form can carry: four-digit years.
const Date kEarliestXmlDate{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
const Date kEndOfXmlDates{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

// Escaped text is made room for a slice at a time, so a long string does not
// ask for five times its size at once.
constexpr std::size_t kEscapeSliceBytes = 4096;

// The caller's string, appended to through a cursor: room() makes space for
// the bytes an element may take, advance() says where it ended. The string
// is cut to what was written when the XmlText goes.
class XmlText {
 public:
  explicit XmlText(std::string& out) : out_(out), end_(out.size()) {}
  ~XmlText() { out_.resize(end_); }
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;

  // A cursor with room for `bytes`, valid until the next room().
  char* room(std::size_t bytes) {
    if (out_.size() - end_ < bytes) out_.resize(std::max(end_ + bytes, 2 * out_.size()));
    return out_.data() + end_;
  }
  void advance(const char* cursor) { end_ = static_cast<std::size_t>(cursor - out_.data()); }
  std::size_t size() const { return end_; }
  // Drops everything after `size` (a failed part).
  void cut(std::size_t size) { end_ = size; }

 private:
  std::string& out_;
  std::size_t end_;
};

char* put(char* at, std::string_view bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  return at + bytes.size();
}

char* indent(char* at, int level) {
  std::memset(at, '\t', static_cast<std::size_t>(level));
  return at + level;
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// True when a byte of `word` is zero (exact as to whether any is).
constexpr bool hasZeroByte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// True when a byte of `word` needs a closer look: a control character,
// '&', '<', '>', or a byte of a multi-byte character.
constexpr bool needsLook(std::uint64_t word) {
  const bool controlOrHigh = (((word - kOnes * 0x20) | word) & kHighBits) != 0;
  return controlOrHigh || hasZeroByte(word ^ (kOnes * '&')) || hasZeroByte((word ^ (kOnes * '<')) & (kOnes * 0xFD));
}

bool isPlainByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '&' && c != '<' && c != '>';
}

// Length of the leading run of `text` that goes out as it is.
std::size_t plainPrefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (needsLook(word)) break;
  }
  while (i < text.size() && isPlainByte(text[i])) ++i;
  return i;
}

// Writes elements at the end of an XmlText. Stops at the first value it
// cannot write and keeps the reason.
class XmlElements {
 public:
  explicit XmlElements(XmlText& text) : text_(text) {}

  const std::string& failure() const { return failure_; }
  std::size_t size() const { return text_.size(); }

  bool key(std::string_view key, int level) { return escaped("key", key, level); }
  bool string(std::string_view text, int level) { return escaped("string", text, level); }

  void real(double real, int level) {
    char* at = opening(text_.room(static_cast<std::size_t>(level) + 15 + detail::kRealTextCapacity), "real", level);
    if (std::isnan(real)) {
      at = put(at, "nan");
    } else if (std::isinf(real)) {
      at = put(at, real > 0 ? "+infinity" : "-infinity");
    } else {
      // The same digits as printf("%.17g") in the C locale, whatever the
      // process locale is.
      at = detail::formatReal(real, at);
    }
    text_.advance(put(at, "</real>\n"));
  }

  void integer(std::int64_t integer, int level) {
    char* at = opening(text_.room(static_cast<std::size_t>(level) + 21 + 20), "integer", level);
    at = std::to_chars(at, at + 20, integer).ptr;
    text_.advance(put(at, "</integer>\n"));
  }

  void line(std::string_view element, int level) {
    char* at = indent(text_.room(static_cast<std::size_t>(level) + element.size()), level);
    text_.advance(put(at, element));
  }

  bool date(Date date, int level) {
    if (date < kEarliestXmlDate || date >= kEndOfXmlDates) return fail("the date lies outside the years 0000-9999");
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(date);
    const auto day = std::chrono::floor<std::chrono::days>(wholeSeconds);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{wholeSeconds - day};
    char* at = opening(text_.room(static_cast<std::size_t>(level) + 15 + 20), "date", level);
    // YYYY-MM-DDTHH:MM:SSZ
    auto digits = [&at](int value, int width, char after) {
      for (int k = width - 1; k >= 0; --k) {
        at[k] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      at += width;
      *at++ = after;
    };
    digits(static_cast<int>(ymd.year()), 4, '-');
    digits(static_cast<int>(static_cast<unsigned>(ymd.month())), 2, '-');
    digits(static_cast<int>(static_cast<unsigned>(ymd.day())), 2, 'T');
    digits(static_cast<int>(time.hours().count()), 2, ':');
    digits(static_cast<int>(time.minutes().count()), 2, ':');
    digits(static_cast<int>(time.seconds().count()), 2, 'Z');
    text_.advance(put(at, "</date>\n"));
    return true;
  }

  void data(const Data& data, int level) {
    line("<data>\n", level);
    // Line length as a tab-stop-8 reader would measure it.
    const std::size_t lineLength = static_cast<std::size_t>(std::max(16, 76 - 8 * level)) / 4 * 4;
    const std::string encoded = base64Encode(data);
    for (std::size_t offset = 0; offset < encoded.size(); offset += lineLength) {
      const std::string_view part = std::string_view(encoded).substr(offset, lineLength);
      char* at = indent(text_.room(static_cast<std::size_t>(level) + part.size() + 1), level);
      at = put(at, part);
      *at++ = '\n';
      text_.advance(at);
    }
    line("</data>\n", level);
  }

  bool fail(std::string_view what) {
    failure_ = what;
    return false;
  }

 private:
  static char* opening(char* at, std::string_view element, int level) {
    at = indent(at, level);
    *at++ = '<';
    at = put(at, element);
    *at++ = '>';
    return at;
  }

  // <element>text</element> on a line of its own, & < > escaped.
  bool escaped(std::string_view element, std::string_view body, int level) {
    const std::size_t plain = plainPrefix(body);
    const std::size_t tags = static_cast<std::size_t>(level) + 2 * element.size() + 6;  // <e> and </e>\n
    char* at = put(opening(text_.room(tags + plain), element, level), body.substr(0, plain));
    if (plain < body.size()) {
      text_.advance(at);
      if (!escapedRest(body, plain)) {
        return fail("the " + std::string(element) + " holds invalid UTF-8 or a character XML cannot carry");
      }
      at = text_.room(element.size() + 4);
    }
    *at++ = '<';
    *at++ = '/';
    at = put(at, element);
    *at++ = '>';
    *at++ = '\n';
    text_.advance(at);
    return true;
  }

  // Appends body[from...], escaped; false at something XML 1.0 cannot carry.
  bool escapedRest(std::string_view body, std::size_t from) {
    std::size_t i = from;
    while (i < body.size()) {
      const std::size_t sliceEnd = std::min(body.size(), i + kEscapeSliceBytes);
      // Each byte takes at most five ("&amp;"); a character may run past the
      // slice's end by three.
      char* at = text_.room(5 * (sliceEnd - i) + 8);
      while (i < sliceEnd) {
        const std::size_t run = plainPrefix(body.substr(i, sliceEnd - i));
        at = put(at, body.substr(i, run));
        i += run;
        if (i >= sliceEnd) break;
        switch (body[i]) {
          case '&': at = put(at, "&amp;"); ++i; continue;
          case '<': at = put(at, "&lt;"); ++i; continue;
          case '>': at = put(at, "&gt;"); ++i; continue;
          default: break;
        }
        const std::size_t length = detail::xmlCharacterLength(body, i);
        if (length == 0) {
          text_.advance(at);
          return false;
        }
        at = put(at, body.substr(i, length));
        i += length;
      }
      text_.advance(at);
    }
    return true;
  }

  XmlText& text_;
  std::string failure_;
};

// A depth-first walk over a value, kept between calls: the dictionaries and
// arrays open on the way down with where each goes on.
class XmlWalk {
 public:
  XmlWalk(const Value& root, int level) : root_(root), level_(level) {}

  enum class Progress { More, Done, Failed };

  // Writes until `budget` bytes were added or the value is written.
  Progress run(XmlElements& out, std::size_t budget) {
    if (failed_) return Progress::Failed;
    const std::size_t start = out.size();
    if (!started_) {
      started_ = true;
      if (!enter(out, root_, level_)) return failAt(out, std::nullopt);
    }
    while (!frames_.empty()) {
      if (out.size() - start >= budget) return Progress::More;
      Frame& top = frames_.back();
      const int level = top.level + 1;
      if (const Dictionary* dictionary = top.container->dictionary()) {
        if (top.next == dictionary->end()) {
          out.line("</dict>\n", top.level);
          frames_.pop_back();
          continue;
        }
        const auto& [key, child] = *top.next++;
        const PathSegment step{key, 0, true};
        if (!out.key(key, level) || !enter(out, child, level, step)) return failAt(out, step);
      } else {
        const Array& array = *top.container->array();
        if (top.nextIndex == array.size()) {
          out.line("</array>\n", top.level);
          frames_.pop_back();
          continue;
        }
        const PathSegment step{{}, top.nextIndex, false};
        if (!enter(out, array[top.nextIndex++], level, step)) return failAt(out, step);
      }
    }
    return Progress::Done;
  }

  Error error() const {
    return detail::makeError(PropertyListErrorCode::UnsupportedValue, "Cannot write property list: ", failure_,
                             std::nullopt, &failurePath_);
  }

 private:
  struct Frame {
    const Value* container;
    Dictionary::const_iterator next;  // dictionaries
    std::size_t nextIndex = 0;        // arrays
    int level;
    PathSegment step;  // how its parent reaches it
  };

  // Writes a scalar or an empty container whole; opens any other container.
  bool enter(XmlElements& out, const Value& value, int level, PathSegment step = {}) {
    switch (value.type()) {
      case Value::Type::None:
        return out.fail("a none value cannot be written");
      case Value::Type::Dictionary: {
        if (level >= kPropertyListMaxDepth) return out.fail("nesting is too deep");
        const Dictionary& dictionary = *value.dictionary();
        if (dictionary.empty()) {
          out.line("<dict/>\n", level);
        } else {
          out.line("<dict>\n", level);
          frames_.push_back({&value, dictionary.begin(), 0, level, step});
        }
        return true;
      }
      case Value::Type::Array: {
        if (level >= kPropertyListMaxDepth) return out.fail("nesting is too deep");
        if (value.array()->empty()) {
          out.line("<array/>\n", level);
        } else {
          out.line("<array>\n", level);
          frames_.push_back({&value, {}, 0, level, step});
        }
        return true;
      }
      case Value::Type::String:
        return out.string(*value.string(), level);
      case Value::Type::Integer:
        out.integer(*value.integer(), level);
        return true;
      case Value::Type::Real:
        out.real(*value.real(), level);
        return true;
      case Value::Type::Boolean:
        out.line(*value.boolean() ? "<true/>\n" : "<false/>\n", level);
        return true;
      case Value::Type::Date:
        return out.date(*value.date(), level);
      case Value::Type::Data:
        out.data(*value.data(), level);
        return true;
    }
    return out.fail("unknown value type");
  }

  // The steps down to the value that failed: those of the open containers
  // below the top, then `last`.
  Progress failAt(const XmlElements& out, std::optional<PathSegment> last) {
    failed_ = true;
    failure_ = out.failure();
    for (std::size_t i = 1; i < frames_.size(); ++i) failurePath_.push_back(frames_[i].step);
    if (last) failurePath_.push_back(*last);
    return Progress::Failed;
  }

  const Value& root_;
  int level_;
  bool started_ = false;
  bool failed_ = false;
  std::vector<Frame> frames_;
  std::string failure_;
  std::vector<PathSegment> failurePath_;
};

}  // namespace

struct PropertyListXmlWriter::State {
  explicit State(const Value& value) : walk(value, 0) {}
  XmlWalk walk;
  bool prologueWritten = false;
};

PropertyListXmlWriter::PropertyListXmlWriter(const Value& value) : state_(std::make_unique<State>(value)) {}

PropertyListXmlWriter::~PropertyListXmlWriter() = default;

Result<bool> PropertyListXmlWriter::writeSome(std::string& out, std::size_t bytes) {
  const std::size_t start = out.size();
  try {
    XmlText text(out);
    if (!state_->prologueWritten) {
      state_->prologueWritten = true;
      text.advance(put(text.room(detail::kXmlPrologue.size()), detail::kXmlPrologue));
    }
    XmlElements elements(text);
    switch (state_->walk.run(elements, bytes)) {
      case XmlWalk::Progress::More:
        return false;
      case XmlWalk::Progress::Failed:
        text.cut(start);
        return state_->walk.error();
      case XmlWalk::Progress::Done:
        text.advance(put(text.room(detail::kXmlEpilogue.size()), detail::kXmlEpilogue));
        return true;
    }
  } catch (const std::bad_alloc&) {
    out.resize(start);
  }
  return Error(kPropertyListErrorDomain, PropertyListErrorCode::UnsupportedValue,
               "Cannot write property list: out of memory");
}

Result<std::string> writePropertyList(const Value& value) {
  std::string out;
  Result<bool> written = PropertyListXmlWriter(value).writeSome(out, std::numeric_limits<std::size_t>::max());
  if (!written) return written.error();
  return out;
}

namespace detail {

namespace {

// A piece of a document: the elements `write` adds at the end of `out`.
template <typename Write>
bool appendPiece(std::string& out, const Write& write) {
  XmlText text(out);
  XmlElements elements(text);
  return write(elements);
}

}  // namespace

bool appendXmlKey(std::string& out, std::string_view key, int level) {
  return appendPiece(out, [&](XmlElements& elements) { return elements.key(key, level); });
}

bool appendXmlValue(std::string& out, const Value& value, int level) {
  XmlText text(out);
  XmlElements elements(text);
  return XmlWalk(value, level).run(elements, std::numeric_limits<std::size_t>::max()) == XmlWalk::Progress::Done;
}

bool appendXmlString(std::string& out, std::string_view text, int level) {
  return appendPiece(out, [&](XmlElements& elements) { return elements.string(text, level); });
}

void appendXmlReal(std::string& out, double real, int level) {
  appendPiece(out, [&](XmlElements& elements) {
    elements.real(real, level);
    return true;
  });
}

// Laid out as a Dictionary of strings (both maps order their keys alike).
bool appendXmlStringDictionary(std::string& out, const std::map<std::string, std::string>& strings, int level) {
  return appendPiece(out, [&](XmlElements& elements) {
    if (level >= kPropertyListMaxDepth) return false;
    if (strings.empty()) {
      elements.line("<dict/>\n", level);
      return true;
    }
    elements.line("<dict>\n", level);
    for (const auto& [key, text] : strings) {
      if (!elements.key(key, level + 1) || !elements.string(text, level + 1)) return false;
    }
    elements.line("</dict>\n", level);
    return true;
  });
}

}  // namespace detail

}  // namespace platform
