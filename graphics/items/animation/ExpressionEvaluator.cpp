// Recursive descent over the expression grammar:
//   comparison := sum (("<" | "<=" | ">" | ">=" | "==" | "!=") sum)*
//   sum        := product (("+" | "-") product)*
//   product    := unary (("*" | "/") unary)*
//   unary      := "-" unary | "+" unary | primary
//   primary    := number | "(" comparison ")"
#include "graphics/items/animation/ExpressionEvaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graphics/items/AsciiText.h"

namespace graphics::items {

namespace {

// Blanks as the C locale knows them, whatever locale the process runs in.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using Number = ArithmeticNumber;

Number integerNumber(std::int64_t value) { return Number{false, value, 0}; }
Number realNumber(double value) { return Number{true, 0, value}; }
double realOf(const Number& number) { return number.isReal ? number.real : static_cast<double>(number.integer); }

// a op b for + - * /, in integers while both are and the result fits; false
// for a division by zero.
bool combine(const Number& a, const Number& b, char op, Number& result) {
  if (!a.isReal && !b.isReal) {
    std::int64_t value = 0;
    bool overflow = false;
    switch (op) {
      case '+': overflow = __builtin_add_overflow(a.integer, b.integer, &value); break;
      case '-': overflow = __builtin_sub_overflow(a.integer, b.integer, &value); break;
      case '*': overflow = __builtin_mul_overflow(a.integer, b.integer, &value); break;
      default:
        if (b.integer == 0) return false;
        overflow = a.integer == std::numeric_limits<std::int64_t>::min() && b.integer == -1;
        if (!overflow) value = a.integer / b.integer;
    }
    if (!overflow) {
      result = integerNumber(value);
      return true;
    }
  }
  const double x = realOf(a), y = realOf(b);
  switch (op) {
    case '+': result = realNumber(x + y); return true;
    case '-': result = realNumber(x - y); return true;
    case '*': result = realNumber(x * y); return true;
    default:
      if (y == 0) return false;
      result = realNumber(x / y);
      return true;
  }
}

// 1 when a `op` b holds for one of the six comparison operators, else 0.
Number compare(const Number& left, const Number& right, std::string_view op) {
  const double a = realOf(left), b = realOf(right);
  bool holds = false;
  if (op == "<=") holds = a <= b;
  else if (op == ">=") holds = a >= b;
  else if (op == "==") holds = a == b;
  else if (op == "!=") holds = a != b;
  else if (op == "<") holds = a < b;
  else holds = a > b;
  return integerNumber(holds ? 1 : 0);
}

// The number a decimal text stands for: an integer without fraction or
// exponent while it fits, else a double.
Number numberFrom(const char* first, const char* last, bool isInteger) {
  if (isInteger) {
    std::int64_t integer = 0;
    if (std::from_chars(first, last, integer).ec == std::errc()) return integerNumber(integer);
    // Too long for an integer: read it as a double.
  }
  double real = 0;
  std::from_chars(first, last, real);
  return realNumber(real);
}

bool touchesNumber(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E'; }

using Step = ArithmeticProgram::Step;
using Operation = ArithmeticProgram::Operation;

// Evaluates a text as it reads it or, given the steps to fill, writes its
// operations down in evaluation order with kArithmeticSlot read as an operand.
class Parser {
 public:
  explicit Parser(std::string_view text, std::vector<Step>* steps = nullptr) : text_(text), steps_(steps) {}

  ExpressionResult run() {
    Number result = comparison();
    skipBlanks();
    if (error_.empty() && at_ != text_.size()) fail("unexpected '" + std::string(1, text_[at_]) + "'");
    if (!error_.empty()) return {0, error_};
    const double value = realOf(result);
    if (!std::isfinite(value)) return {0, "result is not finite"};
    return {value, {}};
  }

  // The deepest nesting at which a slot stands.
  int deepestSlot() const { return deepestSlot_; }

 private:
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message) + " at " + std::to_string(at_);
  }
  bool failed() const { return !error_.empty(); }
  bool writing() const { return steps_ != nullptr; }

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
      if (writing()) {
        steps_->push_back(Step{Operation::Compare, found, {}, 0});
      } else {
        left = compare(left, right, found);
      }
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
    if (sign == '-' && writing()) steps_->push_back(Step{Operation::Number, {}, integerNumber(0), 0});
    Number operand = unary();
    --depth_;
    return sign == '-' ? arithmetic(integerNumber(0), operand, '-') : operand;
  }

  Number primary() {
    if (take('(', '(')) {
      if (!enter()) return {};
      Number inner = comparison();
      --depth_;
      if (!failed() && !accept(")")) fail("missing ')'");
      return inner;
    }
    if (writing() && peek() == kArithmeticSlot) {
      ++at_;
      deepestSlot_ = std::max(deepestSlot_, depth_);
      steps_->push_back(Step{Operation::Slot, {}, {}, slots_++});
      return {};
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
    const Number read = numberFrom(text_.data() + start, text_.data() + at_, isInteger);
    if (writing()) steps_->push_back(Step{Operation::Number, {}, read, 0});
    return read;
  }

  Number arithmetic(const Number& a, const Number& b, char op) {
    if (failed()) return {};
    if (writing()) {
      static constexpr Operation kOperations[] = {Operation::Add, Operation::Subtract, Operation::Multiply,
                                                  Operation::Divide};
      steps_->push_back(Step{kOperations[op == '+' ? 0 : op == '-' ? 1 : op == '*' ? 2 : 3], {}, {}, 0});
      return {};
    }
    Number result{};
    if (!combine(a, b, op, result)) {
      fail("division by zero");
      return {};
    }
    return result;
  }

  bool enter() {
    if (++depth_ > kExpressionMaxDepth) {
      fail("nested too deeply");
      return false;
    }
    return true;
  }

  std::string_view text_;
  std::vector<Step>* steps_;  // null when evaluating
  std::size_t at_ = 0;
  int depth_ = 0;
  int deepestSlot_ = 0;
  std::size_t slots_ = 0;
  std::string error_;
};

}  // namespace

