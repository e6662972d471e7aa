#include "platform/text/NumberFormatter.h"

#include <unicode/coll.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/text/IcuUtf8.h"

namespace platform {
namespace {

Error numberError(NumberFormatterErrorCode code, std::string reason) {
  return Error(kNumberFormatterErrorDomain, code, std::move(reason));
}

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
}

// Fraction digits beyond this are noise for a double.
constexpr int kMaxFractionDigits = 20;

}  // namespace

// The mutex also covers the digit and grouping settings, which live inside the ICU object.
// localeId is fixed before the formatter is handed out and is read without the lock.
struct NumberFormatter::Impl {
  mutable std::mutex mutex;
  std::unique_ptr<icu::DecimalFormat> format;  // guarded by mutex
  std::string localeId;
};

// As impl_ is null after a move, a moved-from formatter may only be assigned to or destroyed.
NumberFormatter::NumberFormatter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NumberFormatter::NumberFormatter(NumberFormatter&&) noexcept = default;
NumberFormatter& NumberFormatter::operator=(NumberFormatter&&) noexcept = default;
NumberFormatter::~NumberFormatter() = default;

Result<NumberFormatter> NumberFormatter::create(std::string_view localeId) {
  icu::Locale locale = localeId.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeId).c_str());
  if (locale.isBogus()) {
    return numberError(NumberFormatterErrorCode::UnknownLocale, "malformed locale id '" + std::string(localeId) + "'");
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> base(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
  // The factory promises only a NumberFormat, while Impl stores a DecimalFormat. A null base casts
  // to null, so the condition below covers both a failed creation and another subclass.
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(base.get());
  if (U_FAILURE(status) || !decimal) {
    return numberError(NumberFormatterErrorCode::FormatterUnavailable,
                       std::string("no decimal formatter for locale '") + locale.getName() + "' (" +
                           u_errorName(status) + ")");
  }
  // Up to here base frees the object on the error return. It must let go now, because Impl takes
  // over the same pointer.
  base.release();
  auto impl = std::make_unique<Impl>();
  impl->format.reset(decimal);
  impl->format->setGroupingUsed(true);
  impl->format->setMinimumFractionDigits(0);
  // With 0 to 3 fraction digits, an English locale shows 1234.5678 as "1,234.568" and 2.50 as
  // "2.5".
  impl->format->setMaximumFractionDigits(3);
  // Strict parsing: "1,2,3" or "12abc" is an error, not 123 or 12.
  impl->format->setLenient(false);
  impl->localeId = locale.getName();
  return NumberFormatter(std::move(impl));
}

bool NumberFormatter::usesGroupingSeparator() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->format->isGroupingUsed();
}

void NumberFormatter::setUsesGroupingSeparator(bool uses) {
  std::lock_guard guard(impl_->mutex);
  impl_->format->setGroupingUsed(uses);
}

int NumberFormatter::minimumFractionDigits() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->format->getMinimumFractionDigits();
}

void NumberFormatter::setMinimumFractionDigits(int digits) {
  // Out-of-range requests are adjusted, not reported: -1 becomes 0 and 50 becomes 20.
  digits = std::clamp(digits, 0, kMaxFractionDigits);
  std::lock_guard guard(impl_->mutex);
  impl_->format->setMinimumFractionDigits(digits);
}

int NumberFormatter::maximumFractionDigits() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->format->getMaximumFractionDigits();
}

void NumberFormatter::setMaximumFractionDigits(int digits) {
  digits = std::clamp(digits, 0, kMaxFractionDigits);
  std::lock_guard guard(impl_->mutex);
  impl_->format->setMaximumFractionDigits(digits);
}

std::string NumberFormatter::stringFromNumber(double number) const {
  icu::UnicodeString out;
  {
    std::lock_guard guard(impl_->mutex);
    impl_->format->format(number, out);
  }
  return detail::toUtf8(out);
}

std::string NumberFormatter::stringFromNumber(std::int64_t number) const {
  icu::UnicodeString out;
  {
    std::lock_guard guard(impl_->mutex);
    // Integers keep their own path because a double is exact only up to 2^53: 9007199254740993
    // would lose its last digit in the other overload.
    impl_->format->format(static_cast<int64_t>(number), out);
  }
  return detail::toUtf8(out);
}

