/*
 * Keeps the list of node connections, fills it from the saved node list and from network
 * discovery, and keeps their links alive. A resolved service or a saved address becomes a
 * connection in nodes_; tryToConnectRegisteredNodes(), run by the timer and after each resolved
 * address, starts idle links, drops duplicates and sorts. Changes to the saved list go through
 * changeSavedNodeList(), which also refreshes a mutex-guarded snapshot used for lookups by node
 * unique ID. Reports from connections arrive through a relay and leave as notifications posted on
 * the main thread. endServing() must take all this down in order.
 */
#include "nodes/link/DataSource.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/categories/NotificationCenterAdditions.h"
#include "nodes/link/LinkSystemLog.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"

namespace nodes {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

std::string stringOf(const Value& dictionary, const char* key) { return dictionary[key].stringOr(""); }

bool isDiscoveredByNetServices(const Value& entry) {
  return entry[kSavedNodeDiscoveredByNetServicesKey].booleanOr(false);
}

// The first entry of the list with that node unique ID; nullptr when none.
template <typename List>
auto findEntryWithNodeUniqueID(List& list, std::string_view nodeUniqueID) -> decltype(&list.front()) {
  // Works on const and mutable lists alike, the returned pointer being const to match. It points
  // into the list, so it is good only until the list changes or goes away. Entries that are not
  // dictionaries or have no ID are passed over, so a caller may use the result's dictionary()
  // unchecked.
  for (auto& entry : list) {
    if (entry.isDictionary() && entry[kSavedNodeUniqueIDKey].string() &&
        *entry[kSavedNodeUniqueIDKey].string() == nodeUniqueID)
      return &entry;
  }
  return nullptr;
}

// Whether the list has an entry for the node: by its unique ID or, as a node
// entered by hand is listed before it answers, by its address and port.
bool listsNode(const Array& list, std::string_view nodeUniqueID, const NodeConnection* connection) {
  // The address test covers hand-entered entries only and compares the port as text. Without a
  // connection only the unique ID counts.
  if (findEntryWithNodeUniqueID(list, nodeUniqueID)) return true;
  return connection && std::any_of(list.begin(), list.end(), [&](const Value& entry) {
           return entry.isDictionary() && !isDiscoveredByNetServices(entry) &&
                  stringOf(entry, kSavedNodeIPAdressKey) == connection->address() &&
                  stringOf(entry, kSavedNodePortNumberKey) == connection->portNumber();
         });
}

}  // namespace

// The object has to be owned by a shared_ptr: the timer and runOnMainThread() hold it through
// weak_from_this().
std::shared_ptr<DataSource> DataSource::create(std::unique_ptr<ServiceBrowser> browser) {
  return std::make_shared<DataSource>(std::move(browser));
}

DataSource::DataSource(std::unique_ptr<ServiceBrowser> browser)
    : defaults_(platform::UserDefaults::standard()),
      relay_(std::make_shared<NodeConnectionDelegateRelay>(this)),
      browser_(std::move(browser)) {
  if (browser_) browser_->setDelegate(this);
  // Loads the snapshot once at the start; the observation below then follows later changes to the
  // key. A value that is not an array clears the snapshot, which lookups treat as no saved list.
  refreshSavedNodesSnapshot();
  savedNodesObservation_ = defaults_.observeKey(kDiscoveredNodesKey, [this](const Value&, const Value& now) {
    std::lock_guard lock(savedNodesMutex_);
    savedNodesSnapshot_ = now.array() ? std::optional<Array>(*now.array()) : std::nullopt;
  });
  newNodeDiscoveredObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kNewNodeDiscoveredNotification, nullptr,
      [this](const platform::Notification& notification) { newNodeDiscovered(notification); });
}

DataSource::~DataSource() { endServing(); }

void DataSource::endServing() {
  // Makes a second call harmless, as the destructor calls this again after an explicit end.
  if (servingEnded_) return;
  servingEnded_ = true;
  // Detached first, so that no connection report can reach members that the following lines take
  // down.
  relay_->detach();  // waits for reports already inside this object
  newNodeDiscoveredObserver_.reset();
  savedNodesObservation_.reset();
  if (tryToConnectTimer_) tryToConnectTimer_->invalidate();
  if (browser_) {
    // The delegate is cleared before the stop, because stop() carries the current delegate over to
    // later searches.
    browser_->setDelegate(nullptr);
    browser_->stop();
  }
  // Every polling and link thread has ended and is joined (bounded waits)
  // before the data source is gone, so none outlives the application's
  // main(), even where a node notification still waiting on the main queue
  // (which nobody drains after the end) keeps its connection.
  for (const auto& connection : nodes_) connection->shutDown();
  nodes_.clear();
}

