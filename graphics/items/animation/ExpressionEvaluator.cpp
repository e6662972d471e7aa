// Recursive descent over the expression grammar:
//   comparison := sum (("<" | "<=" | ">" | ">=" | "==" | "!=") sum)*
//   sum        := product (("+" | "-") product)*
//   product    := unary (("*" | "/") unary)*
//   unary      := "-" unary | "+" unary | primary
//   primary    := number | "(" comparison ")"
#include "graphics/items/animation/ExpressionEvaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace graphics::items {

namespace {

// Plain ASCII tests: the locale's classification costs a call per character.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An integer or a double; a plain pair rather than a variant, which the
// compiler copies through memory at every step.
struct Number {
  Number() = default;
  explicit Number(std::int64_t value) : integerValue(value) {}
  explicit Number(double value) : isReal(true), realValue(value) {}
  bool isInteger() const { return !isReal; }
  std::int64_t integer() const { return integerValue; }
  double real() const { return isReal ? realValue : static_cast<double>(integerValue); }

  bool isReal = false;
  std::int64_t integerValue = 0;
  double realValue = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  ExpressionResult run() {
    Number result = comparison();
    skipBlanks();
    if (error_.empty() && at_ != text_.size()) fail("unexpected '" + std::string(1, text_[at_]) + "'");
    if (!error_.empty()) return {0, error_};
    const double value = result.real();
    if (!std::isfinite(value)) return {0, "result is not finite"};
    return {value, {}};
  }

 private:
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message) + " at " + std::to_string(at_);
  }
  bool failed() const { return !error_.empty(); }

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }
  bool accept(std::string_view token) {
    skipBlanks();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  char peek() {
    skipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  Number comparison() {
    Number left = sum();
    while (!failed()) {
      const char next = peek();
      if (next != '<' && next != '>' && next != '=' && next != '!') break;
      // Two-character operators first, so "<=" is not read as "<".
      static constexpr std::string_view kOperators[] = {"<=", ">=", "==", "!=", "<", ">"};
      std::string_view found;
      for (std::string_view op : kOperators) {
        if (accept(op)) {
          found = op;
          break;
        }
      }
      if (found.empty()) break;
      const Number right = sum();
      const double a = left.real(), b = right.real();
      bool holds = false;
      if (found == "<=") holds = a <= b;
      else if (found == ">=") holds = a >= b;
      else if (found == "==") holds = a == b;
      else if (found == "!=") holds = a != b;
      else if (found == "<") holds = a < b;
      else holds = a > b;
      left = Number{std::int64_t{holds ? 1 : 0}};
    }
    return left;
  }

  // The operator at the current place when it is `first` or `second`, taken; else 0.
  char take(char first, char second) {
    const char next = peek();
    if (next != first && next != second) return '\0';
    ++at_;
    return next;
  }

  Number sum() {
    Number left = product();
    while (!failed()) {
      const char op = take('+', '-');
      if (!op) break;
      left = arithmetic(left, product(), op);
    }
    return left;
  }

  Number product() {
    Number left = unary();
    while (!failed()) {
      const char op = take('*', '/');
      if (!op) break;
      left = arithmetic(left, unary(), op);
    }
    return left;
  }

  // Each sign and each parenthesis nests one level deeper.
  Number unary() {
    const char sign = take('-', '+');
    if (!sign) return primary();
    if (!enter()) return {};
    Number operand = unary();
    --depth_;
    return sign == '-' ? arithmetic(Number{std::int64_t{0}}, operand, '-') : operand;
  }

  Number primary() {
    if (take('(', '(')) {
      if (!enter()) return {};
      Number inner = comparison();
      --depth_;
      if (!failed() && !accept(")")) fail("missing ')'");
      return inner;
    }
    return number();
  }

  Number number() {
    skipBlanks();
    const std::size_t start = at_;
    bool isInteger = true;
    while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      isInteger = false;
      ++at_;
      while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
    }
    const bool hasDigits = at_ - start > (isInteger ? 0u : 1u);
    if (!hasDigits) {
      at_ = start;
      fail(at_ < text_.size() ? "unexpected '" + std::string(1, text_[at_]) + "'" : "missing number");
      return {};
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      std::size_t exponent = at_ + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (exponent < text_.size() && isDigit(text_[exponent])) {
        isInteger = false;
        at_ = exponent;
        while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (isInteger) {
      std::int64_t integer = 0;
      if (std::from_chars(first, last, integer).ec == std::errc()) return Number{integer};
      // Too long for an integer: read it as a double.
    }
    double real = 0;
    std::from_chars(first, last, real);
    return Number{real};
  }

  Number arithmetic(const Number& a, const Number& b, char op) {
    if (failed()) return {};
    if (a.isInteger() && b.isInteger()) {
      std::int64_t result = 0;
      bool overflow = false;
      switch (op) {
        case '+': overflow = __builtin_add_overflow(a.integer(), b.integer(), &result); break;
        case '-': overflow = __builtin_sub_overflow(a.integer(), b.integer(), &result); break;
        case '*': overflow = __builtin_mul_overflow(a.integer(), b.integer(), &result); break;
        default:
          if (b.integer() == 0) {
            fail("division by zero");
            return {};
          }
          overflow = a.integer() == std::numeric_limits<std::int64_t>::min() && b.integer() == -1;
          if (!overflow) result = a.integer() / b.integer();
      }
      if (!overflow) return Number{result};
    }
    const double x = a.real(), y = b.real();
    switch (op) {
      case '+': return Number{x + y};
      case '-': return Number{x - y};
      case '*': return Number{x * y};
      default:
        if (y == 0) {
          fail("division by zero");
          return {};
        }
        return Number{x / y};
    }
  }

  bool enter() {
    if (++depth_ > kExpressionMaxDepth) {
      fail("nested too deeply");
      return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

ExpressionResult evaluateArithmetic(std::string_view text) {
  if (text.size() > kExpressionMaxLength) return {0, "text longer than " + std::to_string(kExpressionMaxLength)};
  return Parser(text).run();
}

}  // namespace graphics::items
