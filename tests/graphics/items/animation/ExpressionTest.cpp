// Expressions: references observed and substituted, the items held weakly,
// chains, and the arithmetic that evaluates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/animation/ExpressionEvaluator.h"
#include "graphics/items/base/CVNCGItem.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Rect;

// Exercises expressions at two levels. The fixture tests place items in one project, attach a text
// such as "$(A.width) + 10" to a property, then change the item it names and read the target
// again, so a change travels from the source's setter through the observation and the evaluation
// into the target's setter. The later tests skip the items: one feeds texts straight to the
// evaluator, the other compiles a text with slots once and compares each run with evaluating the
// same text with the number written in. The project does not keep its items alive, so a test must
// hold the pointer of an item for as long as it should be found.
class ExpressionTest : public ::testing::Test {
 protected:
  // The expected numbers lean on these sizes: 200 wide unless told otherwise, 50 high, at the
  // origin. The ID and the place in the project are what let a reference find the item.
  std::shared_ptr<CVNCGItem> item(const std::string& uniqueID, double width = 200) {
    auto made = CVNCGItem::createWithFrame(Rect{{0, 0}, {width, 50}});
    made->setUniqueID(uniqueID);
    project_.add(made);
    return made;
  }
  // Binds `key` of `target` to `text` and starts it, as the item does.
  std::shared_ptr<CVNExpression> bind(const std::shared_ptr<CVNCGItem>& target, const std::string& key,
                                      const std::string& text) {
    // The text is set before the observers are, since the references in it decide what is
    // observed. The closing updateValue writes a first result, so a test can read the target
    // before any source has changed.
    auto expression = CVNExpression::initWithObject(target, key, &project_);
    expression->setExpressionString(text);
    target->addExpression(expression);
    expression->updateObservers();
    expression->updateValue();
    return expression;
  }

  // Declared before the project and therefore destroyed after it.
  testing::ScopedItemDefaults defaults_;
  testing::ProjectWithItems project_;
};

TEST_F(ExpressionTest, APropertyFollowsAnotherItemsWidth) {
  const auto source = item("A");
  const auto target = item("B");
  bind(target, "minX", "$(A.width) + 10");
  EXPECT_EQ(target->minX(), 210);
  // Only the source is touched here. The new 260 can reach the target only through the observation
  // that bind set up.
  source->setWidth(250);
  EXPECT_EQ(target->minX(), 260);
}

// A reference that gives no number becomes 0, so each result is the constant alone. The constants
// differ from case to case, so a value left over from the case before cannot pass for the right
// one.
TEST_F(ExpressionTest, ReferencesThatResolveToNoNumberCountAsZero) {
  testing_support::CapturedDiagnostics diagnostics;
  const auto source = item("A");
  source->setDisplayName("Text");
  const auto target = item("B");
  struct Case {
    const char* text;
    double minX;
    // Counts items, not keys, and a key need not be usable to count: with "$(A.nonsense)" item A
    // is still observed, while a missing ID or a missing key gives 0.
    std::size_t observed;
  };
  const Case cases[] = {
      {"$(NOPE.width) + 5", 5, 0},             // no item has the ID
      {"$(A.displayName) + 3", 3, 1},          // a string value
      {"$(A) + 4", 4, 0},                      // no dot
      {"$(A.) + 6", 6, 0},                     // nothing after the dot
      {"$(4F1C-9A2E-DELETED.width) + 7", 7, 0},  // a deleted item's hyphenated ID
      {"$(A.nonsense) + 8", 8, 1},             // a key the item lacks: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto expression = bind(target, "minX", c.text);
    EXPECT_EQ(target->minX(), c.minX);
    EXPECT_EQ(expression->observedObjectCount(), c.observed);
  }
  EXPECT_EQ(diagnostics.count("A doesn't responds to nonsense"), 1u);
}