void DataSource::setNodePollingHooks(std::shared_ptr<NodePollingHooks> hooks) {
  // Stored as well as applied: makeConnection() gives the same hooks to connections created later.
  pollingHooks_ = std::move(hooks);
  for (const auto& connection : nodes_) connection->setPollingHooks(pollingHooks_);
}

NodeConnectionPtr DataSource::makeConnection() {
  // Connections report to the relay instead of to this object, so endServing() can cut them off
  // even if one outlives it.
  auto connection = NodeConnection::create(relay_);
  connection->setPollingHooks(pollingHooks_);
  return connection;
}

void DataSource::runOnMainThread(std::function<void(DataSource&)> task) {
  // On the main thread the task has finished when this returns. From another thread it runs later,
  // and is dropped if the data source is gone by then, so a caller there must not count on its
  // effect.
  if (platform::isMainThread()) {
    task(*this);
    return;
  }
  platform::DispatchQueue::main().async([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

// --- Node list ---

NodeConnectionPtr DataSource::nodeConnectionWithNodeUniqueID(std::string_view nodeUniqueID) const {
  const std::int64_t index = indexOfNodeWithNodeUniqueID(nodeUniqueID);
  // The index is -1 when no connection has the ID, which must be tested before the cast to an
  // unsigned type.
  return index < 0 ? nullptr : nodes_[static_cast<std::size_t>(index)];
}

std::int64_t DataSource::indexOfNodeWithNodeUniqueID(std::string_view nodeUniqueID) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i]->nodeUniqueID() == nodeUniqueID) return static_cast<std::int64_t>(i);
  return -1;
}

std::int64_t DataSource::indexOfNodeForNetService(const DiscoveredService& service) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto netService = nodes_[i]->netService();
    // Only the name is compared, so the same service seen on another interface or in another
    // domain counts as already present.
    if (netService && netService->name == service.name) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// Compares the address alone; two nodes on one address with different ports are not told apart,
// and the first in the list wins.
std::int64_t DataSource::indexOfNodeForIPAddress(std::string_view address) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i]->address() == address) return static_cast<std::int64_t>(i);
  return -1;
}

bool DataSource::nodeArrayContainsNetService(const DiscoveredService& service) const {
  return indexOfNodeForNetService(service) >= 0;
}

bool DataSource::nodeArrayContainsIPAddress(std::string_view address) const {
  return indexOfNodeForIPAddress(address) >= 0;
}

std::string DataSource::nodeNameForNodeWithUniqueID(std::string_view nodeUniqueID) const {
  // A live connection's own name wins. While it is still empty, or no connection exists, the name
  // from the saved list is used, and failing that an empty text.
  if (const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID); connection && !connection->name().empty())
    return connection->name();
  for (const Value& entry : savedNodeList()) {
    if (stringOf(entry, kSavedNodeUniqueIDKey) == nodeUniqueID && entry[kSavedNodeNameKey].string())
      return *entry[kSavedNodeNameKey].string();
  }
  return "";
}

std::optional<std::vector<std::shared_ptr<MediaFolder>>> DataSource::mediaFoldersForNode(
    std::string_view nodeUniqueID) const {
  const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  // nullopt means that no connection has this ID; an empty vector means a known node without
  // folders.
  if (!connection) return std::nullopt;
  return connection->mediaFolders();
}

std::shared_ptr<MediaFolder> DataSource::mediaFolderWithAbsolutePath(std::string_view path,
                                                                     std::string_view nodeUniqueID) const {
  const auto folders = mediaFoldersForNode(nodeUniqueID);
  if (!folders) return nullptr;
  // The path must match exactly as text. A folder without a path is skipped, and nullptr covers
  // both an unknown node and an unknown folder.
  for (const auto& folder : *folders) {
    const auto folderPath = folder->path();
    if (folderPath && *folderPath == path) return folder;
  }
  return nullptr;
}

// --- Connecting ---

