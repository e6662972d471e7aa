#pragma once
// CVNClockComponent: a text component that shows the current time in the
// format of its token ("<#Time#>" medium time, "<#ShortTime#>" short time,
// "<!DC:pattern!>" a date pattern). Its box is measured once on a reference
// time with every digit made "8", so the texture keeps one size while the
// time changes; the string follows the wall time of platform::Clock, redrawn
// once the shown second is 1.0 s or more away. When the current locale
// changes, the formatter takes the first preferred language's.

#include <memory>
#include <optional>

#include "graphics/items/text/layout/CVNTextComponent.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/text/DateFormatter.h"

namespace graphics::items {

class CVNClockComponent final : public CVNTextComponent {
 public:
  static std::shared_ptr<CVNClockComponent> clockComponentWithAttributedString(const CVNAttributedString& token);

  // The pattern a token stands for: the locale's medium or short time for
  // the time tokens (the current locale's when none is named), the text
  // between "<!DC:" and "!>" for a date token.
  static std::string datePatternForToken(const icu::UnicodeString& token, const std::string& localeId = {});

  // The wall time shown, whole seconds since 1970.
  double updateStringTimeStamp() const;
  void updateClockString();
  // The time argument is ignored: clocks follow the wall time.
  void prepareForTime(double time) override;
  bool followsWallTime() const override { return true; }
  // The formatter takes the locale of the first preferred language, when
  // there is one; the next string shows it.
  void localeDidChange();

 private:
  CVNClockComponent(const CVNAttributedString& measured, icu::UnicodeString token, CVNTextAttributes attributes,
                    std::optional<platform::DateFormatter> formatter);

  const icu::UnicodeString token_;
  const CVNTextAttributes attributes_;
  std::optional<platform::DateFormatter> formatter_;  // guarded by mutex_; none for a pattern ICU refused
  double stamp_ = 0;                                  // guarded by mutex_
  platform::ObserverToken localeObserver_;            // set once, after construction
};

}  // namespace graphics::items
