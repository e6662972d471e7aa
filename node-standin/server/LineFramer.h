#pragma once
// LineFramer: cuts the byte stream of one client into command lines.
//
// A command ends with LF followed by CR ("\n\r"), the form clients send. For
// people typing at a terminal a lone LF and CR LF end a command too. Commands
// that carry a property list ("pladditems <?xml ...") hold LFs of their own,
// so while a line has an XML header ("<?xml") not yet closed by "</plist>",
// only LF CR ends it; a lone LF there is part of the text.
//
// Leniencies and limits:
// - surrounding CRs and LFs are trimmed from each line, blanks are kept (a
//   password may hold them); lines of blanks only are skipped (so the LF CR
//   that follows "</plist>\n" yields nothing);
// - a line may take Limits::lineBytes, or Limits::longLineBytes when its
//   command word (its first word, found within its first
//   kCommandWordScanBytes) is one `isLongLine` names; once such a line
//   passes kHandedOverLineBytes, room for all it may take is reserved (pages
//   the kernel gives as they are written), so its bytes are not copied again
//   while it grows;
// - a line that grows beyond its limit without an end is refused: an
//   ordinary line spends the framer (TooLong) and the caller closes the link;
//   a long line is Refused, its bytes are let go and the rest of it is
//   dropped as it comes, and the lines after it follow; the caller may
//   refuse a long line within its limit too (refuseLine), whole or still
//   coming;
// - a line's command word is looked for as soon as its first bytes are
//   here, so its limit is known while it waits to be handed out;
// - a line is let go once handed out, and a large buffer goes back when
//   mostly empty (ClientBuffer), so a client that sent one huge line does not
//   keep it; a line of kHandedOverLineBytes or more is handed out in the
//   buffer's own block, the bytes after it moved to a new one, not copied;
// - bytes are not checked here (UTF-8 is checked when the line is parsed).
//
// Owned by one client connection; used on one thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "node-standin/server/ClientBuffer.h"

namespace standin {

class LineFramer {
 public:
  enum class Outcome { Line = 1, NeedMore = 2, TooLong = 3, Refused = 4 };
  struct Next {
    Outcome outcome = Outcome::NeedMore;
    ClientBuffer line;  // set for Outcome::Line
  };
  struct Limits {
    std::size_t lineBytes = 0;
    std::size_t longLineBytes = 0;
    std::function<bool(std::string_view commandWord)> isLongLine{};  // none: every line is ordinary
  };

  static constexpr std::size_t kCommandWordScanBytes = 64;
  static constexpr std::size_t kHandedOverLineBytes = 1024 * 1024;

  explicit LineFramer(Limits limits);

  void append(std::string_view bytes);
  // The next complete line, or why there is none yet.
  Next next();

  // Bytes received and not yet handed out as lines (a refused line's are dropped).
  std::size_t pendingBytes() const { return buffer_.size() - lineStart_; }
  // The limit of the line being cut, as far as its command word is known.
  std::size_t lineLimit() const { return isLongLine_.value_or(false) ? limits_.longLineBytes : limits_.lineBytes; }
  // Whether some of a long line is here, not refused.
  bool holdsLongLine() const { return isLongLine_.value_or(false) && !dropping_ && pendingBytes() > 0; }
  // Whether the line being cut was refused: its bytes go as they come.
  bool dropsLine() const { return dropping_; }
  // Refuses the long line being cut, within its limit or not: its bytes go
  // now (up to its end when that is here) and the rest as it comes; next()
  // says Refused for it before the lines after it. Only when holdsLongLine().
  void refuseLine();

 private:
  void findCommandWord();
  Next cutLine();
  Next refuse();
  void updateXmlState(std::size_t end);
  void startNextLine(std::size_t position);
  ClientBuffer takeLine(std::size_t lineFeed, std::size_t& nextLine);
  void letGoOfHandedOutLines(bool evenIfFew);
  void dropRefusedBytes();

  Limits limits_;
  ClientBuffer buffer_;
  std::size_t lineStart_ = 0;     // first byte of the current line in buffer_
  std::size_t scanPosition_ = 0;  // where the search for the next LF resumes
  std::size_t xmlScanned_ = 0;    // bytes of the current line already searched for XML markers
  bool insideXml_ = false;        // the current line opened "<?xml" and has not closed "</plist>"
  std::optional<bool> isLongLine_;  // once the current line's command word is known
  bool dropping_ = false;         // the current line was refused: its bytes go as they come
  bool refusalOwed_ = false;      // refuseLine() was called: next() says so first
};

}  // namespace standin
