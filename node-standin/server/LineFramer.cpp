#include "node-standin/server/LineFramer.h"

#include <algorithm>
#include <utility>

namespace standin {
namespace {

constexpr std::string_view kXmlOpening = "<?xml";
constexpr std::string_view kXmlClosing = "</plist>";

// The line without its surrounding line ends; empty for blanks only.
std::string_view trimmed(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  constexpr std::string_view kLineEnds = "\r\n";
  const std::size_t first = text.find_first_not_of(kLineEnds);
  const std::size_t last = text.find_last_not_of(kLineEnds);
  return text.substr(first, last - first + 1);
}

}  // namespace

LineFramer::LineFramer(Limits limits) : limits_(std::move(limits)) {}

// A long line past kHandedOverLineBytes gets room for all it may take at
// once, so its bytes are not copied again each time the buffer would grow.
void LineFramer::append(std::string_view bytes) {
  const std::size_t room = lineStart_ + limits_.longLineBytes + kCommandWordScanBytes;
  if (isLongLine_.value_or(false) && !dropping_ && pendingBytes() >= kHandedOverLineBytes &&
      buffer_.size() + bytes.size() > buffer_.capacity() && buffer_.capacity() < room) {
    buffer_.reserve(room);
  }
  buffer_.append(bytes);
  findCommandWord();
}

// The command word is looked for in the line's first bytes only, so a line of
// blanks costs no search per read; a word that fills them is no command. Line
// ends before the word end blank lines: they are passed over, so that the
// word found is that of the line waiting behind them.
void LineFramer::findCommandWord() {
  if (isLongLine_ || !limits_.isLongLine) return;
  while (!dropping_ && lineStart_ < buffer_.size() && (buffer_[lineStart_] == '\n' || buffer_[lineStart_] == '\r')) {
    ++lineStart_;
  }
  scanPosition_ = std::max(scanPosition_, lineStart_);
  xmlScanned_ = std::max(xmlScanned_, lineStart_);
  const std::string_view start = std::string_view(buffer_).substr(lineStart_, kCommandWordScanBytes);
  const std::size_t first = start.find_first_not_of(" \t\r");
  const std::size_t end = first == std::string_view::npos ? first : start.find_first_of(" \t\r\n", first);
  if (end == std::string_view::npos && start.size() < kCommandWordScanBytes) return;  // it may go on
  isLongLine_ = end != std::string_view::npos && limits_.isLongLine(start.substr(first, end - first));
}

LineFramer::Next LineFramer::refuse() {
  if (!isLongLine_.value_or(false)) return {Outcome::TooLong, {}};
  dropping_ = true;
  dropRefusedBytes();
  return {Outcome::Refused, {}};
}

// Brings insideXml_ up to date for the bytes of the current line before `end`.
// Markers may straddle the previous scan limit, so the search backs up by a
// marker's length; finding a marker twice is harmless because only the order
// of the last ones matters.
void LineFramer::updateXmlState(std::size_t end) {
  std::size_t from = std::max(lineStart_, xmlScanned_ >= kXmlClosing.size() ? xmlScanned_ - kXmlClosing.size() : 0);
  const std::string_view text(buffer_.data() + from, end - from);
  std::size_t position = 0;
  while (true) {
    const std::size_t opening = text.find(kXmlOpening, position);
    const std::size_t closing = text.find(kXmlClosing, position);
    if (opening == std::string_view::npos && closing == std::string_view::npos) break;
    if (closing == std::string_view::npos || (opening != std::string_view::npos && opening < closing)) {
      insideXml_ = true;
      position = opening + kXmlOpening.size();
    } else {
      insideXml_ = false;
      position = closing + kXmlClosing.size();
    }
  }
  xmlScanned_ = std::max(xmlScanned_, end);
}

void LineFramer::startNextLine(std::size_t position) {
  lineStart_ = position;
  scanPosition_ = position;
  xmlScanned_ = position;
  insideXml_ = false;
  isLongLine_.reset();
  dropping_ = false;
  findCommandWord();
}

// Lines handed out go once they make up half the buffer, so that many short
// commands in one read do not cost a copy each, and all of them once every
// byte received is handed out: a client that waits holds nothing. A refused
// line's end goes at once, whatever follows it.
void LineFramer::letGoOfHandedOutLines(bool evenIfFew) {
  if (lineStart_ == 0 || (!evenIfFew && lineStart_ < buffer_.size() - lineStart_)) return;
  eraseClientBufferFront(buffer_, lineStart_);
  scanPosition_ -= lineStart_;
  xmlScanned_ -= lineStart_;
  lineStart_ = 0;
}

// A refused line's bytes go as they come. What the search for its end still
// needs stays: from where the search for LF resumes, and a marker's length
// before where the search for XML markers stopped.
void LineFramer::dropRefusedBytes() {
  updateXmlState(scanPosition_);
  const std::size_t markerStart = xmlScanned_ - std::min(xmlScanned_, kXmlClosing.size());
  const std::size_t keepFrom = std::max(lineStart_, std::min(scanPosition_, markerStart));
  eraseClientBufferFront(buffer_, keepFrom);
  lineStart_ = 0;
  scanPosition_ -= keepFrom;
  xmlScanned_ -= keepFrom;
}

// The current line, ending at `lineFeed`, trimmed. A long one takes the
// buffer's block with it; the bytes from `nextLine` on stay, moved to the
// start of a new block (`nextLine` then 0).
ClientBuffer LineFramer::takeLine(std::size_t lineFeed, std::size_t& nextLine) {
  const std::string_view text = trimmed(std::string_view(buffer_).substr(lineStart_, lineFeed - lineStart_));
  if (text.size() < kHandedOverLineBytes) return ClientBuffer(text);
  const std::size_t begin = static_cast<std::size_t>(text.data() - buffer_.data());
  ClientBuffer line;
  line.swap(buffer_);
  buffer_.assign(std::string_view(line).substr(nextLine));
  nextLine = 0;
  line.resize(begin + text.size());
  line.erase(0, begin);
  return line;
}

LineFramer::Next LineFramer::next() {
  if (std::exchange(refusalOwed_, false)) return {Outcome::Refused, {}};
  while (true) {
    Next cut = cutLine();
    // A line of blanks, or the end of a refused one, yields nothing: on to the next.
    if (cut.outcome != Outcome::Line || !cut.line.empty()) return cut;
  }
}

void LineFramer::refuseLine() {
  dropping_ = true;
  refusalOwed_ = true;
  cutLine();
}

// Up to the end of the current line: the line (empty for blanks or a refused
// line), or why there is none.
LineFramer::Next LineFramer::cutLine() {
  while (true) {
    findCommandWord();
    const std::size_t lineFeed = buffer_.find('\n', scanPosition_);
    if (lineFeed == std::string::npos) {
      scanPosition_ = buffer_.size();
      if (dropping_) {
        dropRefusedBytes();
        return {Outcome::NeedMore, {}};
      }
      if (pendingBytes() > lineLimit()) return refuse();
      return {Outcome::NeedMore, {}};
    }
    if (!dropping_ && lineFeed - lineStart_ > lineLimit()) return refuse();

    const bool byteAfterKnown = lineFeed + 1 < buffer_.size();
    const bool carriageReturnFollows = byteAfterKnown && buffer_[lineFeed + 1] == '\r';
    if (!carriageReturnFollows) {
      updateXmlState(lineFeed);
      if (insideXml_) {
        if (!byteAfterKnown) {
          // Whether a CR follows is not known yet: look again when more arrives.
          scanPosition_ = lineFeed;
          if (dropping_) dropRefusedBytes();
          return {Outcome::NeedMore, {}};
        }
        scanPosition_ = lineFeed + 1;
        continue;
      }
    }

    std::size_t nextLine = lineFeed + (carriageReturnFollows ? 2 : 1);
    const bool refused = dropping_;
    ClientBuffer line;
    if (!refused) line = takeLine(lineFeed, nextLine);
    startNextLine(nextLine);
    letGoOfHandedOutLines(refused);
    return {Outcome::Line, std::move(line)};
  }
}

}  // namespace standin
