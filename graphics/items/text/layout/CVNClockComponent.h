#pragma once
// CVNClockComponent: a text component that shows the current time in the
// format of its token ("<#Time#>" medium time, "<#ShortTime#>" short time,
// "<!DC:pattern!>" a date pattern). Its box is measured once on a reference
// time with every digit made "8", so the texture keeps one size while the
// time changes; the string follows the wall time of platform::Clock, redrawn
// once the shown second is 1.0 s or more away.

#include <memory>
#include <optional>

#include "graphics/items/text/layout/CVNTextComponent.h"
#include "platform/text/DateFormatter.h"

namespace graphics::items {

class CVNClockComponent final : public CVNTextComponent {
 public:
  static std::shared_ptr<CVNClockComponent> clockComponentWithAttributedString(const CVNAttributedString& token);

  // The pattern a token stands for: the locale's medium or short time for
  // the time tokens, the text between "<!DC:" and "!>" for a date token.
  static std::string datePatternForToken(const icu::UnicodeString& token);

  // The wall time shown, whole seconds since 1970.
  double updateStringTimeStamp() const;
  void updateClockString();
  // The time argument is ignored: clocks follow the wall time.
  void prepareForTime(double time) override;

 private:
  CVNClockComponent(const CVNAttributedString& measured, CVNTextAttributes attributes,
                    std::optional<platform::DateFormatter> formatter);

  const CVNTextAttributes attributes_;
  const std::optional<platform::DateFormatter> formatter_;  // none for a pattern ICU refused
  double stamp_ = 0;                                        // guarded by mutex_
};

}  // namespace graphics::items
