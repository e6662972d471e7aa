// A resize applied through the clip inspector's Resize pane to 1,000 selected
// clips of a playlist playing on the stand-in node, timed from Apply until
// the node's "plplaylist" shows every clip resized; through the application
// delegate's data source and the node connection. In the same run, alternating
// with it, a raw loopback client sends the same 1,000 "plreplaceitematindex"
// command lines (the same bytes) to a second node playing the same playlist,
// one reply awaited per command as the node link does, and also all at once
// (pipelined), each timed until that node's "plplaylist" shows them all.
// Counters give medians; "ratio" is the median over rounds of the raw time
// over the inspector's (the inspector's rate over the raw rate),
// "ratio_pipelined" the same against the pipelined client.
// Skipped when the stand-in is not built.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/inspector/ClipInspectorWindowController.h"
#include "app/inspector/DelegateClipInspectorContext.h"
#include "app/shell/ApplicationDelegate.h"
#include "control/gpi/CVNTrelvaneController.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/link/PlaylistTransfer.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/media/StaticNodeInfo.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/app/shell/HeadlessApplication.h"
#include "tests/nodes/NodeStandinProcess.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::inspector::ResizeField;

constexpr int kClips = 1000;
constexpr const char* kNodeUniqueID = "bench-node";
constexpr const char* kPlaylistUniqueID = "bench-playlist";
constexpr auto kLimit = std::chrono::seconds(60);

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Offline clips with fixed identities, so both nodes hold the same entries.
std::shared_ptr<nodes::VideoPlaylistDocument> thousandClips() {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setUniqueID(kPlaylistUniqueID);
  document->setNodeAUniqueID(kNodeUniqueID);
  nodes::VideoPlaylistDocument::Rows rows;
  for (int i = 0; i < kClips; ++i) {
    auto row = std::make_shared<nodes::PlaylistItem>();
    row->update([&](nodes::PlaylistItemFields& fields) {
      fields.nodeUniqueID = kNodeUniqueID;
      fields.uniqueID = "clip-" + std::to_string(i);
      fields.playbackUniqueID = "play-" + std::to_string(i);
      fields.displayName = "Clip " + std::to_string(i);
      fields.mediaItemUniqueID = "media-" + std::to_string(i);
      fields.mediaFolderUniqueID = "folder-1";
      fields.absolutePathToMediaItem = "/media/clip-" + std::to_string(i) + ".mov";
      fields.mediaItemDurationInSeconds = 60.0;
      fields.outPointInSeconds = 30.0;
      fields.framesPerSecond = 25.0;
      fields.naturalSizeWidth = 1920;
      fields.naturalSizeHeight = 1080;
    });
    rows.push_back(std::move(row));
  }
  document->setPlaylist(std::move(rows));
  return document;
}

std::string replaceCommand(std::size_t index, nodes::PlaylistItem& item) {
  return "plreplaceitematindex " + std::to_string(index) + " " +
         nodes::nodeCommandPropertyListText(platform::Value(item.dictionaryForNode())).value() + "\n\r";
}

// Whether the node's playlist shows every clip at `width`.
bool nodeShowsWidth(testing_support::NodeLineClient& link, double width) {
  const auto playlist = link.query("plplaylist");
  if (!playlist || !playlist->array() || playlist->array()->size() != static_cast<std::size_t>(kClips)) return false;
  return std::all_of(playlist->array()->begin(), playlist->array()->end(), [&](const platform::Value& entry) {
    return entry[nodes::clipinfo::kDisplayVideoSizeWidth].realOr(0) == width;
  });
}

// The playlist loaded on a fresh node by hand and played, as the link would.
bool loadByHand(testing_support::NodeLineClient& link, const nodes::VideoPlaylistDocument& document) {
  platform::Array items;
  for (const auto& row : document.playlist()) items.emplace_back(row->dictionaryForNode());
  const auto text = nodes::nodeCommandPropertyListText(platform::Value(std::move(items)));
  return text.ok() && link.command(std::string("plsetuniqueid ") + kPlaylistUniqueID) == "OK\r\n" &&
         link.command("pladditems " + *text) == "OK\r\n" && link.command("pbinitialize") == "OK\r\n" &&
         link.command("pbplayitem play-0") == "OK\r\n";
}

struct Node {
  testing_support::NodeStandinProcess process;
  std::unique_ptr<testing_support::NodeLineClient> link;
  std::string start(const std::filesystem::path& media) {
    std::string failure = process.start({"--media", media.string(), "--uid", kNodeUniqueID, "--no-engine"});
    if (failure.empty()) link = std::make_unique<testing_support::NodeLineClient>(static_cast<std::uint16_t>(process.port()));
    return failure;
  }
};

