// The scalar forms of XML property-list text (<integer>, <real>, <date>),
// shared by the XML readers.

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/plist/PropertyListDetail.h"
#include "platform/text/AsciiCase.h"

namespace platform::detail {

using std::chrono::microseconds;
using std::chrono::seconds;

// Decimal or 0x-hex with an optional sign; nullopt when malformed or outside int64.
std::optional<std::int64_t> parseInteger(std::string_view text, bool& outOfRange) {
  // Cleared first, so a true value on return means a well-formed number that int64 cannot hold,
  // and malformed text leaves it false.
  outOfRange = false;
  text = trimXmlSpace(text);
  bool negative = false;
  // The sign comes off before the prefix test, so "-0x10" reads as -16.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Something must follow the prefix. A bare "0x" stays decimal, where from_chars stops at the 'x'
  // and the full-length check below rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // Parsing into an unsigned type refuses a second sign, as in "--5", and leaves room for the
  // magnitude 2^63 that the smallest int64 needs.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    // Still malformed if the digits run into something else.
    const char* p = text.data();
    while (p < text.data() + text.size() && std::isxdigit(static_cast<unsigned char>(*p)) &&
           (base == 16 || std::isdigit(static_cast<unsigned char>(*p)))) {
      ++p;
    }
    outOfRange = p == text.data() + text.size();
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // here but is out of range without the minus.
    if (magnitude > kMaxPositive + 1) {
      outOfRange = true;
      return std::nullopt;
    }
    // 2^63 does not fit int64 before negation, so the minimum is returned directly instead of
    // being negated.
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  }
  // Hex gets no two's-complement reading: "0xFFFFFFFFFFFFFFFF" is out of range, not -1.
  if (magnitude > kMaxPositive) {
    outOfRange = true;
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

namespace {

// formatReal() for 1 <= |real| < 2^53, where the integer part is exact and
// the fraction's digits come from 128-bit arithmetic: the general
// conversion's tables cost a cache miss per call on threads that archive
// logs. nullptr when rounding carries into a new integer digit.
char* formatRealWithIntegerPart(double magnitude, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  // The shift yields the bare exponent field only because the caller passes a non-negative
  // magnitude, whose sign bit is clear. For 2.5 the field is 1024, giving -51.
  const int exponent = static_cast<int>(bits >> 52) - 1075;  // magnitude = mantissa * 2^exponent
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int fractionBits = -exponent;  // 0 to 52 in this range
  const std::uint64_t integerPart = fractionBits == 0 ? mantissa : mantissa >> fractionBits;
  const std::uint64_t fraction = fractionBits == 0 ? 0 : mantissa & ((std::uint64_t{1} << fractionBits) - 1);
  char integerText[20];
  const char* integerEnd = std::to_chars(integerText, integerText + sizeof integerText, integerPart).ptr;
  const auto integerDigits = static_cast<int>(integerEnd - integerText);
  // Seventeen significant digits in total. The integer part has 1 to 16 digits here, so 1 to 16
  // remain for the fraction and scale, at most 10^16, fits 64 bits.
  const int fractionDigits = 17 - integerDigits;
  std::uint64_t scale = 1;
  for (int i = 0; i < fractionDigits; ++i) scale *= 10;
  // fraction * 10^digits / 2^bits, rounded to nearest, ties to even, as
  // printf rounds the exact binary value.
  std::uint64_t digits = 0;
  if (fraction != 0) {
    // The fraction is below 2^52 and scale below 2^54, so the product needs at most 106 bits. For
    // 2.5, 2^50 * 10^16 shifted right by 51 gives 5000000000000000, trimmed later to "2.5".
    const unsigned __int128 product = static_cast<unsigned __int128>(fraction) * scale;
    digits = static_cast<std::uint64_t>(product >> fractionBits);
    const unsigned __int128 remainder = product & ((static_cast<unsigned __int128>(1) << fractionBits) - 1);
    // A nonzero fraction implies fractionBits is at least 1, so this shift count cannot go
    // negative.
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (fractionBits - 1);
    // A tie worked through: 1125899906842624.75 has fraction 3 of 4, so the product is 30, digits
    // 7 and the remainder 2 equals half. 7 is odd, so it becomes 8; with .25 the even 2 stays.
    if (remainder > half || (remainder == half && (digits & 1) != 0)) ++digits;
    // Must come before anything is copied to out, since the caller then formats the number again
    // from the start.
    if (digits == scale) return nullptr;
  }
  out = std::copy(static_cast<const char*>(integerText), integerEnd, out);
  if (digits == 0) return out;
  *out++ = '.';
  char* fractionStart = out;
  // Filled from the right over the full width, so leading zeros survive: 1.0625 keeps the 0 after
  // its point.
  for (int i = fractionDigits - 1; i >= 0; --i) {
    fractionStart[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  out += fractionDigits;
  while (out[-1] == '0') --out;  // %g drops trailing zeros; digits != 0 keeps one
  return out;
}

}  // namespace

// Returns the end of the text and adds no terminator; out needs room for kRealTextCapacity
// characters. Whole values get no decimal point, so 3.0 becomes "3".
char* formatReal(double real, char* out) {
  const double magnitude = std::fabs(real);
  // Zero, magnitudes below 1, large values and NaN, which fails both comparisons, go to the
  // general conversion.
  if (magnitude >= 1 && magnitude < 0x1p53) {
    char* start = out;
    if (std::signbit(real)) *out++ = '-';
    if (char* end = formatRealWithIntegerPart(magnitude, out)) return end;
    // Takes back the minus sign, because to_chars writes its own.
    out = start;
  }
  return std::to_chars(out, out + kRealTextCapacity, real, std::chars_format::general, 17).ptr;
}

// Takes the sign off by hand, since from_chars accepts no leading plus, and puts it back at the
// end.
std::optional<double> parseReal(std::string_view text) {
  text = trimXmlSpace(text);
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A sign before "nan" is accepted and ignored.
  if (asciiEqualsIgnoringCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (asciiEqualsIgnoringCase(body, "inf") || asciiEqualsIgnoringCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  // from_chars would also take "inf"/"nan" spellings handled above, and
  // accepts no hex here.
  if (!std::isdigit(static_cast<unsigned char>(body.front())) && body.front() != '.') return std::nullopt;
  double result = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), result, std::chars_format::general);
  // Checked ahead of the range error, so trailing characters make even an oversized number
  // malformed.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: overflow reads as infinity,
    // underflow as zero, as strtod rounds them.
    const std::size_t e = body.find_first_of("eE");
    const bool underflow = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    result = underflow ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Negating the result keeps the sign of zero: "-0" gives -0.0.
  return negative ? -result : result;
}

// YYYY[-MM[-DD[THH[:MM[:SS[.fraction]]]]]]Z, always UTC.
std::optional<Date> parseDate(std::string_view text) {
  text = trimXmlSpace(text);
  std::size_t pos = 0;
  // Reads exactly count digits; on failure neither pos nor out changes.
  auto digits = [&](int count, int& out) {
    if (pos + static_cast<std::size_t>(count) > text.size()) return false;
    int value = 0;
    for (int k = 0; k < count; ++k) {
      const char c = text[pos + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(count);
    out = value;
    return true;
  };
  auto accept = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  // Parts left out keep these defaults, so "2024Z" is midnight on 1 January 2024.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int64_t fractionMicroseconds = 0;
  if (!digits(4, year)) return std::nullopt;
  if (accept('-')) {
    if (!digits(2, month)) return std::nullopt;
    if (accept('-')) {
      if (!digits(2, day)) return std::nullopt;
      if (accept('T')) {
        if (!digits(2, hour)) return std::nullopt;
        if (accept(':')) {
          if (!digits(2, minute)) return std::nullopt;
          if (accept(':')) {
            if (!digits(2, second)) return std::nullopt;
            if (accept('.')) {
              // Weight of the first fraction digit in microseconds: ".5" adds 500000. After six
              // digits it reaches zero, so further digits are consumed but add nothing.
              std::int64_t scale = 100000;
              const std::size_t start = pos;
              while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                fractionMicroseconds += (text[pos] - '0') * scale;
                scale /= 10;
                ++pos;
              }
              if (pos == start) return std::nullopt;
            }
          }
        }
      }
    }
  }
  // Every shortened form ends up here, as does an unexpected separator, which fails because the
  // next character is not 'Z'.
  if (!accept('Z') || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // The calendar check rejects days such as 2023-02-29 before the conversion to sys_days, which
  // needs a valid date. A seconds value of 60 is refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return Date{std::chrono::sys_days{ymd}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         seconds{second} + microseconds{fractionMicroseconds};
}

}  // namespace platform::detail
