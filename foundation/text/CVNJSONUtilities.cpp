/*
 * Converts property-list values to JSON text and back, with an nlohmann::json tree in between. For
 * writing, toJson builds the tree and write dumps it; JSONDataWithContainer first passes its value
 * through JSONSanitizedContainer, while JSONDataWithObject and JSONDataWithResult go straight to
 * write. For reading, parse bounds the nesting, builds the tree and lets fromJson convert it, and
 * readContainer then checks the kind at the top. The helpers hand failures back as a reason text
 * or an optional error, and exceptions from the JSON library end in write and parse. The two
 * lazily created date formatters are the only shared state.
 */
#include "foundation/text/CVNJSONUtilities.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/Diagnostics.h"

namespace foundation {
namespace {

using Json = nlohmann::json;
using platform::Value;

constexpr const char* kFixedFormatLocale = "en_US_POSIX";  // digits and calendar never localized
constexpr const char* kParseFailedDescription = "The data couldn’t be read because it isn’t in the correct format.";

// The formatters have fixed patterns and locales: failing to create one means
// the ICU data is missing, which no caller could work around.
platform::DateFormatter makeFormatter(std::string_view pattern, std::string_view timeZone) {
  platform::Result<platform::DateFormatter> formatter =
      platform::DateFormatter::create(pattern, kFixedFormatLocale, timeZone);
  if (!formatter.ok()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "CVNJSONUtilities: no date formatter: " + formatter.error().describe());
    std::abort();
  }
  return std::move(formatter).value();
}

// Text that does not fit the formatter's pattern gives none, with no diagnostic.
std::optional<platform::Date> parseDate(const platform::DateFormatter& formatter, std::string_view text) {
  platform::Result<platform::DateFormatter::TimePoint> parsed = formatter.dateFromString(text);
  if (!parsed.ok()) return std::nullopt;
  // Rounding down treats times before the epoch like later ones: -1.5 microseconds becomes -2,
  // where a plain cast would give -1.
  return std::chrono::floor<std::chrono::microseconds>(*parsed);
}

// --- writing ---

// Builds the JSON form of `value`; the reason for failure when JSON cannot hold it.
std::optional<std::string> toJson(const Value& value, Json& out, std::size_t depth) {
  // The top value is at depth 0 and scalars count as well as containers, so a number inside 512
  // nested arrays is at depth 512 and passes, while one inside 513 fails.
  if (depth > kJSONMaxDepth) return "Nesting too deep in JSON write";
  switch (value.type()) {
    case Value::Type::None:
      out = nullptr;
      return std::nullopt;
    case Value::Type::Dictionary:
      out = Json::object();
      for (const auto& [key, element] : *value.dictionary()) {
        // Indexing by the key adds a null member, which the recursive call fills in place. A
        // failure leaves `out` half built, so the tree must not be used after one.
        if (auto failure = toJson(element, out[key], depth + 1)) return failure;
      }
      return std::nullopt;
    case Value::Type::Array:
      out = Json::array();
      for (const Value& element : *value.array()) {
        // The null makes room for the element, so that the recursion can write through out.back().
        // That reference must not be kept past the next push_back, which may move the elements.
        out.push_back(nullptr);
        if (auto failure = toJson(element, out.back(), depth + 1)) return failure;
      }
      return std::nullopt;
    case Value::Type::String:
      out = *value.string();
      return std::nullopt;
    case Value::Type::Integer:
      out = *value.integer();
      return std::nullopt;
    case Value::Type::Real: {
      const double number = *value.real();
      // The library would write NaN and infinities as null without complaint, so they are refused
      // here, before the dump.
      if (std::isnan(number)) return "Invalid number value (NaN) in JSON write";
      if (std::isinf(number)) return "Invalid number value (infinite) in JSON write";
      out = number;
      return std::nullopt;
    }
    case Value::Type::Boolean:
      out = *value.boolean();
      return std::nullopt;
    // JSONSanitizedContainer turns dates into strings, so by way of JSONDataWithContainer only
    // data gets here. JSONDataWithObject does not sanitize, and a date makes it fail.
    case Value::Type::Date:
    case Value::Type::Data:
      return std::string("Invalid type in JSON write (") + platform::typeName(value.type()) + ")";
  }
  return "Invalid type in JSON write";
}

platform::Error writeError(const std::string& reason) {
  return platform::Error(kCocoaErrorDomain, kJSONWriteFailedCode, reason);
}

std::optional<std::string> write(const Value& container, std::optional<platform::Error>* error) {
  Json json;
  std::optional<std::string> failure = toJson(container, json, 0);
  if (!failure) {
    try {
      // Replace, not throw, on ill-formed UTF-8 in strings and keys.
      std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
      // Clears an error left over from an earlier call, so a caller may reuse one variable.
      if (error) error->reset();
      return text;
    } catch (const std::exception& exception) {
      failure = exception.what();
    }
  }
  if (error) *error = writeError(*failure);
  return std::nullopt;
}

// --- reading ---

// Deepest nesting of arrays and objects, stopping early once past the limit.
// Brackets inside strings do not count.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string and a bracket behind it is still not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // For [[1],{"a":[]}] the depth runs 1, 2, 1, 2, 3 and the result is 3.
      deepest = std::max(deepest, ++depth);
      if (deepest > kJSONMaxDepth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth is unsigned, so an unmatched closing bracket at depth 0 is passed over rather
      // than wrapping it round. The parser rejects such text later.
      --depth;
    }
  }
  return deepest;
}

