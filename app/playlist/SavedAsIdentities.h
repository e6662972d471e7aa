#pragma once
// What Save As renewed of a playlist document: the unique ID the playlist had
// before, and each row's former playback unique ID with the one it has now.
// Nodes that were sent the playlist before still report the former ones.

#include <functional>
#include <map>
#include <string>

namespace app {

struct SavedAsIdentities {
  std::string formerPlaylistUniqueID;
  std::map<std::string, std::string, std::less<>> playbackUniqueIDs;  // former -> current
};

}  // namespace app