void DataSource::startTimerConnection() {
  // Calling this again keeps the running timer. The timer holds the data source weakly, so it does
  // not keep it alive.
  if (tryToConnectTimer_) return;
  tryToConnectTimer_ = platform::Timer::scheduled(platform::DispatchQueue::main(), kReconnectInterval,
                                                  platform::Timer::Mode::Repeating, [weak = weak_from_this()] {
                                                    if (auto self = weak.lock()) self->tryToConnectRegisteredNodes();
                                                  });
}

void DataSource::tryToConnectRegisteredNodes() {
  retryBrowsingForNodes();
  // Works on a copy, so that a change to nodes_ while a link starts cannot invalidate the loop.
  const std::vector<NodeConnectionPtr> connections = nodes_;
  for (const auto& connection : connections) {
    auto& link = connection->telnetController();
    // Leaves alone links that are up or already being set up; restarting them on each tick would
    // never let a slow one finish.
    if (link.isTryingToConnect() || link.isConnected()) continue;
    // A link never started is not reconnected: its first start says so itself.
    if (link.linkStatus().state != LinkState::Idle) {
      systemLogInfo("Trying to reconnect to Node at address: " + connection->endpoint());
    }
    connection->startConnection();
  }
  removeDuplicateNodes();
  // A stable sort keeps nodes that compare equal in their present order, so the list does not
  // shuffle from tick to tick.
  std::stable_sort(nodes_.begin(), nodes_.end(), [](const NodeConnectionPtr& a, const NodeConnectionPtr& b) {
    return a->nodeNameComparaison(*b) < 0;
  });
}

// For every ordered pair of connections with the same node unique ID: a
// discovered one makes the other go; two hand-entered ones both stay.
void DataSource::removeDuplicateNodes() {
  // An erase shifts the indexes, so each removal ends both inner loops and the search starts over;
  // the method returns after a full pass that removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    for (std::size_t i = 0; i < nodes_.size() && !removed; ++i) {
      for (std::size_t j = 0; j < nodes_.size() && !removed; ++j) {
        if (i == j || nodes_[i]->nodeUniqueID() != nodes_[j]->nodeUniqueID()) continue;
        std::size_t victim;
        // With a hand-entered node at 0 and a discovered one at 1 sharing an ID, the pair (0, 1)
        // takes the second branch and removes 0. With two discovered ones, the pair (0, 1) takes
        // the first branch and removes 1, so the earlier entry stays.
        if (nodes_[i]->discoveredByNetServices()) {
          victim = j;
        } else if (nodes_[j]->discoveredByNetServices()) {
          victim = i;
        } else {
          continue;
        }
        // Holds the connection across the erase, which may drop the list's last reference, so that
        // it can still be stopped.
        const NodeConnectionPtr connection = nodes_[victim];
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(victim));
        connection->stopConnection();
        removed = true;
      }
    }
  }
}

void DataSource::connectStaticNodeFromPref() {
  // Iterates over a copy of the saved list, since adding a node below may change the stored one.
  for (const Value& entry : savedNodeList()) {
    // An entry without the discovery flag counts as hand-entered. Some of those have no address,
    // such as the ones possibleClipAttributesDidChange() creates, and cannot be connected to.
    if (!entry.isDictionary() || isDiscoveredByNetServices(entry) || !entry[kSavedNodeIPAdressKey].string()) continue;
    StaticNodeInfo info;
    info.setIpAdress(*entry[kSavedNodeIPAdressKey].string());
    info.setPortNumber(stringOf(entry, kSavedNodePortNumberKey));
    addStaticNodeInfoInCache(info);
  }
}

void DataSource::createStaticNodeInPreferenceWithStaticNodeInfo(const StaticNodeInfo& info) {
  addStaticNodeInfoInCache(info);
}

void DataSource::addStaticNodeInfoInCache(const StaticNodeInfo& info) {
  auto connection = makeConnection();
  // Address and port are set before saving, because saving skips a connection that lacks either.
  // The link is not started here; the next tryToConnectRegisteredNodes() does that.
  connection->setPortNumber(info.portNumber());
  connection->setAddress(info.ipAdress());
  connection->setDiscoveredByNetServices(false);
  nodes_.push_back(connection);
  saveNodeToPreference(connection);
}

void DataSource::deleteStaticNodeInPreferenceWithStaticNodeInfo(const StaticNodeInfo& info) {
  // Removes the first hand-entered entry with this address and port from the saved list;
  // discovered entries are never touched, and nodes_ stays as it is.
  changeSavedNodeList([&](Array& list, const Array&) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const Value& entry) {
      return entry.isDictionary() && !isDiscoveredByNetServices(entry) &&
             stringOf(entry, kSavedNodeIPAdressKey) == info.ipAdress() &&
             stringOf(entry, kSavedNodePortNumberKey) == info.portNumber();
    });
    if (found != list.end()) list.erase(found);
  });
}

