#pragma once
// The arithmetic of item expressions once their references are replaced by
// numbers: decimal numbers, + - * /, unary minus, parentheses and the
// comparisons < <= > >= == != (1 when true, 0 when false). Nothing else: no
// names, no functions, so text read from a project file is never run as code.
//
// A number without a fraction or exponent is an integer, and an integer
// divided by an integer truncates toward zero (7/2 is 3): stored projects
// were laid out with that arithmetic. An integer result that would overflow
// is computed in doubles instead.
//
// Pure functions; any thread.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graphics::items {

inline constexpr std::size_t kExpressionMaxLength = 4096;
inline constexpr int kExpressionMaxDepth = 64;

struct ExpressionResult {
  double value = 0;
  // Empty when the text evaluated; otherwise why it did not.
  std::string error;
  bool ok() const { return error.empty(); }
};

// Refuses (with the reason) a syntax error, a division by zero, nesting deeper
// than kExpressionMaxDepth, a text longer than kExpressionMaxLength and a
// result that is not finite.
ExpressionResult evaluateArithmetic(std::string_view text);

// A number as the evaluator holds it: an integer or a double. Plain data,
// so a stack of them costs nothing to set up; `{}` is the integer 0.
struct ArithmeticNumber {
  bool isReal;
  std::int64_t integer;
  double real;
};

namespace detail {
ArithmeticNumber arithmeticNumberOfUncommonReal(double value);
}  // namespace detail

// What the evaluator reads where a value's text is written in place of an
// operand: the integer's decimal digits, or the double's shortest decimal
// form (see CVNExpression), a negative value as a minus sign and its size.
inline ArithmeticNumber arithmeticNumberOfInteger(std::int64_t value) {
  // The text "-9223372036854775808" reads its digits as a double, one past the integers.
  if (value == std::numeric_limits<std::int64_t>::min()) return {true, 0, static_cast<double>(value)};
  return {false, value, 0};
}
inline ArithmeticNumber arithmeticNumberOfReal(double value) {
  // Here the usual ones: a fraction, and a whole number whose digits the
  // exponent form ("1e+06") cannot shorten, as it needs five trailing zeros.
  if (std::fabs(value) < 0x1p53) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) != value) return {true, 0, value};
    if (whole % 100000 != 0) return {false, whole, 0};
  }
  return detail::arithmeticNumberOfUncommonReal(value);
}

// An expression text whose operands are filled in at each evaluation, parsed
// once. kArithmeticSlot stands for each operand to fill in. Running it gives
// what evaluateArithmetic gives for the text with each slot's number written
// in, or false where that would fail (the caller then evaluates the text
// itself, for its message).
inline constexpr char kArithmeticSlot = '\x01';

class ArithmeticProgram {
 public:
  // None when the text with its slots does not parse, when a slot touches a
  // character that would run into the number written there (a digit, "." or
  // an exponent's "e"), when a slot nests too deeply to take a minus sign,
  // or when the written text could outgrow kExpressionMaxLength.
  static std::optional<ArithmeticProgram> compile(std::string_view text);

  std::size_t slotCount() const { return slotCount_; }
  // `slots` holds slotCount() numbers, in the order of the slots in the text.
  std::optional<double> run(std::span<const ArithmeticNumber> slots) const;

  enum class Operation : std::uint8_t { Number, Slot, Add, Subtract, Multiply, Divide, Compare };
  struct Step {
    Operation operation = Operation::Number;
    std::string_view comparison;  // for Compare: one of the six operators (static text)
    ArithmeticNumber number;      // for Number
    std::size_t slot = 0;         // for Slot
  };

 private:
  std::vector<Step> steps_;
  std::size_t slotCount_ = 0;
  std::size_t stackSize_ = 0;
};

}  // namespace graphics::items
