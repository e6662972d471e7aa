#pragma once
// A "pladditems" line of `clips` rows as the application writes it (1.1 to
// 1.4 KB a row): rows made from the node's media item `itemID` in the folder
// `folderID` at `folder` as the application makes them, each with its own
// IDs, a display name counting from `displayName` and an end behaviour.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "nodes/link/PlaylistTransfer.h"
#include "nodes/media/MediaItem.h"
#include "nodes/playlist/PlaylistItem.h"

namespace standin {
namespace testing_node {

inline std::string applicationPlaylistLine(std::size_t clips, const std::filesystem::path& folder,
                                           const std::string& folderID, const std::string& itemID,
                                           const std::string& displayName = "Evening news, package ") {
  nodes::MediaItemInfo info;
  info.uniqueID = itemID;
  info.mediaFolderUniqueID = folderID;
  info.mediaFolderPath = folder.string();
  info.absolutePath = (folder / "a.mov").string();
  info.relativePath = "a.mov";
  info.nodeName = "Studio A";
  info.nodeUniqueID = "NODE-ID";
  info.durationInSeconds = 4.0;
  info.framesPerSecond = 25;
  info.naturalVideoSizeWidth = 1920;
  info.naturalVideoSizeHeight = 1080;
  const auto mediaItem = std::make_shared<nodes::MediaItem>(info);
  platform::Array rows;
  rows.reserve(clips);
  for (std::size_t i = 0; i < clips; ++i) {
    const auto row = nodes::PlaylistItem::initWithMediaItem(mediaItem);
    row->setDisplayName(displayName + std::to_string(i + 1));
    row->setAttributes(
        platform::Dictionary{{nodes::kClipEndBehaviourAttribute, platform::Value(nodes::kClipEndBehaviourChain)}});
    rows.emplace_back(row->dictionaryForNode());
  }
  return "pladditems " + nodes::nodeCommandPropertyListText(platform::Value(std::move(rows))).value();
}

}  // namespace testing_node
}  // namespace standin
