/*
 * Splits a line into its command word and arguments, and reads numbers and flags strictly: text
 * that does not match to its last character gives none. parseNodeCommand checks the whole text
 * first, then takes the word and the rest through an ArgumentReader, which consumes its text from
 * the front. The reader hands out views into the caller's line; NodeCommand holds copies.
 */
#include "node-standin/server/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/text/TextEncoding.h"

namespace standin {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

platform::Error commandError(NodeCommandErrorCode code, std::string description) {
  return platform::Error(kNodeCommandErrorDomain, code, std::move(description));
}

platform::Status checkCommandText(std::string_view line) {
  // NUL is valid UTF-8, so it needs a check of its own.
  if (line.find('\0') != std::string_view::npos || !foundation::isValidUTF8(line)) {
    return commandError(NodeCommandErrorCode::InvalidText, "the line is not UTF-8 text");
  }
  return platform::Status::success();
}

platform::Result<NodeCommand> parseNodeCommand(std::string_view line) {
  if (const platform::Status text = checkCommandText(line); !text) return text.error();
  ArgumentReader reader(line);
  const std::optional<std::string_view> name = reader.word();
  if (!name) return commandError(NodeCommandErrorCode::UnknownCommand, "empty line");
  // The word is a view into `line`, so the pointers give the offset of its end, leading blanks
  // included.
  const std::size_t nameEnd = static_cast<std::size_t>(name->data() + name->size() - line.data());
  // A word that ends the line puts nameEnd + 1 past its size, where substr would throw; the
  // minimum gives an empty text instead.
  const std::string_view verbatim = line.substr(std::min(line.size(), nameEnd + 1));
  return NodeCommand{std::string(*name), std::string(reader.rest()), std::string(verbatim)};
}

// The result points into `line` and must not outlive it; a blank line gives an empty view.
std::string_view commandWord(std::string_view line) {
  ArgumentReader reader(line);
  return reader.word().value_or(std::string_view());
}

void ArgumentReader::skipBlanks() {
  while (!remaining_.empty() && isBlank(remaining_.front())) remaining_.remove_prefix(1);
}

std::optional<std::string_view> ArgumentReader::word() {
  skipBlanks();
  if (remaining_.empty()) return std::nullopt;
  std::size_t length = 0;
  while (length < remaining_.size() && !isBlank(remaining_[length])) ++length;
  const std::string_view result = remaining_.substr(0, length);
  remaining_.remove_prefix(length);
  return result;
}

std::string_view ArgumentReader::rest() {
  const std::string_view result = trim(remaining_);
  remaining_ = {};
  return result;
}

bool ArgumentReader::atEnd() {
  skipBlanks();
  return remaining_.empty();
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: 12x would read as 12 but for the
  // check of `end`. A value too large for 64 bits sets `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parseChangeNumber(std::string_view text) {
  // Only one i is taken off: 42i reads as 42, while 42ii and a lone i are refused by
  // parseUnsigned.
  if (!text.empty() && text.back() == 'i') text.remove_suffix(1);
  return parseUnsigned(text);
}

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  // The fixed format knows no exponent, so 1e3 stops at the e and is refused below.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts inf and nan, which must not pass as a time.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

std::optional<bool> parseFlag(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

}  // namespace standin
