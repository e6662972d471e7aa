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

#include <string>
#include <string_view>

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

}  // namespace graphics::items