void DataSource::deleteNodeInPreferenceWithNodeUniqueID(std::string_view nodeUniqueID) {
  changeSavedNodeList([&](Array& list, const Array&) {
    // The distance from the start of the array turns the pointer into a position: an entry at
    // data() + 2 is erased at index 2. No entry with that ID means no change.
    if (Value* entry = findEntryWithNodeUniqueID(list, nodeUniqueID)) list.erase(list.begin() + (entry - list.data()));
  });
}

// --- Discovery ---

void DataSource::startBrowsingForNodes() {
  if (browser_) browser_->searchForServicesOfType(kNodeServiceType, "");
}

// A browse that failed (no mDNS daemon yet, or it went away) is started again
// on the reconnect tick; it counts as running once a tick passes without a
// new failure.
void DataSource::retryBrowsingForNodes() {
  if (!browsingFailed_ || !browser_) return;
  // After a failure the first tick sets the outstanding flag and browses. If another failure
  // arrives it clears the flag, so the next tick browses again; if none does, the next tick finds
  // the flag still set and ends the outage.
  if (browseRetryOutstanding_) {
    browsingFailed_ = false;
    browseRetryOutstanding_ = false;
    systemLogInfo("Node discovery: browsing for nodes again");
    return;
  }
  browseRetryOutstanding_ = true;
  startBrowsingForNodes();
}

void DataSource::serviceBrowserDidFindService(const DiscoveredService& service, bool /*moreComing*/) {
  // A service announced again moves to the end instead of being listed twice. It is resolved only
  // while no connection carries its name.
  std::erase(discoveredServices_, service);
  discoveredServices_.push_back(service);
  if (!nodeArrayContainsNetService(service) && browser_) browser_->resolveService(service, kServiceResolveTimeLimit);
}

void DataSource::serviceBrowserDidRemoveService(const DiscoveredService& service, bool /*moreComing*/) {
  // Only the record of the service goes. Its connection stays in nodes_ and keeps being retried,
  // so a node whose announcement lapses is not lost.
  std::erase(discoveredServices_, service);
}

void DataSource::serviceBrowserDidNotSearch(const platform::Error& error) {
  // Cleared even when the outage has already been reported; otherwise the next tick would take the
  // failed retry for a success.
  browseRetryOutstanding_ = false;
  if (browsingFailed_) return;  // once per outage
  browsingFailed_ = true;
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                             "Node discovery: " + error.localizedDescription +
                                 "; only nodes entered by address are connected, and the search is tried again "
                                 "every 5 s");
}

void DataSource::serviceDidResolveAddress(const ResolvedService& resolved) {
  const std::string portText = std::to_string(resolved.port);
  for (const ServiceAddress& address : resolved.addresses) {
    const std::string addressText = address.ipv4DottedText();
    // This is the text ipv4DottedText() gives for an address that is not IPv4, and it is no place
    // to connect to.
    if (addressText == "0.0.0.0") continue;
    auto connection = makeConnection();
    connection->setNetService(ResolvedNetService{resolved.service.name, addressText, resolved.port});
    // Kept in the saved node list: a service name may hold anything.
    connection->setNodeUniqueID(platform::propertyListSafeText(resolved.service.name));
    // Marks the connection as discovered, which makes it win over a hand-entered one with the same
    // unique ID in removeDuplicateNodes().
    connection->setDiscoveredByNetServices(true);
    connection->setAddress(addressText);
    connection->setPortNumber(portText);
    nodes_.push_back(connection);
    // Called for each address, so the new link starts now rather than at the next tick, and
    // duplicates are removed before the next address is added.
    tryToConnectRegisteredNodes();
  }
}

void DataSource::serviceDidNotResolve(const DiscoveredService& service, const platform::Error& error) {
  systemLogInfo("Node discovery: " + service.name + " did not resolve: " + error.describe());
}

// --- Saved node list ---

platform::Array DataSource::savedNodeList() const { return defaults_.arrayForKey(kDiscoveredNodesKey).value_or(Array{}); }

