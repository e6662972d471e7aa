/*
 * Turns an event's flag word into text for the log by walking a name table in step with the bits.
 */
#include "graphics/projects/sources/CVNWatchFolderEvent.h"

namespace graphics::projects {

std::string CVNWatchFolderEvent::itemsFlagsString() const {
  // The position is the bit number, so the order must match WatchFolderEventFlag.
  static constexpr const char* kNames[] = {
      " ScanSubDirs",      " UserDropped",       " KernelDropped",    " IdsWrapped",   " HistoryDone",
      " RootChanged",      " Mount",             " Unmount",          " ItemCreated",  " ItemRemoved",
      " ItemInodeMetaMod", " ItemRenamed",       " ItemModified",     " ItemFinderInfoMod",
      " ItemChangeOwner",  " ItemXattrMod",      " ItemIsFile",       " ItemIsDir",    " ItemIsSymlink",
      " OwnEvent"};
  std::string names;
  for (std::uint32_t bit = 0; bit < std::size(kNames); ++bit) {
    // Flags 0x10100 have bits 8 and 16 set and give " ItemCreated ItemIsFile".
    if (flags & (1u << bit)) names += kNames[bit];
  }
  return names;
}

}  // namespace graphics::projects
