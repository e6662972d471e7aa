/*
 * Runs a warning alert and returns true only when its first listed button, "Authenticate", ended
 * it; keep that button first.
 */
#include "app/playlist/AuthenticationAlert.h"

#include "foundation/alerts/CVNAlertUtilities.h"

namespace app {

bool operatorChoosesToAuthenticate() {
  return foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
             "Authentication Error !", "You must be authenticated to control a Node.", {"Authenticate", "Cancel"}) ==
         foundation::kAlertFirstButtonReturn;
}

}  // namespace app