// The value of `json`; false for a number too large for a double, which JSON
// text can spell ("1e400") but no writer could give back.
bool fromJson(const Json& json, Value& out) {
  switch (json.type()) {
    case Json::value_t::object: {
      platform::Dictionary dictionary;
      for (const auto& [key, element] : json.items()) {
        // The entry is created first and filled in place; the finished dictionary reaches `out`
        // only after each of its elements has converted.
        if (!fromJson(element, dictionary[key])) return false;
      }
      out = Value(std::move(dictionary));
      return true;
    }
    case Json::value_t::array: {
      platform::Array array(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) {
        if (!fromJson(json[i], array[i])) return false;
      }
      out = Value(std::move(array));
      return true;
    }
    case Json::value_t::string:
      out = Value(json.get_ref<const std::string&>());
      return true;
    case Json::value_t::boolean:
      out = Value(json.get<bool>());
      return true;
    case Json::value_t::number_integer:
      out = Value(json.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned: {
      const std::uint64_t number = json.get<std::uint64_t>();
      // The parser gives non-negative integers as unsigned. 9223372036854775807 still fits and
      // stays an integer; 9223372036854775808 becomes a real. Reals above that limit can lose low
      // digits: 18446744073709551615 turns into 18446744073709551616.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out = Value(static_cast<std::int64_t>(number));
      else
        out = Value(static_cast<double>(number));
      return true;
    }
    case Json::value_t::number_float:
      out = Value(json.get<double>());
      return std::isfinite(json.get<double>());
    default:
      out = Value();  // null (and the parser's internal "discarded", never seen here)
      return true;
  }
}

// The description is the same fixed sentence for each parse failure; the specific cause is found
// only under kDebugDescriptionKey.
platform::Error parseError(std::string detail) {
  return platform::Error(kCocoaErrorDomain, kJSONReadCorruptCode, kParseFailedDescription,
                         platform::Dictionary{{kDebugDescriptionKey, Value(std::move(detail))}});
}

// The parsed dictionary or array; none with the error in `error` otherwise.
platform::Value parse(std::string_view data, std::optional<platform::Error>& error) {
  // This has to come before the conversion, because fromJson calls itself once per level and has
  // no depth check of its own.
  if (nestingDepth(data) > kJSONMaxDepth) {
    error = parseError("Too many nested arrays or dictionaries.");
    return {};
  }
  try {
    const Json json = Json::parse(data);
    // The parser also accepts a bare string, number, boolean or null as a whole text, so the kind
    // at the top needs its own check.
    if (!json.is_object() && !json.is_array()) {
      error = parseError("JSON text did not start with array or object.");
      return {};
    }
    Value value;
    if (!fromJson(json, value)) {
      error = parseError("Number too large.");
      return {};
    }
    return value;
  } catch (const std::exception& exception) {
    error = parseError(exception.what());
    return {};
  }
}

// `expected` is Dictionary or Array to insist on that kind; with None neither check applies and
// both kinds pass.
platform::Value readContainer(std::optional<std::string_view> data, Value::Type expected,
                              std::optional<platform::Error>* errorOut) {
  std::optional<platform::Error> error;
  Value value;
  // Absent data leaves both the value and the error empty. Empty text is different: it goes to the
  // parser, which rejects it as malformed.
  if (data) {
    value = parse(*data, error);
    if (!error && expected == Value::Type::Dictionary && !value.isDictionary()) {
      error = platform::Error(kJSONErrorDomain, 0, "JSON dictionary expected. Other object received.",
                              {{kLocalizedRecoverySuggestionKey, Value("Try sending a JSON dictionary instead.")}});
    } else if (!error && expected == Value::Type::Array && !value.isArray()) {
      error = platform::Error(kJSONErrorDomain, 0, "JSON array expected. Other object received.",
                              {{kLocalizedRecoverySuggestionKey, Value("Try sending a JSON array instead.")}});
    }
    // A container of the wrong kind was parsed successfully and is still in `value`; dropping it
    // ensures that a caller never gets a value together with an error.
    if (error) value = Value();
  }
  // Written on success too, where it stores none over whatever the caller's variable held.
  if (errorOut) *errorOut = std::move(error);
  return value;
}

}  // namespace

const platform::DateFormatter& CVNJSONUtilities::JSONDateFormatter() {
  // Never destroyed: workers format dates during exit.
  static const auto& formatter = *new platform::DateFormatter(makeFormatter("yyyy-MM-dd'T'HH:mm:ssZZZ", "GMT"));
  return formatter;
}

