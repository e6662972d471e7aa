/*
 * Runs a real ClipInspectorWindowController with nothing but memory behind it. A test changes
 * clips or the public members of FakeContext, then posts a notification through selectRows() or
 * playlistWindowBecomesKey(), and the controller answers by reading the context again. State must
 * therefore be in place before the post. Results are read from the clips, from the context's
 * records, and from changeNotifications, which counts announcements made through the same
 * notification center.
 */
#pragma once
// A clip inspector over a fake context: nodes with statuses and locks, the
// attributes they offer, a playlist document, a media browser selection, and
// records of node replacements, alerts and "inspectorDidChangeClips".

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/inspector/ClipInspectorWindowController.h"
#include "nodes/media/Attribute.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/VideoPlaylistDocument.h"

namespace app::inspector::testing {

inline constexpr const char* kNodeA = "node-a";
inline constexpr const char* kNodeB = "node-b";

// Holds the row and the node but not the clip, so a test can compare a whole list of replacements
// with ==. What was written to the clip is checked on the clip itself.
struct Replacement {
  std::uint64_t index;
  std::string node;
  friend bool operator==(const Replacement&, const Replacement&) = default;
};

class FakeContext final : public ClipInspectorContext {
 public:
  PlaylistItems mediaBrowserSelectedPlaylistItems() const override { return browserSelection; }
  std::shared_ptr<nodes::VideoPlaylistDocument> currentPlaylistDocument() const override { return current; }
  // A node without an entry reports an empty dictionary, not nullopt, so to the inspector it has a
  // status but plays no known playlist. To make a node play the fixture's document, map it to
  // "playlist-1".
  std::optional<platform::Dictionary> nodeControlStatus(std::string_view node) const override {
    // The map is keyed by std::string and has no transparent comparator, so the view must be
    // converted before the lookup.
    const auto found = playlistOnNode.find(std::string(node));
    if (found == playlistOnNode.end()) return platform::Dictionary{};
    return platform::Dictionary{{"playlistUniqueID", platform::Value(found->second)}};
  }
  bool isNodeUnlocked(std::string_view node) const override { return unlocked.contains(std::string(node)); }
  std::vector<std::shared_ptr<nodes::Attribute>> possibleClipAttributes(std::string_view node) const override {
    const auto found = attributes.find(std::string(node));
    return found == attributes.end() ? std::vector<std::shared_ptr<nodes::Attribute>>{} : found->second;
  }
  // Matches the exact pair: the same path on another node does not count.
  bool nodeHasMediaFile(std::string_view node, const std::string& path) const override {
    return nodeFiles.contains({std::string(node), path});
  }
  // Adds one record for each row, in the order given, and leaves the playlist alone. A call with
  // two rows thus gives two Replacements.
  void nodeControlPlaylistReplaceItemsAtIndexes(const IndexedPlaylistItems& items, std::string_view node) override {
    for (const auto& row : items) replacements.push_back({row.first, std::string(node)});
  }
  // Counts clips, not calls.
  void addOrUpdateClips(const PlaylistItems& items) override { updatedClips += items.size(); }
  // Keeps the message and drops the first argument, so tests can check the wording of the message
  // alone.
  void runWarningAlert(const std::string&, const std::string& message) override { alerts.push_back(message); }
  platform::NotificationCenter& notificationCenter() override { return center; }
  platform::UserDefaults& defaults() override { return userDefaults; }