ExpressionResult evaluateArithmetic(std::string_view text) {
  if (text.size() > kExpressionMaxLength) return {0, "text longer than " + std::to_string(kExpressionMaxLength)};
  return Parser(text).run();
}

namespace detail {

// What the inline form leaves: not a number, a whole number with five
// trailing zeros or more, or one past 2^53.
ArithmeticNumber arithmeticNumberOfUncommonReal(double value) {
  if (!std::isfinite(value)) return integerNumber(0);  // written as "0"
  // A fraction or an exponent in the text makes it a double; the shortest
  // form reads back as the very value.
  if (std::fabs(value) < 0x1p53) {
    // Whole doubles below 2^53 are consecutive, and larger are whole.
    const auto whole = static_cast<std::int64_t>(value);
    // A whole number is written with its digits unless the exponent form
    // ("1e+06") is shorter; a tie keeps the digits.
    std::uint64_t magnitude = static_cast<std::uint64_t>(whole < 0 ? -whole : whole);
    if (magnitude == 0) return integerNumber(0);  // "0" or "-0"
    int digits = 0, trailingZeros = 0;
    bool inTrailingZeros = true;
    for (; magnitude != 0; magnitude /= 10, ++digits) {
      if (inTrailingZeros && magnitude % 10 == 0) {
        ++trailingZeros;
      } else {
        inTrailingZeros = false;
      }
    }
    const int significant = digits - trailingZeros;
    const int exponentForm = (significant == 1 ? 1 : significant + 1) + 4;  // "d.ddde+XX"
    return digits <= exponentForm ? integerNumber(whole) : realNumber(value);
  }
  // Larger whole numbers: read back from the text itself.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  const std::string_view form(text, static_cast<std::size_t>(written.ptr - text));
  const bool negative = form.front() == '-';
  const std::string_view digits = negative ? form.substr(1) : form;
  const bool isInteger = digits.find_first_of(".eE") == std::string_view::npos;
  const Number magnitude = numberFrom(digits.data(), digits.data() + digits.size(), isInteger);
  Number result = magnitude;
  if (negative) combine(integerNumber(0), magnitude, '-', result);
  return result;
}

}  // namespace detail

std::optional<ArithmeticProgram> ArithmeticProgram::compile(std::string_view text) {
  ArithmeticProgram program;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != kArithmeticSlot) continue;
    if ((at > 0 && touchesNumber(text[at - 1])) || (at + 1 < text.size() && touchesNumber(text[at + 1]))) {
      return std::nullopt;
    }
  }
  Parser parser(text, &program.steps_);
  if (!parser.run().ok() || parser.deepestSlot() + 1 > kExpressionMaxDepth) return std::nullopt;
  for (const Step& step : program.steps_) program.slotCount_ += step.operation == Operation::Slot ? 1 : 0;
  // A number's text is at most 24 characters ("-2.2250738585072014e-308").
  constexpr std::size_t kLongestNumber = 24;
  if (text.size() - program.slotCount_ + program.slotCount_ * kLongestNumber > kExpressionMaxLength) {
    return std::nullopt;
  }
  std::size_t depth = 0;
  for (const Step& step : program.steps_) {
    const bool pushes = step.operation == Operation::Number || step.operation == Operation::Slot;
    depth = pushes ? depth + 1 : depth - 1;
    program.stackSize_ = std::max(program.stackSize_, depth);
  }
  return program;
}

std::optional<double> ArithmeticProgram::run(std::span<const ArithmeticNumber> slots) const {
  if (slots.size() != slotCount_) return std::nullopt;
  constexpr std::size_t kInlineStack = 16;
  Number inlineStack[kInlineStack];
  std::vector<Number> largeStack;
  Number* stack = inlineStack;
  if (stackSize_ > kInlineStack) {
    largeStack.resize(stackSize_);
    stack = largeStack.data();
  }
  std::size_t top = 0;
  for (const Step& step : steps_) {
    switch (step.operation) {
      case Operation::Number: stack[top++] = step.number; break;
      case Operation::Slot: stack[top++] = slots[step.slot]; break;
      case Operation::Compare:
        --top;
        stack[top - 1] = compare(stack[top - 1], stack[top], step.comparison);
        break;
      default: {
        static constexpr char kOperators[] = {'+', '-', '*', '/'};
        const char op = kOperators[static_cast<int>(step.operation) - static_cast<int>(Operation::Add)];
        --top;
        if (!combine(stack[top - 1], stack[top], op, stack[top - 1])) return std::nullopt;
      }
    }
  }
  const double result = realOf(stack[0]);
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace graphics::items