void BM_InspectorResizeAgainstRawReplace(benchmark::State& state) {
  platform::RunLoop::main().attachCurrentThread();
  testing_support::TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "media");
  Node inspected;
  Node raw;
  for (Node* node : {&inspected, &raw}) {
    if (const std::string failure = node->start(folder / "media"); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }

  platform::UserDefaults defaults(folder / "defaults.plist");
  platform::ScopedStandardUserDefaultsOverride standardDefaults(defaults);
  app::ApplicationDelegate::initialize(defaults);
  control::CVNTrelvaneController trelvane(std::make_unique<app_testing::NoBoxes>(),
                                          &platform::NotificationCenter::defaultCenter());
  app_testing::HeadlessApplication application;
  app::ApplicationDelegate delegate(application, app_testing::headlessEnvironment(defaults, folder.path(), trelvane));
  delegate.awakeFromNib();
  nodes::StaticNodeInfo info;
  info.setIpAdress("127.0.0.1");
  info.setPortNumber(std::to_string(inspected.process.port()));
  delegate.dataSource()->addStaticNodeInfoInCache(info);
  const nodes::NodeConnectionPtr connection = delegate.dataSource()->nodes().back();
  connection->startConnection();
  platform::RunLoop::main().runUntil([&] { return !connection->currentStatus().empty(); }, kLimit);

  const auto document = thousandClips();
  const auto transfer = delegate.dataSource()->nodeControlSendAndStartPlaylistDocument(document, std::nullopt, 0.0, false);
  const auto playsDocument = [&] {
    const platform::Value status(connection->currentStatus());
    return status[nodes::kNodeStatusPlaylistUniqueIDKey] == platform::Value(kPlaylistUniqueID);
  };
  platform::RunLoop::main().runUntil([&] { return transfer && transfer->outcome() && playsDocument(); }, kLimit);
  if (!transfer || transfer->outcome() != nodes::PlaylistTransfer::Outcome::Started || !playsDocument() ||
      !loadByHand(*raw.link, *document)) {
    state.SkipWithError("a node did not take the playlist");
    return;
  }

  // The operator selects every row of the front playlist and opens Resize.
  app::inspector::DelegateClipInspectorContext context([&] { return &delegate; }, defaults,
                                                       platform::NotificationCenter::defaultCenter());
  app::inspector::ClipInspectorWindowController inspector(context);
  inspector.windowDidLoad();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(platform::Notification{app::inspector::kPlaylistWindowDidBecomeKeyNotification, nullptr, document, {}});
  std::set<std::size_t> all;
  for (std::size_t row = 0; row < static_cast<std::size_t>(kClips); ++row) all.insert(row);
  document->setSelectedClipIndexes(std::move(all));
  center.post(platform::Notification{app::inspector::kPlaylistSelectionChangedNotification, nullptr, document, {}});
  inspector.changePanes(2);
  auto& pane = inspector.resizeClipInspectorViewController();
  pane.resizeVideoChecked();  // off -> on: nothing is sent until Apply

  std::vector<double> inspectorMs;
  std::vector<double> applyMs;  // the main thread's part: the pane's edit, the texts, the queue
  std::vector<double> rawMs;
  std::vector<double> pipelinedMs;
  std::string failure;
  int width = 640;
  for (auto _ : state) {
    ++width;
    pane.setFieldText(ResizeField::OriginX, "16");
    pane.setFieldText(ResizeField::OriginY, "9");
    pane.setFieldText(ResizeField::Width, std::to_string(width));
    pane.setFieldText(ResizeField::Height, "360");
    auto started = Clock::now();
    if (!pane.apply()) {
      failure = "Apply refused the fields";
      break;
    }
    applyMs.push_back(msSince(started));
    // The connection drops each command once its reply came.
    while (connection->hasQueuedControlCommands() && msSince(started) < 60000.0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (!nodeShowsWidth(*inspected.link, width) && msSince(started) < 60000.0) {
    }
    inspectorMs.push_back(msSince(started));
    state.SetIterationTime(inspectorMs.back() / 1000.0);

    // The same bytes the link sent, from the same items.
    std::vector<std::string> commands;
    for (std::size_t row = 0; row < static_cast<std::size_t>(kClips); ++row)
      commands.push_back(replaceCommand(row, *document->clipAtIndex(static_cast<std::int64_t>(row))));
    started = Clock::now();
    for (const auto& command : commands) {
      raw.link->send(command);
      if (raw.link->readReply(false) != "OK\r\n") failure = "the raw node refused a replacement";
    }
    if (!nodeShowsWidth(*raw.link, width)) failure = "the raw node's playlist lacks the replacements";
    rawMs.push_back(msSince(started));

    // Pipelined: every line written before the replies are read.
    started = Clock::now();
    std::string lines;
    for (const auto& command : commands) lines += command;
    raw.link->send(lines);
    if (!raw.link->readRepeatedReply("OK\r\n", commands.size())) failure = "the raw node refused a pipelined one";
    if (!nodeShowsWidth(*raw.link, width)) failure = "the raw node's playlist lacks the pipelined replacements";
    pipelinedMs.push_back(msSince(started));
    if (!failure.empty()) break;
  }
  const auto same = inspected.link->query("plplaylist") == raw.link->query("plplaylist");
  connection->stopConnection();
  platform::RunLoop::main().runFor(std::chrono::milliseconds(100));
  if (!failure.empty() || !same) {
    state.SkipWithError(failure.empty() ? "the two nodes' playlists differ" : failure.c_str());
    return;
  }
  // Each round's ratio against the raw runs right after it, so load that
  // comes and goes hits both sides of a ratio alike.
  std::vector<double> ratios;
  std::vector<double> pipelinedRatios;
  for (std::size_t round = 0; round < inspectorMs.size(); ++round) {
    ratios.push_back(rawMs[round] / inspectorMs[round]);
    pipelinedRatios.push_back(pipelinedMs[round] / inspectorMs[round]);
  }
  state.counters["clips"] = kClips;
  state.counters["inspector_ms"] = median(inspectorMs);
  state.counters["apply_ms"] = median(applyMs);
  state.counters["raw_ms"] = median(rawMs);
  state.counters["raw_pipelined_ms"] = median(pipelinedMs);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_pipelined"] = median(pipelinedRatios);
}
BENCHMARK(BM_InspectorResizeAgainstRawReplace)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