const platform::DateFormatter& CVNJSONUtilities::JSONDateFormatterWithoutTimezone() {
  // Never destroyed: workers format dates during exit.
  static const auto& formatter = *new platform::DateFormatter(makeFormatter("yyyy-MM-dd HH:mm:ss", {}));
  return formatter;
}

std::optional<platform::Date> CVNJSONUtilities::dateWithJSONString(std::string_view text) {
  return parseDate(JSONDateFormatter(), text);
}

std::optional<std::string> CVNJSONUtilities::JSONStringWithDate(std::optional<platform::Date> date) {
  if (!date) return std::nullopt;
  return JSONDateFormatter().stringFromDate(*date);
}

std::optional<platform::Date> CVNJSONUtilities::dateWithJSONStringWithoutTimezone(std::string_view text) {
  return parseDate(JSONDateFormatterWithoutTimezone(), text);
}

std::optional<std::string> CVNJSONUtilities::JSONStringWithoutTimezoneWithDate(std::optional<platform::Date> date) {
  if (!date) return std::nullopt;
  return JSONDateFormatterWithoutTimezone().stringFromDate(*date);
}

std::string CVNJSONUtilities::safeJSONStringWithDate(std::optional<platform::Date> date) {
  return JSONStringWithDate(date).value_or("");
}

std::string CVNJSONUtilities::safeJSONStringWithoutTimezoneWithDate(std::optional<platform::Date> date) {
  return JSONStringWithoutTimezoneWithDate(date).value_or("");
}

std::optional<CVNJSONUtilities::JSONData> CVNJSONUtilities::JSONDataWithObject(const platform::Value& object) {
  if (object.isNone()) return std::nullopt;
  // The wrapping dictionary lets a scalar such as 5 be written, as the member "value". The object
  // is not sanitized, so a NaN, a date or data anywhere in it gives none, and the null error
  // pointer means the reason is lost.
  return write(Value(platform::Dictionary{{"value", object}}), nullptr);
}

platform::Value CVNJSONUtilities::JSONSanitizedContainer(const platform::Value& object) {
  switch (object.type()) {
    case Value::Type::Array: {
      platform::Array array;
      array.reserve(object.array()->size());
      for (const Value& element : *object.array()) array.push_back(JSONSanitizedContainer(element));
      return Value(std::move(array));
    }
    case Value::Type::Dictionary: {
      platform::Dictionary dictionary;
      for (const auto& [key, element] : *object.dictionary()) dictionary.emplace(key, JSONSanitizedContainer(element));
      return Value(std::move(dictionary));
    }
    case Value::Type::Real:
      // Only NaN is replaced. An infinite number stays as it is, and the later write refuses it.
      return std::isnan(*object.real()) ? Value(0.0) : object;
    case Value::Type::Date:
      return Value(safeJSONStringWithDate(object.date()));
    default:
      return object;
  }
}

std::optional<CVNJSONUtilities::JSONData> CVNJSONUtilities::JSONDataWithContainer(const platform::Value& container,
                                                                                 ErrorOut error) {
  // Tested before sanitizing, so a none value or a scalar gets this error and not an attempt to
  // write it.
  if (!container.isDictionary() && !container.isArray()) {
    if (error) *error = writeError("Invalid top-level type in JSON write");
    return std::nullopt;
  }
  // Sanitizing builds a new value, so the caller's container keeps its dates and NaN numbers.
  return write(JSONSanitizedContainer(container), error);
}

std::optional<CVNJSONUtilities::JSONData> CVNJSONUtilities::JSONDataWithResult(
    bool result, std::optional<std::string_view> errorDescription) {
  platform::Dictionary reply{{"success", Value(result)}};
  // An empty description still adds an "error" member; only an absent one leaves it out.
  if (errorDescription) reply.emplace("error", Value(*errorDescription));
  return write(Value(std::move(reply)), nullptr);
}

std::optional<platform::Dictionary> CVNJSONUtilities::dictionaryWithJSONData(std::optional<std::string_view> data,
                                                                            ErrorOut error) {
  Value value = readContainer(data, Value::Type::Dictionary, error);
  // The value is none both after a failure and for absent data; only the error tells the two
  // apart.
  if (!value.isDictionary()) return std::nullopt;
  return std::move(*value.dictionary());
}

std::optional<platform::Array> CVNJSONUtilities::arrayWithJSONData(std::optional<std::string_view> data,
                                                                  ErrorOut error) {
  Value value = readContainer(data, Value::Type::Array, error);
  if (!value.isArray()) return std::nullopt;
  return std::move(*value.array());
}

platform::Value CVNJSONUtilities::containerWithJSONData(std::optional<std::string_view> data, ErrorOut error) {
  // None as the expected kind turns off the kind checks; parse has already limited the top to a
  // dictionary or an array.
  return readContainer(data, Value::Type::None, error);
}

}  // namespace foundation