TEST_F(ExpressionTest, AKeyReferencedTwiceIsObservedOnceAndStopObserversEndsIt) {
  const auto source = item("A");
  const auto target = item("B");
  const auto expression = bind(target, "width", "$(A.width) + $(A.width) - $(A.height)");
  // Repeats are dropped and the order of first mention is kept. The value still uses both mentions
  // of the width: 200 + 200 - 50 = 350.
  EXPECT_EQ(expression->keysToObserve(0), (std::vector<std::string>{"width", "height"}));
  EXPECT_EQ(expression->uniqueIDs(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(target->width(), 350);
  expression->stopObservers();
  EXPECT_EQ(expression->observedObjectCount(), 0u);
  // If the observation were still alive, this would give 300 + 300 - 50 = 550.
  source->setWidth(300);
  EXPECT_EQ(target->width(), 350);
}

TEST_F(ExpressionTest, AChainOfThreeItemsPropagates) {
  const auto first = item("A");
  const auto second = item("B");
  const auto third = item("C");
  bind(second, "minX", "$(A.width) + 10");
  // The reference is to maxX, which nobody sets directly: B's expression writes minX, and the
  // change has to be told for maxX as well. At the start B.maxX is 210 + 200 = 410, so C gets 820;
  // with A at 100 wide it is 310, so C gets 620.
  bind(third, "minX", "$(B.maxX) * 2");
  EXPECT_EQ(third->minX(), 2 * (210 + 200));
  first->setWidth(100);
  EXPECT_EQ(second->minX(), 110);
  EXPECT_EQ(third->minX(), 2 * (110 + 200));
}

TEST_F(ExpressionTest, HoldsItemsWeaklyAndOutlivesThem) {
  auto source = item("A");
  auto target = item("B");
  const auto expression = bind(target, "minX", "$(A.width) + 1");
  // The item owns the expression; the expression does not own the item.
  const std::weak_ptr<CVNCGItem> weakTarget = target;
  // The test still holds the expression here, so a strong reference from it to its target would
  // keep the item alive and fail the next check.
  target.reset();
  EXPECT_TRUE(weakTarget.expired());
  expression->updateValue();  // nothing left to set: no call

  auto other = item("C");
  const auto follower = bind(other, "minX", "$(A.width) + 1");
  source.reset();  // removed: its reference now counts as 0
  follower->updateValue();
  EXPECT_EQ(other->minX(), 1);
}

TEST_F(ExpressionTest, AChainLongerThanTheLimitStopsThere) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  std::vector<std::shared_ptr<CVNCGItem>> chain{item("I0")};
  // Builds I0 to I(limit + 4), each one to the right of the item before it. An item is bound while
  // nothing follows it yet, so building the chain causes no long propagation and item n starts at
  // n.
  for (int index = 1; index <= kExpressionChainLimit + 4; ++index) {
    chain.push_back(item("I" + std::to_string(index)));
    bind(chain.back(), "minX", "$(I" + std::to_string(index - 1) + ".minX) + 1");
  }
  chain.front()->setMinX(1000);
  // Item n should become 1000 + n. The last one to do so is at the limit itself; the one after it
  // keeps the value it got when bound, and the single log line shows that the items further on
  // were not tried either.
  EXPECT_EQ(chain[kExpressionChainLimit]->minX(), 1000 + kExpressionChainLimit);
  EXPECT_EQ(chain[kExpressionChainLimit + 1]->minX(), kExpressionChainLimit + 1);  // its start value
  EXPECT_EQ(log.linesWith("chain of expressions deeper than"), 1u);
}

TEST_F(ExpressionTest, AnEvaluationErrorLeavesTheValueAndLogs) {
  testing_support::CapturedTechnicalLog log(defaults_.userDefaults());
  const auto target = item("B");
  // A value other than 0 tells "left alone" apart from "evaluated to 0".
  target->setMinX(42);
  bind(target, "minX", "system(1)");
  EXPECT_EQ(target->minX(), 42);
  EXPECT_EQ(log.linesWith("GRV: Expression: Error: 'system(1)' for 'minX'"), 1u);

  // A text too long to be an expression observes nothing.
  item("A");
  // Each round adds a reference and a plus, and the final "1" completes the sum. The text is thus
  // well formed, and its length is the only thing that makes it unacceptable.
  std::string huge;
  while (huge.size() <= kExpressionTextMaxLength) huge += "$(A.width)+";
  const auto expression = bind(target, "minX", huge + "1");
  EXPECT_EQ(expression->observedObjectCount(), 0u);
  EXPECT_EQ(target->minX(), 42);
  EXPECT_EQ(log.linesWith("not observed"), 1u);
}

TEST(ExpressionEvaluatorTest, EvaluatesArithmeticAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    double value;  // NaN: refused
  };
  // NaN is equal to nothing, itself included, so the loop has to recognise the marker with isnan.
  const double refused = std::nan("");
  // Whole numbers use integer arithmetic, which truncates toward zero: 7/2 is 3 and -7/2 is -3,
  // while one decimal point makes it 3.5. A sum beyond the 64-bit range moves to double instead of
  // wrapping, and a comparison gives 1 or 0. Division by zero and an infinite result are errors.
  // Brackets may nest 64 deep, not 65.
  const Case cases[] = {
      {"7/2", 3},
      {"7.0/2", 3.5},
      {"-7/2", -3},
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"- -4", 4},
      {"2 - 3 - 4", -5},
      {"1e3 + .5", 1000.5},
      {"3 > 2", 1},
      {"2 >= 3", 0},
      {"1 + 1 == 2", 1},
      {"2 != 2", 0},
      {"9223372036854775807 + 1", 9223372036854775808.0},
      {"1/0", refused},
      {"1.0/0", refused},
      {"system(1)", refused},
      {"abs(-1)", refused},
      {"", refused},
      {"1 +", refused},
      {"(1", refused},
      {"1 2", refused},
      {"1e308 * 10", refused},
      {std::string(64, '(') + "1" + std::string(64, ')'), 1},
      {std::string(65, '(') + "1" + std::string(65, ')'), refused},
      {std::string(4097, ' ') , refused},
  };
  for (const Case& c : cases) {
    // Shortened so that a failure in the longest case does not print thousands of blanks.
    SCOPED_TRACE(c.text.substr(0, 80));
    const ExpressionResult result = evaluateArithmetic(c.text);
    if (std::isnan(c.value)) {
      EXPECT_FALSE(result.ok());
    } else {
      EXPECT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(result.value, c.value);
    }
  }
}

