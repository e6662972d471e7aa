/*
 * Reads and writes optional strings, integers and dates as archive keys. The encoders skip a value
 * that is none, and the decoders return none for a value of the wrong type, so one odd key does
 * not fail a whole log.
 */
#include "telemetry/core/Logs/DRTLArchiveValues.h"

#include <cmath>

namespace telemetry::core {

void encodeString(platform::KeyedArchiveEncoder& encoder, std::string_view key, const std::optional<std::string>& value) {
  if (value) encoder.encodeString(key, *value);
}

std::optional<std::string> decodeString(const platform::KeyedArchiveDecoder& decoder, std::string_view key) {
  if (const std::string* text = decoder.value(key).string()) return *text;
  return std::nullopt;
}

void encodeInteger(platform::KeyedArchiveEncoder& encoder, std::string_view key,
                   const std::optional<std::int64_t>& value) {
  // The test is for presence, not for the number, so 0 is written.
  if (value) encoder.encodeValue(key, platform::Value(*value));
}

std::optional<std::int64_t> decodeInteger(const platform::KeyedArchiveDecoder& decoder, std::string_view key) {
  const platform::Value& value = decoder.value(key);
  if (!value.isNumber()) return std::nullopt;
  return value.integer();
}

void encodeDate(platform::KeyedArchiveEncoder& encoder, std::string_view key, const std::optional<platform::Date>& value) {
  if (value) encoder.encodeReal(key, secondsSince1970(*value));
}

std::optional<platform::Date> decodeDate(const platform::KeyedArchiveDecoder& decoder, std::string_view key) {
  const platform::Value& value = decoder.value(key);
  // A native date is taken as it is; only the numeric form goes through the range check.
  if (value.isDate()) return value.date();
  if (value.isNumber()) {
    double seconds = *value.real();
    // Far outside any real timestamp: refused rather than overflowing the date.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return std::nullopt;
    // At the limit of 1e12 seconds the count is 1e18 microseconds, which still fits a signed
    // 64-bit integer.
    return dateFromSecondsSince1970(seconds);
  }
  return std::nullopt;
}

double secondsSince1970(platform::Date date) {
  return static_cast<double>(date.time_since_epoch().count()) / 1e6;
}

platform::Date dateFromSecondsSince1970(double seconds) {
  // Rounds instead of truncating, so a product that lands just below a whole microsecond does not
  // lose one on the way back.
  return platform::Date(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

}  // namespace telemetry::core