void DataSource::changeSavedNodeList(
    const std::function<void(platform::Array& list, const platform::Array& runList)>& change) {
  // `change` edits the stored list in place and gets the second value as a read-only list, empty
  // when that is not an array. Callers consult it so as not to store a node it already names.
  defaults_.modifyObject(kDiscoveredNodesKey, [&](Value saved, const Value& arguments) {
    // Noted before the list is moved out. It separates no stored value, which stays absent, from a
    // list that a deletion emptied, which is stored as an empty array.
    const bool none = saved.isNone();
    Array list = saved.array() ? std::move(*saved.array()) : Array{};
    change(list, arguments.array() ? *arguments.array() : Array{});
    // A run that added nothing leaves no list behind.
    return list.empty() && none ? Value() : Value(std::move(list));
  });
  // Refreshed right here, so that a lookup made after this call sees the change. A failed write is
  // reported as a diagnostic and not returned to the caller.
  refreshSavedNodesSnapshot();
  if (const platform::Status saved = defaults_.synchronize(); !saved)
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "discoveredNodes: " + saved.error().describe());
}

void DataSource::refreshSavedNodesSnapshot() {
  // The defaults are read before the lock is taken, so the mutex is held only for the assignment.
  const auto list = defaults_.arrayForKey(kDiscoveredNodesKey);
  std::lock_guard lock(savedNodesMutex_);
  savedNodesSnapshot_ = list;
}

std::optional<platform::Dictionary> DataSource::savedEntryForNodeUniqueID(std::string_view nodeUniqueID) const {
  // Returns a copy, which stays usable after the lock is released and the snapshot replaced. No
  // saved list and no matching entry both give nullopt.
  std::lock_guard lock(savedNodesMutex_);
  if (!savedNodesSnapshot_) return std::nullopt;
  const Value* entry = findEntryWithNodeUniqueID(*savedNodesSnapshot_, nodeUniqueID);
  if (!entry) return std::nullopt;
  return *entry->dictionary();
}

void DataSource::saveNodeToPreference(const NodeConnectionPtr& connection) {
  if (!connection) return;
  // The closure owns a reference to the connection, so it lives until the save has run on the main
  // thread.
  runOnMainThread([connection](DataSource& self) { self.saveNodeToPreferenceOnMainThread(connection); });
}

void DataSource::saveNodeToPreferenceOnMainThread(const NodeConnectionPtr& connection) {
  // A node is saved only once it can be found again: by unique ID, and by address and port.
  if (connection->address().empty() || connection->portNumber().empty() || connection->nodeUniqueID().empty()) return;
  const Dictionary info = connection->nodeInfoDictionary();
  changeSavedNodeList([&](Array& list, const Array& runList) {
    bool matched = false;
    for (Value& entry : list) {
      if (!entry.isDictionary()) continue;
      // The presence of the flag matters here, not its value. Entries that have it are matched by
      // unique ID and rewritten with the connection's current data; entries without it are matched
      // by address and port.
      if (entry.contains(kSavedNodeDiscoveredByNetServicesKey)) {
        if (stringOf(entry, kSavedNodeUniqueIDKey) != connection->nodeUniqueID()) continue;
        // The connection does not know the saved attributes: keep them.
        Dictionary replacement = info;
        for (const char* key : {kSavedNodeClipAttributesKey, kSavedNodeClipAttributesLastChangeNumberKey})
          if (entry.contains(key)) replacement[key] = entry[key];
        entry = Value(std::move(replacement));
        matched = true;
      } else if (stringOf(entry, kSavedNodeIPAdressKey) == connection->address() &&
                 stringOf(entry, kSavedNodePortNumberKey) == connection->portNumber()) {
        matched = true;  // an older entry of the same node: left as it is
      }
    }
    // Appended only if neither the stored list nor the run's list has the node, so a node supplied
    // for this run does not get stored.
    if (!matched && !listsNode(runList, connection->nodeUniqueID(), connection.get())) list.push_back(Value(info));
  });
}