// Evaluating with the numbers filled in must give exactly what evaluating the
// text with the numbers written in gives (how each number is written decides
// integer or double arithmetic), or give nothing where that text fails.
TEST(ArithmeticProgramTest, GivesWhatTheWrittenTextGives) {
  // The mix matters because to_chars picks the shorter notation: 200.0 is written "200" and
  // calculates as an integer, while 100000.0 is written "1e+05" and calculates as a double. "7 /
  // $" therefore gives 0 for the first and 0.00007 for the second, and the compiled program has to
  // make the same choice.
  const std::vector<double> reals{200.0, 7.0, -7.0, 0.5, -0.0, 0.0, 1e6, 123456.0, 1234567.0, 1e15, 120000000.0,
                                  9007199254740992.0, 1e20, 1.5e300, -2.25, 0.1, 1e-7, std::nan(""), INFINITY,
                                  // About the edges of the inline path: five trailing zeros, 2^53.
                                  100000.0, -1e6, -123456.0, 9007199254740991.0, -9007199254740994.0, -0.5};
  const std::vector<std::int64_t> integers{0, 2, -3, 100, std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()};
  const std::vector<std::string> texts{"$ + 10", "10 - $", "-$", "7 / $", "$ / 2", "2*-$", "($ - 1) / ($ + 1)",
                                       "$ < 5", "$ == 200", "$*$*$", "-(-$)", "$ * 1e300"};
  const auto written = [](const std::string& text, const std::string& number) {
    std::string out;
    for (char c : text) out += c == '$' ? number : std::string(1, c);
    return out;
  };
  const auto check = [&](const std::string& text, const std::string& number, const ArithmeticNumber& filled) {
    SCOPED_TRACE(text + " with " + number);
    std::string withSlots = text;
    std::replace(withSlots.begin(), withSlots.end(), '$', kArithmeticSlot);
    const auto program = ArithmeticProgram::compile(withSlots);
    // An ASSERT inside the lambda leaves the lambda only, so the remaining combinations still run.
    ASSERT_TRUE(program.has_value());
    // Every slot gets the same number, as the written text does: "$*$*$" needs three.
    const std::vector<ArithmeticNumber> slots(program->slotCount(), filled);
    const std::optional<double> run = program->run(slots);
    const ExpressionResult expected = evaluateArithmetic(written(text, number));
    // Failing together is a match too, as for "7 / $" with 0 or "$ * 1e300" with 1e20, whose
    // product is infinite.
    ASSERT_EQ(run.has_value(), expected.ok()) << expected.error;
    if (run) {
      EXPECT_EQ(*run, expected.value);
      // 0.0 and -0.0 compare equal, so the sign needs its own check.
      EXPECT_EQ(std::signbit(*run), std::signbit(expected.value));
    }
  };
  for (const std::string& text : texts) {
    for (double real : reals) {
      char number[64] = "0";
      // NaN and the infinities keep the "0" from the line above, which requires the filled-in form
      // to count them as zero. to_chars writes no terminator; the range stops one short to leave
      // room for it.
      if (std::isfinite(real)) *std::to_chars(number, number + sizeof number - 1, real).ptr = '\0';
      check(text, number, arithmeticNumberOfReal(real));
    }
    for (std::int64_t integer : integers) check(text, std::to_string(integer), arithmeticNumberOfInteger(integer));
  }
  // Where a number would run into the text around it, or could not take its
  // minus sign within the nesting limit, there is no program: the text decides.
  const std::vector<std::string> refused{"1$", "$.5", "$e3", "1e$", "2 $", "$$",
                                         std::string(64, '(') + "$" + std::string(64, ')')};
  for (const std::string& text : refused) {
    std::string withSlots = text;
    std::replace(withSlots.begin(), withSlots.end(), '$', kArithmeticSlot);
    EXPECT_FALSE(ArithmeticProgram::compile(withSlots).has_value()) << text;
  }
}

}  // namespace
}  // namespace graphics::items