  PlaylistItems browserSelection;
  std::shared_ptr<nodes::VideoPlaylistDocument> current;
  std::map<std::string, std::string> playlistOnNode;  // node -> playlist unique ID it plays
  std::set<std::string> unlocked;
  std::map<std::string, std::vector<std::shared_ptr<nodes::Attribute>>> attributes;
  std::set<std::pair<std::string, std::string>> nodeFiles;  // node, full path of a file of its media
  std::vector<Replacement> replacements;
  std::vector<std::string> alerts;
  std::size_t updatedClips = 0;
  // Belongs to this context, so notifications of one test do not reach the inspector of another.
  platform::NotificationCenter center;
  platform::UserDefaults userDefaults{""};
};

// The IDs derive from the name: "two" gets "two-id" and "two-playback". In and out points and the
// display size are not set, so a test that needs them sets them itself. A node other than kNodeA
// is named "Studio B".
inline std::shared_ptr<nodes::PlaylistItem> makeClip(const std::string& name, const std::string& node = kNodeA) {
  auto item = std::make_shared<nodes::PlaylistItem>();
  item->setDisplayName(name);
  item->setNodeUniqueID(node);
  item->setNodeName(node == kNodeA ? "Studio A" : "Studio B");
  item->setFramesPerSecond(25);
  item->setMediaItemDurationInSeconds(10);
  item->setNaturalSizeWidth(1920);
  item->setNaturalSizeHeight(1080);
  item->setUniqueID(name + "-id");
  item->setPlaybackUniqueID(name + "-playback");
  return item;
}

// The name doubles as the display name. An empty list of possible values is not passed on, which
// leaves that property unset instead of set to an empty list.
inline std::shared_ptr<nodes::Attribute> makeAttribute(const std::string& plugin, const std::string& name,
                                                       std::optional<std::string> defaultValue = std::nullopt,
                                                       std::vector<std::string> possible = {}, bool writable = true) {
  auto attribute = std::make_shared<nodes::Attribute>();
  attribute->setPluginName(plugin);
  attribute->setName(name);
  attribute->setDisplayName(name);
  attribute->setDefaultValue(std::move(defaultValue));
  if (!possible.empty()) attribute->setPossibleValues(std::move(possible));
  attribute->setIsWritable(writable);
  return attribute;
}

// Member order matters: context comes before inspector, which is constructed from it, and changes
// comes last, so it is destroyed while the notification center still exists.
class InspectorTest : public ::testing::Test {
 protected:
  // Work done here precedes a derived SetUp(), so overrides need not call the base. The document
  // is complete and both nodes are unlocked before windowDidLoad(), which comes last.
  InspectorTest() {
    document->setUniqueID("playlist-1");
    document->setNodeAUniqueID(std::string(kNodeA));
    document->setNodeBUniqueID(std::string(kNodeB));
    document->setPlaylist({makeClip("one"), makeClip("two"), makeClip("three")});
    context.current = document;
    context.unlocked = {kNodeA, kNodeB};
    // Keeps the user info of the latest announcement as well as the count, so a test can tell both
    // how often and with what the change was announced.
    changes = context.center.addObserver(kInspectorDidChangeClipsNotification, nullptr,
                                         [this](const platform::Notification& n) {
                                           ++changeNotifications;
                                           lastChangeInfo = n.userInfo;
                                         });
    inspector.windowDidLoad();
  }

  // The playlist window selects rows, as it posts it.
  void selectRows(std::set<std::size_t> rows) {
    // The save request goes out while the old rows are still selected, so pending edits belong to
    // the clips they were made for. Changing the rows first would direct them at the new
    // selection.
    context.center.post(platform::Notification{kInvoqueInspectorSaveActionsForClipNotification, nullptr, document, {}});
    document->setSelectedClipIndexes(std::move(rows));
    context.center.post(platform::Notification{kPlaylistSelectionChangedNotification, nullptr, document, {}});
  }
  void playlistWindowBecomesKey() {
    context.center.post(platform::Notification{kPlaylistWindowDidBecomeKeyNotification, nullptr, document, {}});
  }
  // Rows count from 0, so clip(1) is "two". The pointer is the document's own clip, and changes
  // made through it are what the inspector sees.
  std::shared_ptr<nodes::PlaylistItem> clip(std::size_t row) { return document->clipAtIndex(static_cast<std::int64_t>(row)); }

  FakeContext context;
  std::shared_ptr<nodes::VideoPlaylistDocument> document = std::make_shared<nodes::VideoPlaylistDocument>();
  ClipInspectorWindowController inspector{context};
  int changeNotifications = 0;
  platform::Dictionary lastChangeInfo;
  platform::ObserverToken changes;
};

}  // namespace app::inspector::testing