void DataSource::getMediaFoldersForNode(const NodeConnectionPtr& connection) {
  if (!connection) return;
  std::optional<Dictionary> entry;
  {
    // The entry is copied under the lock; logging and building the folders happen after it is
    // released.
    std::lock_guard lock(savedNodesMutex_);
    if (!savedNodesSnapshot_) return;
    const Value* found = findEntryWithNodeUniqueID(*savedNodesSnapshot_, connection->nodeUniqueID());
    if (found) entry = *found->dictionary();
  }
  if (!entry) {
    systemLogInfo("Node with unique ID " + connection->nodeUniqueID() + " not Found");
    return;
  }
  const Value entryValue(std::move(*entry));
  const Value& saved = entryValue[kSavedNodeMediaFoldersKey];
  // An entry without a folder list leaves the connection's folders as they are, while an empty
  // list replaces them with none.
  if (!saved.array()) return;
  std::vector<std::shared_ptr<MediaFolder>> folders;
  for (const Value& folder : *saved.array())
    if (folder.dictionary()) folders.push_back(MediaFolder::fromDictionary(*folder.dictionary()));
  connection->setMediaFolders(std::move(folders));
}

std::uint32_t DataSource::attributesLastChangeNumberInPrefForNode(const NodeConnectionPtr& connection) {
  if (!connection) return 0;
  // No connection, no saved entry and an entry without a number all give 0.
  const auto entry = savedEntryForNodeUniqueID(connection->nodeUniqueID());
  if (!entry) return 0;
  return static_cast<std::uint32_t>(Value(*entry)[kSavedNodeClipAttributesLastChangeNumberKey].integerOr(0));
}

std::vector<std::shared_ptr<Attribute>> DataSource::attributesInPrefForNodeWithUniqueID(
    const std::string& nodeUniqueID) {
  std::vector<std::shared_ptr<Attribute>> attributes;
  const auto entry = savedEntryForNodeUniqueID(nodeUniqueID);
  if (!entry) return attributes;
  const Value entryValue(*entry);
  // Keeps the saved order and passes over items that are not dictionaries. An unknown node gives
  // an empty vector.
  if (const Array* saved = entryValue[kSavedNodeClipAttributesKey].array()) {
    for (const Value& attribute : *saved)
      if (attribute.dictionary()) attributes.push_back(Attribute::fromDictionary(*attribute.dictionary()));
  }
  return attributes;
}

void DataSource::mediaFoldersDidChange(const NodeMediaFoldersInfo& info) {
  if (info.nodeUniqueID.empty()) return;
  Array folderDictionaries;
  std::set<std::string, std::less<>> liveFolderIDs;
  for (const auto& folder : info.mediaFoldersArray) {
    folderDictionaries.emplace_back(folder->dictionary());
    if (auto id = folder->uniqueID()) liveFolderIDs.insert(std::move(*id));
  }
  // The old list is read before it is overwritten below, as it alone tells which folders have
  // gone. With A and B saved and B and C reported, the clips of A are removed and B and C are
  // saved.
  Array known = savedNodeList();
  if (const Value* entry = findEntryWithNodeUniqueID(known, info.nodeUniqueID)) {
    if (const Array* savedFolders = (*entry)[kSavedNodeMediaFoldersKey].array()) {
      for (const Value& saved : *savedFolders) {
        const std::string folderID = saved["mediaFolderUniqueID"].stringOr("");
        if (!liveFolderIDs.contains(folderID)) removeClipsWithMediaFolderUniqueID(folderID);
      }
    }
  }
  const auto connection = nodeConnectionWithNodeUniqueID(info.nodeUniqueID);
  changeSavedNodeList([&](Array& list, const Array& runList) {
    if (Value* entry = findEntryWithNodeUniqueID(list, info.nodeUniqueID)) {
      (*entry->dictionary())[kSavedNodeMediaFoldersKey] = Value(folderDictionaries);
    } else if (connection && !listsNode(runList, info.nodeUniqueID, connection.get())) {
      list.emplace_back(connection->nodeInfoDictionary());
    }
  });
}

void DataSource::possibleClipAttributesDidChange(const platform::Dictionary& info) {
  const Value infoValue(info);
  const std::string nodeUniqueID = stringOf(infoValue, kSavedNodeUniqueIDKey);
  if (nodeUniqueID.empty()) return;
  // Both are references into infoValue, which lives to the end of the method and so outlasts the
  // change below.
  const Value& attributes = infoValue["possibleClipAttributes"];
  const Value& changeNumber = infoValue[kSavedNodeClipAttributesLastChangeNumberKey];
  const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  changeSavedNodeList([&](Array& list, const Array& runList) {
    // The attributes and their change number are replaced together, so the number read by
    // attributesLastChangeNumberInPrefForNode() belongs to the stored set.
    if (Value* entry = findEntryWithNodeUniqueID(list, nodeUniqueID)) {
      (*entry->dictionary())[kSavedNodeClipAttributesKey] = attributes;
      (*entry->dictionary())[kSavedNodeClipAttributesLastChangeNumberKey] = changeNumber;
    } else if (!listsNode(runList, nodeUniqueID, connection.get())) {
      // An entry made here has no address or port, as the report carries none;
      // connectStaticNodeFromPref() passes over it for that reason.
      list.emplace_back(Dictionary{{kSavedNodeNameKey, infoValue[kSavedNodeNameKey]},
                                   {kSavedNodeUniqueIDKey, Value(nodeUniqueID)},
                                   {kSavedNodeClipAttributesKey, attributes},
                                   {kSavedNodeClipAttributesLastChangeNumberKey, changeNumber}});
    }
  });
}

