/*
 * Turns each alert call into one AlertRequest and hands it to the presenter installed at that
 * moment, or writes it as one diagnostic line when there is none. The variants named for a style
 * pass that style to runAlertPanelWithStyle, so a change there reaches them too. The error
 * builders likewise meet in errorWithCode, which takes its domain from applicationErrorDomain.
 * Nothing is kept between calls.
 */
#include "foundation/alerts/CVNAlertUtilities.h"

#include "platform/application/Bundle.h"
#include "platform/Diagnostics.h"

namespace foundation {
namespace {

// The switch has no default, so a compiler can warn about an enumerator left out of it; a value
// with no case ends at "?".
const char* styleName(AlertStyle style) {
  switch (style) {
    case AlertStyle::Warning: return "warning";
    case AlertStyle::Informational: return "informational";
    case AlertStyle::Critical: return "critical";
  }
  return "?";
}

// Builds the log form of an alert, for example "Alert (warning): Disk full - Free some space [OK,
// Cancel]". An empty message drops its " - " too.
std::string describeAlert(const AlertRequest& request) {
  std::string text = std::string("Alert (") + styleName(request.style) + "): " + request.title;
  if (!request.message.empty()) text += " - " + request.message;
  text += " [";
  for (std::size_t i = 0; i < request.buttonTitles.size(); ++i) text += (i ? ", " : "") + request.buttonTitles[i];
  return text + "]";
}

}  // namespace

ModalResponse CVNAlertUtilities::runAlertPanelWithStyle(AlertStyle style, std::string_view title,
                                                        std::string_view message,
                                                        const std::vector<std::string>& buttonTitles) {
  AlertRequest request{style, std::string(title), std::string(message), buttonTitles};
  // Filled in before the presenter is looked up, so that a presenter and the diagnostic line both
  // see at least one button.
  if (request.buttonTitles.empty()) request.buttonTitles.emplace_back(kDefaultAlertButtonTitle);
  // The local shared_ptr keeps the presenter alive for the whole modal run, even if another one is
  // installed meanwhile.
  if (std::shared_ptr<AlertPresenter> presenter = currentAlertPresenter()) return presenter->runAlert(request);
  // Nobody is asked on this path: the call returns at once, and the caller cannot tell the answer
  // from a real press of the first button.
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, describeAlert(request) + " (no window to show it)");
  return kAlertFirstButtonReturn;
}

ModalResponse CVNAlertUtilities::runCriticalAlertPanelWithTitle(std::string_view title, std::string_view message,
                                                                const std::vector<std::string>& buttonTitles) {
  return runAlertPanelWithStyle(AlertStyle::Critical, title, message, buttonTitles);
}

ModalResponse CVNAlertUtilities::runWarningAlertPanelWithTitle(std::string_view title, std::string_view message,
                                                               const std::vector<std::string>& buttonTitles) {
  return runAlertPanelWithStyle(AlertStyle::Warning, title, message, buttonTitles);
}

ModalResponse CVNAlertUtilities::runInformationalAlertPanelWithTitle(std::string_view title, std::string_view message,
                                                                     const std::vector<std::string>& buttonTitles) {
  return runAlertPanelWithStyle(AlertStyle::Informational, title, message, buttonTitles);
}

// Follows the same route as an alert, but the presenter receives the error object itself, while
// the diagnostics get the text of describe().
void CVNAlertUtilities::presentError(const platform::Error& error) {
  if (std::shared_ptr<AlertPresenter> presenter = currentAlertPresenter()) {
    presenter->presentError(error);
    return;
  }
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                             "Error: " + error.describe() + " (no window to show it)");
}

std::string CVNAlertUtilities::applicationErrorDomain() {
  return platform::Bundle::main()->bundleIdentifier() + ".ErrorDomain";
}

platform::Error CVNAlertUtilities::errorWithCode(std::int32_t code, std::optional<std::string> localizedErrorDescription,
                                                 std::optional<std::string> localizedFailureReason) {
  // A missing description is passed on as an empty string, so here it looks the same as an empty
  // one that was given.
  platform::Error error(applicationErrorDomain(), code, localizedErrorDescription.value_or(std::string()));
  // Tests whether a reason was given, not whether it has text: an empty reason still gets its
  // entry, and nullopt adds no key.
  if (localizedFailureReason)
    error.userInfo.emplace(kLocalizedFailureReasonKey, platform::Value(std::move(*localizedFailureReason)));
  return error;
}

platform::Error CVNAlertUtilities::errorWithCodeLocalizedErrorDescription(
    std::int32_t code, std::optional<std::string> localizedErrorDescription) {
  return errorWithCode(code, std::move(localizedErrorDescription), std::nullopt);
}

platform::Error CVNAlertUtilities::errorWithCodeLocalizedFailureReason(std::int32_t code,
                                                                       std::optional<std::string> localizedFailureReason) {
  return errorWithCode(code, std::nullopt, std::move(localizedFailureReason));
}

}  // namespace foundation
