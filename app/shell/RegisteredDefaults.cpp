/*
 * Keeps the fallback settings in one constant table and hands them to the user defaults as a
 * dictionary. The log folder depends on the environment of the run, so it is not in the table and
 * needs a registration call of its own. Apart from the table the functions hold no state.
 */
#include "app/shell/RegisteredDefaults.h"

#include <cstdlib>

#include "foundation/log/CVNLogController.h"

namespace app {

// The static table is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const std::vector<RegisteredDefault>& registeredDefaultsTable() {
  // GPI input and output indexes are 1-based line numbers; 0 is "not assigned".
  static const std::vector<RegisteredDefault> table = {
      {kInitializedKey, false},
      {kAutoCueKey, true},
      {kCueModeKey, false},
      {kLoopModeKey, false},
      {kChainModeKey, true},
      {kABRollKey, false},
      {kAutoCueDelayKey, 2.0},
      {kOfflineClipDefaultDurationKey, 60.0},
      {kTrelvaneSerialNumberKey, kNoTrelvaneSerialNumber},
      {kTrelvaneTriggerAllDocumentsKey, false},
      {kTrelvaneCueActionInputIndexKey, 0},
      {kTrelvanePlayActionInputIndexKey, 0},
      {kTrelvanePauseActionInputIndexKey, 0},
      {kTrelvaneSpaceBarActionInputIndexKey, 0},
      {kTrelvaneStopActionInputIndexKey, 0},
      {kTrelvaneSkipToPreviousActionInputIndexKey, 0},
      {kTrelvaneSkipToNextActionInputIndexKey, 0},
      {kTrelvaneSwitchPlaylistActionInputIndexKey, 0},
      {kTrelvanePausedOutputIndexKey, 0},
      {kTrelvanePlayingOutputIndexKey, 0},
      {kDisplayStartTimeCodeKey, false},
      {kShowThumbnailsKey, true},
      {kCountDownWindowPositionsKey, platform::Array{}},
  };
  return table;
}

platform::Dictionary registeredDefaultsDictionary() {
  platform::Dictionary dictionary;
  for (const RegisteredDefault& entry : registeredDefaultsTable()) dictionary.emplace(entry.key, entry.value);
  return dictionary;
}

void registerApplicationDefaults(platform::UserDefaults& defaults) {
  defaults.registerDefaults(registeredDefaultsDictionary());
}

// XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::filesystem::path defaultTechnicalLogFolder() {
  std::filesystem::path state;
  // An unset, empty or relative value is passed over; an empty text has its terminator at index 0,
  // which is not a slash. With /var/state the result is /var/state/VantelioZira/Logs.
  if (const char* value = std::getenv("XDG_STATE_HOME"); value && value[0] == '/') {
    state = value;
  } else {
    // HOME is checked for null before its first character is read. When it is unset or relative
    // the folder becomes /tmp/.local/state/VantelioZira/Logs, so the path is absolute in either
    // case.
    const char* home = std::getenv("HOME");
    state = std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".local" / "state";
  }
  return state / "VantelioZira" / "Logs";
}

void registerTechnicalLogFolder(platform::UserDefaults& defaults) {
  defaults.registerDefaults({{foundation::kTechnicalLogFolderPathKey, platform::Value(defaultTechnicalLogFolder().string())}});
}

}  // namespace app