Result<double> NumberFormatter::numberFromString(std::string_view text) const {
  const icu::UnicodeString input = fromUtf8(text);
  icu::Formattable parsed;
  icu::ParsePosition position(0);
  {
    std::lock_guard guard(impl_->mutex);
    impl_->format->parse(input, parsed, position);
  }
  UErrorCode status = U_ZERO_ERROR;
  // After a failed parse this may still yield a plain 0 with a good status, so the position checks
  // below decide whether the value counts.
  const double value = parsed.getDouble(status);
  // The whole input must be consumed. Empty text leaves the index at 0 and is refused as well.
  if (position.getErrorIndex() >= 0 || position.getIndex() == 0 || position.getIndex() != input.length() ||
      U_FAILURE(status)) {
    return numberError(NumberFormatterErrorCode::ParseFailed,
                       "'" + std::string(text) + "' is not a number in locale '" + impl_->localeId + "'");
  }
  return value;
}

const std::string& NumberFormatter::localeIdentifier() const { return impl_->localeId; }

namespace {

// A pair of collators for one locale: the first decides by letters, accents
// and numbers only; the second breaks ties by case and width.
struct StandardCollators {
  // Both pointers are set or both are null, so callers need to test only this one.
  std::unique_ptr<icu::Collator> primary;
  std::unique_ptr<icu::Collator> tieBreak;
};

// Returns an empty pair when ICU cannot supply the collators. Unlike NumberFormatter::create(), a
// malformed locale id is no error here and falls back to the root rules.
StandardCollators makeCollators(std::string_view localeId) {
  icu::Locale locale = localeId.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeId).c_str());
  // The C/POSIX locale maps to a collation that orders upper and lower case as
  // different letters; file-browser order ignores case, so use the root rules.
  if (locale.isBogus() || std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> primary(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !primary) return {};
  // Runs of digits compare by value, which puts "file2" before "file10".
  primary->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Secondary strength sees letters and accents but not case: "a" equals "A" and differs from "á".
  primary->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
  // Cloned after the attributes are set, so the tie-break keeps the numeric ordering and differs
  // in strength alone.
  std::unique_ptr<icu::Collator> tieBreak(primary->clone());
  // Identical strength goes down to the code points, so it separates even "file2" and "file02",
  // which the primary collator treats as equal.
  if (tieBreak) tieBreak->setAttribute(UCOL_STRENGTH, UCOL_IDENTICAL, status);
  if (U_FAILURE(status) || !tieBreak) return {};
  return {std::move(primary), std::move(tieBreak)};
}

// A collator is not safe for concurrent use and costly to create, so each
// thread keeps its own, per locale id. The cache is capped: ids come from
// code, but a long-lived thread should not grow without bound.
constexpr std::size_t kMaxCachedLocales = 8;

// The reference is good until this thread's next call, which may clear the cache. An empty pair
// from a failed creation is cached too, so the failure is not retried on each comparison.
const StandardCollators& collatorsFor(std::string_view localeId) {
  thread_local std::map<std::string, StandardCollators, std::less<>> cache;
  if (auto found = cache.find(localeId); found != cache.end()) return found->second;
  // Evicts everything at once: a ninth locale id empties the cache and starts again with one
  // entry.
  if (cache.size() >= kMaxCachedLocales) cache.clear();
  return cache.emplace(std::string(localeId), makeCollators(localeId)).first->second;
}

// string_view::compare promises only the sign of its result; this reduces it to -1, 0 or 1,
// matching the collator results.
int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

// Returns -1, 0 or 1. Comparing under one locale id throughout a sort keeps the order consistent.
int localizedStandardCompare(std::string_view a, std::string_view b, std::string_view localeId) {
  const StandardCollators& collators = collatorsFor(localeId);
  if (!collators.primary) return sign(a.compare(b));  // ICU data missing: plain byte order
  const icu::StringPiece left(a.data(), a.size());
  const icu::StringPiece right(b.data(), b.size());
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult order = collators.primary->compareUTF8(left, right, status);
  // The tie-break runs only for strings that the first pass finds equal: "a" and "A" tie there,
  // and under the root rules the lower-case one then comes first.
  if (order == UCOL_EQUAL && U_SUCCESS(status)) order = collators.tieBreak->compareUTF8(left, right, status);
  // A failure in either pass discards the collation result and falls back to byte order.
  if (U_FAILURE(status)) return sign(a.compare(b));
  return static_cast<int>(order);
}

int localizedStandardCompare(std::string_view a, std::string_view b) { return localizedStandardCompare(a, b, {}); }

}  // namespace platform