void DataSource::possibleClipAttributeDidChange(const platform::Dictionary& info) {
  // Posted directly on the calling thread, unlike the node reports below, which are handed to the
  // main thread.
  platform::NotificationCenter::defaultCenter().post(kPossibleClipAttributeDidChangeNotification, this, info);
}

// --- Connection reports ---

void DataSource::postNodeNotification(const char* name, const platform::Dictionary& status,
                                      const NodeConnectionPtr& node) {
  // Carries the node both as a raw pointer, for the notification's object, and as a shared_ptr,
  // which keeps it alive while the notification waits for the main thread.
  platform::Notification notification{name, node.get(), node, status};
  foundation::postNotificationOnMainThread(platform::NotificationCenter::defaultCenter(), std::move(notification));
}

void DataSource::nodeListDidChange() {
  foundation::postNotificationOnMainThreadWithName(platform::NotificationCenter::defaultCenter(),
                                                   kNodeListDidChangeNotification, nullptr);
}

void DataSource::nodePlaylistDidChangeForNode(const NodeConnectionPtr& node) {
  // This report has no details, so observers get an empty dictionary and must ask the node for its
  // playlist.
  postNodeNotification(kPlaylistDidChangeNotification, {}, node);
}

void DataSource::nodePlaybackStatusChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackStatusDidChangeNotification, status, node);
}

void DataSource::nodePlaybackClipUniqueIDChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackClipUniqueIDDidChangeNotification, status, node);
}

void DataSource::nodeLockedClipsChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kLockedClipsDidChangeNotification, status, node);
}

void DataSource::nodePlaybackPlaylistUniqueIDChanged(const platform::Dictionary& status,
                                                     const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackPlaylistUniqueIDDidChangeNotification, status, node);
}

void DataSource::nodeCurrentDateTimeChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kCurrentDateTimeDidChangeNotification, status, node);
}

void DataSource::nodeFirstEventStartDateTimeChanged(const platform::Dictionary& status,
                                                    const NodeConnectionPtr& node) {
  postNodeNotification(kFirstEventStartDateTimeChangeNotification, status, node);
}

void DataSource::nodeLastEventEndDateTimeChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kLastEventEndDateTimeChangeNotification, status, node);
}

void DataSource::nodeCurrentDelayChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kCurrentDelayDidChangeNotification, status, node);
}

void DataSource::nodePlaybackLoopModeChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackLoopModeDidChangeNotification, status, node);
}

void DataSource::nodePlaybackChainModeChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackChainModeDidChangeNotification, status, node);
}

void DataSource::nodePlaybackCueModeChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackCueModeDidChangeNotification, status, node);
}

void DataSource::nodeAuthenticationChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackAuthenticationDidChangeNotification, status, node);
}

void DataSource::nodePlaybackClipPositionChanged(const platform::Dictionary& status, const NodeConnectionPtr& node) {
  postNodeNotification(kPlaybackClipPositionDidChangeNotification, status, node);
}

void DataSource::nodeSchedulerCurrentItemPathChanged(const platform::Dictionary& status,
                                                     const NodeConnectionPtr& node) {
  postNodeNotification(kSchedulerCurrentItemPathDidChangeNotification, status, node);
}

void DataSource::nodeScheduleUniqueIDDidChange(const std::string& scheduleUniqueID, const NodeConnectionPtr& node) {
  // The ID comes as plain text and is wrapped in a dictionary, so that observers read it like the
  // details of the other node notifications.
  postNodeNotification(kScheduleUniqueIDDidChangeNotification, {{kScheduleUniqueIDKey, Value(scheduleUniqueID)}},
                       node);
}

}  // namespace nodes
