#pragma once
// CVNCGProjectDocument: a graphics project. An ordered list of graphics items
// (index 0 at the back) that the composition renderer draws over video, with
// the project's format, pause frames, smiles (inline graphics of text items),
// data sources, published items, metadata, the playback state and clock, and
// the editor's selection and coalesced undo. It reads and writes its package
// ("project.xml" in a directory, see CVNCGProjectDocumentXML.cpp).
//
// Ownership: shared by the editor window or the projects playback
// controller; it owns its items and smiles. The delegate, the
// remote-control delegate and the renderer's data source are not owned.
//
// Threads: the editor, observation and undo run on the main thread; the
// renderer's thread reads items() and drives the clock. Locks:
// - itemsLock_ (recursive: item callbacks reach the list again) guards items_;
// - notReadyLock_, publishedLock_, metadataLock_, previewLock_,
//   closedCaptionLock_, pauseFramesLock_ and conditionsMutex_ each guard
//   their own fields; fieldsMutex_ the title, identity, paths, formats and
//   renderer. None is held while a delegate or an item is called, except
//   the items lock and playbackMutex_ (a clock step or a status change,
//   taken outside the items lock).
// Insertion and removal take the not-ready, published and conditions locks
// inside the items lock; nothing takes the items lock inside another of
// these. Smiles, sources and the selection belong to the main thread. Values
// bindings watch (projectPlaybackStatus, projectLoadingStatus,
// projectDuration, elapsed, statusString) are written on the main queue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "engine/items/CVNPauseFrame.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/animation/CVNExpressionDataSource.h"
#include "graphics/items/base/CVNCGItemDelegate.h"
#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/media/CVNCGAttribute.h"
#include "graphics/projects/document/CVNCGProjectDelegate.h"
#include "graphics/projects/document/CVNCGProjectWebSocketDelegate.h"
#include "graphics/projects/document/DocumentBase.h"
#include "graphics/projects/document/EditorModifierFlags.h"
#include "graphics/projects/document/PackageWatch.h"
#include "platform/Error.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/Observable.h"
#include "pluginframework/CVNDisplayMode.h"

namespace graphics::items {
class CVNCGSource;
}

namespace graphics::projects {

class XMLPartPrinter;

using ItemRef = std::shared_ptr<items::CVNCGItem>;
using ItemList = std::vector<ItemRef>;
using engine::items::CVNPauseFrame;

inline constexpr const char* kXMLCGProjectType = "XMLCGProject";
inline constexpr const char* kCGProjectErrorDomain = "CG Project Error Domain";
inline constexpr double kProjectForeverDuration = 9999999999.0;
inline constexpr double kLoadingTimeoutSeconds = 5.0;

enum class ProjectPlaybackStatus : std::uint64_t {
  Stopped = 0,
  Waiting = 1,
  Playing = 2,
  Paused = 3,
  HoldingLastFrame = 4,
  HoldingFirstFrame = 5,
  Stopping = 6
};
enum class ProjectLoadingStatus : std::uint64_t { None = 0, Loading = 1, Loaded = 2 };

class CVNCGProjectDocument : public DocumentBase,
                             public platform::ObservableObject,
                             public items::ItemProject,
                             public items::CVNCGItemDelegate,
                             public items::CVNExpressionDataSource,
                             public std::enable_shared_from_this<CVNCGProjectDocument> {
 public:
  static std::shared_ptr<CVNCGProjectDocument> create();
  // Use create(): main-queue tasks hold the document weakly.
  CVNCGProjectDocument();
  ~CVNCGProjectDocument() override;

  // Document plumbing.
  void setDisplayName(std::string name) override;
  std::string displayNameWithoutExtension() const;
  // The name and "*" while there are unsaved changes.
  std::string displayNameWithStartIfUnsaved() const;
  void updateChangeCount(ChangeKind kind) override;
  std::string description() const;
  // The package path; without one the stored path; else "Unsaved Document".
  std::string filePath() const override;
  void setFilePath(std::string path);
  void setFileURL(std::optional<std::filesystem::path> url) override;
  std::uint64_t assetsBytesCount() const;
  // The media copy of an item inside the package's "Assets"; none when the
  // item names no plain file there.
  std::optional<std::filesystem::path> assetURLForItem(const items::CVNCGItem& item) const override;
  // Told by the package watch when the package changed on disk.
  void presentedItemDidChange();
  // Starts or stops watching the package for changes made by others.
  void startWatchingPackage();
  void stopWatchingPackage();

  // Fields.
  std::string title() const;
  void setTitle(std::string title);
  std::string uniqueID() const;
  void setUniqueID(std::string uniqueID);
  bool collectsAssets() const { return collectsAssets_; }
  void setCollectsAssets(bool collects) { collectsAssets_ = collects; }
  std::uint32_t outputPixelFormat() const;
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override;
  // Registers the previous mode for undo; an equal mode is not stored again.
  void setDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode);
  std::string displayModeName() const;
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const;
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayModeForMovies() const override;
  platform::media::AudioStreamBasicDescription rendererAudioStreamBasicDescription() const override;
  bool displayModeMatchOutputDisplayMode() const;
  foundation::Size displaySize() const override;
  // These setters announce "published", "isGlobal", "loop" and
  // "isClosedCaptionEnabled" to observers.
  bool isPublished() const { return published_; }
  void setPublished(bool published);
  bool isGlobal() const { return isGlobal_; }
  void setIsGlobal(bool global);
  std::uint64_t endBehavior() const { return endBehavior_; }
  void setEndBehavior(std::uint64_t behavior);
  bool loop() const { return endBehavior_ == 1; }
  void setLoop(bool loop) { setEndBehavior(loop ? 1 : 0); }
  std::chrono::system_clock::time_point creationDate() const { return creationDate_; }
  std::optional<std::filesystem::file_time_type> lastModificationDateWhenOpeningDocument() const {
    return lastModificationDate_;
  }

  // Delegates and renderer.
  CVNCGProjectDelegate* delegate() const { return delegate_; }
  void setDelegate(CVNCGProjectDelegate* delegate) { delegate_ = delegate; }
  CVNDocumentRemoteControlDelegate* remoteControlDelegate() const { return remoteControlDelegate_; }
  void setRemoteControlDelegate(CVNDocumentRemoteControlDelegate* delegate) { remoteControlDelegate_ = delegate; }
  std::shared_ptr<ProjectRenderer> CGRenderer() const;
  void setCGCompositionRenderer(std::shared_ptr<ProjectRenderer> renderer);
  void resetProjectsForNewOutputSettings();

  // The items list, back to front.
  ItemList items() const;
  // The same appended to `list`, without a copy of its own.
  void appendItems(ItemList& list) const;
  ItemRef itemWithUniqueID(std::string_view uniqueID) const override;
  ItemRef itemWithDisplayName(std::string_view displayName) const;
  // Expressions find the items they read here; a removed item is not found.
  std::shared_ptr<platform::ObservableObject> objectWithUniqueID(std::string_view uniqueID) const override {
    return itemWithUniqueID(uniqueID);
  }
  const items::CVNExpressionDataSource* expressionDataSource() const override { return this; }
  std::string projectDisplayName() const override { return displayName(); }
  std::string projectFilePath() const override { return filePath(); }
  // Counts from the front.
  ItemRef itemAtIndex(std::size_t index) const;
  std::vector<std::size_t> indexesOfItems(const ItemList& items) const;
  void addItem(ItemRef item);
  // `items` front to back, as the arranged view lists them.
  void insertItem(ItemRef item, std::size_t index);
  void insertItems(const ItemList& items, std::size_t index, bool forReorderingAction = false);
  // `items` in item order, one index each.
  void insertItemsAtIndexes(const ItemList& items, const std::vector<std::size_t>& indexes,
                            bool forReorderingAction = false);
  void removeItems(const ItemList& items);
  void removeItemsAtIndexes(const std::vector<std::size_t>& indexes, bool forReorderingAction = false);
  void replaceItem(const ItemRef& oldItem, ItemRef newItem);
  void replaceItems(const ItemList& oldItems, const ItemList& newItems);
  void replaceItemsAtIndexes(const std::vector<std::size_t>& indexes, const ItemList& newItems);
  ItemList notReadyForPlaybackItems() const;
  void itemReadyForPlaybackValueChangedTo(items::CVNCGItem& item, bool readyForPlayback) override;

  // Smiles.
  const ItemList& smilesArray() const { return smiles_; }
  ItemRef smileNamed(std::string_view displayName) const;
  void addSmile(ItemRef smile);
  void insertSmilesArray(const ItemList& smiles, const std::vector<std::size_t>& indexes);
  void removeSmilesArrayAtIndexes(const std::vector<std::size_t>& indexes);
  void removeSmile(const ItemRef& smile);
  void replaceSmile(const ItemRef& oldSmile, ItemRef newSmile);
  void setAliasForSmile(std::string alias, const ItemRef& smile);
  // Text items whose text contains any of the strings, back to front.
  ItemList textFieldsContainingStrings(const std::vector<std::string>& strings) const;

  // Published items.
  std::map<std::string, ItemRef> publishedItems() const;
  // The same items in the same order, without their keys.
  ItemList publishedItemList() const;
  ItemList publishedItemsOrderedByItemIndex() const;
  ItemRef publishedItemWithUniqueID(std::string_view uniqueID) const;
  // By position among the published items' unique IDs (in their sorted order); none past the end.
  ItemRef publishedItemWithIndex(std::size_t index) const;
  void addPublishedItem(const ItemRef& item);
  void removePublishedItem(const ItemRef& item);
  void publicationStateDidChangeForItem(const ItemRef& item, bool previousValue, bool newValue);
  // The tree of what a clip may set in this project: the root stands for the
  // project, each child for a published text item (type 2) or an item that
  // shows a file (type 3), the newest first.
  const std::shared_ptr<items::CVNCGAttribute>& projectAttribute() const { return projectAttribute_; }
  void addAttributesForPublishedItem(const ItemRef& item);
  void removeAttributesForItem(const ItemRef& item);

  // Data sources: no undo and no lock (the editor's thread).
  void addSource(std::shared_ptr<items::CVNCGSource> source);
  void removeSource(const std::shared_ptr<items::CVNCGSource>& source);
  void removeAllSources();
  const std::vector<std::shared_ptr<items::CVNCGSource>>& sources() const { return sources_; }

  // Metadata: plain values, both key and value needed.
  platform::Dictionary metadata() const;
  platform::Value metadataForKey(std::string_view key) const;
  bool setMetadataObject(const platform::Value& value, std::string_view key);
  void setMetadata(platform::Dictionary metadata);

  // Start and stop conditions; the lists start with the none condition.
  using ConditionRef = std::shared_ptr<items::CVNCondition>;
  std::vector<ConditionRef> possibleStartConditions() const;
  std::vector<ConditionRef> possibleStopConditions() const;
  void addPossibleStartConditions(const std::vector<ConditionRef>& conditions);
  void addPossibleStopConditions(const std::vector<ConditionRef>& conditions);
  // Removing the selected condition selects the none condition first.
  void removePossibleStartConditions(const std::vector<ConditionRef>& conditions);
  void removePossibleStopConditions(const std::vector<ConditionRef>& conditions);
  ConditionRef selectedStartCondition() const;
  ConditionRef selectedStopCondition() const;
  // Registers the previous selection for undo.
  void setSelectedStartCondition(ConditionRef condition);
  void setSelectedStopCondition(ConditionRef condition);
  // Only the selected conditions reach the delegate.
  void conditionChangedTo(const ConditionRef& condition, bool isMet) override;

  // Closed captions.
  ItemRef closedCaptionItem() const;
  void setClosedCaptionItem(ItemRef item);
  bool isClosedCaptionEnabled() const { return closedCaptionEnabled_; }
  void setIsClosedCaptionEnabled(bool enabled);

  // Preview.
  platform::Data previewData() const;
  // Data that does not decode as an image is stored but leaves the image.
  void setPreviewData(platform::Data data);
  std::pair<std::size_t, std::size_t> previewImageSize() const;
  // When the preview image was made: the document's making, then each preview that decodes.
  platform::Date previewImageCreationDate() const;
  bool isPreviewDirty() const { return previewDirty_; }
  void setPreviewNeedsRedraw() { previewDirty_ = true; }
  void clearPreviewDirtyFlag() { previewDirty_ = false; }

  // Selection (arranged order: front to back).
  ItemList selectedItems() const;
  void setSelectedItems(const ItemList& items);
  std::vector<std::size_t> selectionIndexes() const;
  void setSelectionIndexes(const std::vector<std::size_t>& indexes);
  std::vector<std::size_t> selectedItemsIndexes() const;
  void setSelectedItemsIndexes(const std::vector<std::size_t>& indexes);
  void selectItem(const ItemRef& item, bool keepPreviousSelection);
  void deselectItem(const ItemRef& item);
  void selectAll();
  void selectNone();
  // The item in front of or behind the first selected one becomes the selection.
  void selectPrevious();
  void selectNext();
  void deleteSelectedItems();

  // Stacking order (item order: 0 is the back).
  void bringItemsAtPosition(const ItemList& items, std::size_t position);
  void bringSelectedItemsAtPosition(std::size_t position);
  void bringToFrontAction();
  void bringForwardAction();
  void sendBackwardAction();
  void sendToBackAction();
  void revertToItemsNaturalSize();
  void resizeSelectedItemsToProjectSize();

  // Alignment of the selected items, one undo group per action. Without
  // Command several items align with each other and one with the title
  // area; Command picks the title area, Command-Option the safe area and
  // Command-Option-Shift the output frame. Centring with Command moves the
  // selection as a group to the output's centre.
  void alignLeft(EditorModifierFlags modifiers = 0);
  void alignCenter(EditorModifierFlags modifiers = 0);
  void alignRight(EditorModifierFlags modifiers = 0);
  void alignTop(EditorModifierFlags modifiers = 0);
  void alignMiddle(EditorModifierFlags modifiers = 0);
  void alignBottom(EditorModifierFlags modifiers = 0);
  // The display mode's areas in project coordinates; zero without a mode.
  foundation::Rect titleAreaRect() const;
  foundation::Rect safeAreaRect() const;

  // Pause frames, ascending by time.
  std::vector<CVNPauseFrame> pauseFrames() const;
  std::optional<CVNPauseFrame> lastPauseFrame() const;
  std::optional<CVNPauseFrame> pauseFrameGreaterThanTime(double time) const;
  std::optional<CVNPauseFrame> pauseFrameLessThanTime(double time) const;
  void addPauseFrame(CVNPauseFrame pauseFrame);
  void insertPauseFrames(const std::vector<CVNPauseFrame>& pauseFrames, const std::vector<std::size_t>& indexes);
  void removePauseFramesAtIndexes(const std::vector<std::size_t>& indexes);
  void removeAllPauseFrames();
  void addOrRemovePauseFrameAtCurrentTime();

  // Undo.
  void setGraphicProperties(const std::map<ItemRef, platform::Dictionary>& properties);
  void clearUndoStack();
  std::string undoGroupPresentablePropertyName() const { return undoGroupPresentablePropertyName_; }

  // Playback state and clock.
  double currentTime() const override { return currentTime_.load(); }
  void setCurrentTime(double time) { currentTime_ = time; }
  std::int32_t playbackStatus() const override { return static_cast<std::int32_t>(playbackStatus_.load()); }
  double overridenDuration() const override { return overridenDuration_.load(); }
  double maxItemStopDuration() const override { return maxItemStopDuration_.load(); }
  void setPlaybackStatus(ProjectPlaybackStatus status);
  ProjectPlaybackStatus requestedPlaybackStatus() const { return requestedPlaybackStatus_.load(); }
  void setRequestedPlaybackStatus(ProjectPlaybackStatus status) { requestedPlaybackStatus_ = status; }
  ProjectPlaybackStatus projectPlaybackStatus() const { return projectPlaybackStatus_; }
  ProjectLoadingStatus loadingStatus() const { return loadingStatus_.load(); }
  void setLoadingStatus(ProjectLoadingStatus status);
  ProjectLoadingStatus projectLoadingStatus() const { return projectLoadingStatus_; }
  // Absolute seconds on platform::Clock; -1 when not loading.
  double loadingTimeout() const { return loadingTimeout_.load(); }
  std::string statusString() const { return statusString_; }
  std::string stringFromCurrentStatus() const;
  void updateStatusString();
  double startTime() const { return startTime_.load(); }
  void setStartTime(double clockSeconds);
  void updateCurrentTimeForTime(double clockSeconds, bool scrubInMovies);
  void setCurrentTimeScrubInMovies(double time, bool scrubInMovies);
  double elapsed() const { return elapsed_; }
  void setElapsedInPercent(double fraction);
  double duration() const { return duration_.load(); }
  void setDuration(double duration);
  double projectDuration() const { return projectDuration_; }
  void updateProjectDuration();
  void setOverridenDuration(double duration);
  void fadeOut(bool stopAfterwards);
  void stopItems();
  bool canPlay() const;
  bool canPause() const;
  bool canStop() const;
  bool stayForever() const { return projectDuration_ >= kProjectForeverDuration; }
  double remainingTime() const;
  double elapsedInPercent() const;
  double durationForDictionaryRep() const;
  double remainingTimeForDictionaryRep() const;
  std::vector<std::string> errors() const;
  std::vector<std::string> warnings() const;
  bool hasErrors() const { return !errors().empty(); }
  bool hasWarnings() const { return !warnings().empty(); }
  std::string errorsString() const;
  std::string warningsString() const;
  void updateErrorsAndWarnings();
  void logErrorsAndWarnings() const;
  // Seconds on platform::Clock, the project clock's time base.
  static double absoluteClockSeconds();

  // Remote representations (CVNCGProjectDocumentRemote.cpp): JSON for REST
  // and WebSocket clients, the playlists' settings, the cache.
  platform::Dictionary JSONDictionary() const;
  static const std::map<std::string, std::string>& projectPropertyKeyToJSONKeyDictionary();
  static const std::vector<std::string>& projectsKeyToObserveForWSUpdates();
  platform::Dictionary projectGRVSettingsDictionary() const;
  platform::Dictionary cacheDictionaryRepresentation() const;
  void applyCacheDictionary(const platform::Dictionary& cache);
  platform::Dictionary dictionaryRepresentation() const;
  // The package's modification date on disk; none while never saved.
  std::optional<platform::Date> fileModificationDate() const;
  // Announces "fileModificationDate" when the package's date moved (a save, a new file URL).
  void announceFileModificationDate();
  // Time text as operators read it: "HH:MM:SS:FF" at the project's rate.
  std::string formattedTime(double seconds) const;

  // REST commands: logged, then handed to the main queue.
  void playRESTCommand();
  void pauseRESTCommand();
  void stopRESTCommand();
  void closeRESTCommand();
  // False (nothing done) for a position that is not finite.
  bool scrubToPosition(double position);
  // A soak of the commands above: 20 times scrub to 10 s, pause, 2 s, play,
  // scrub to 50 s, 2 s. The waits hold the calling thread (on the clock); no
  // remote route reaches it.
  void stressTest();

  // The last failing check's message; none when the values can be applied.
  std::optional<std::string> canApplyValuesFromRESTDictionary(const platform::Dictionary& values) const;
  void applyValuesFromRESTDictionary(const platform::Dictionary& values);

  // Script commands (CVNCGProjectDocumentScripting.cpp), on the main queue.
  // Each asks acceptsAppleScriptEvents first: when that is off it does
  // nothing and answers false, so the channel can tell the script why.
  // Otherwise it logs its request and acts through the remote-control
  // delegate.
  static bool acceptsAppleScriptEvents();
  bool handlePlayScriptCommand();
  bool handlePauseScriptCommand();
  bool handleStopScriptCommand();
  bool handleCloseScriptCommand();
  bool handleEnableClosedCaptionProjectCommand();
  bool handleDisableClosedCaptionProjectCommand();
  // A new item asked for by a script: a shape item, added in front as one undo step.
  bool handleNewItemScriptCommand();

  // WebSocket updates; the delegate is not owned and clears itself first.
  CVNCGProjectWebSocketDelegate* webSocketDelegate() const { return webSocketDelegate_.load(); }
  void setWebSocketDelegate(CVNCGProjectWebSocketDelegate* delegate) { webSocketDelegate_ = delegate; }
  std::string webSocketPath() const;
  void startObservingProjectForWSUpdates();
  void stopObservingProjectForWSUpdates();
  bool isSelfObservingForWSUpdates() const { return !wsObservations_.empty(); }
  void handleProjectWSUpdateContextChangesForKey(const std::string& key, const platform::Value& newValue);
  platform::Dictionary webSocketInfoDictionaryForProjectChanges(platform::Dictionary changes) const;
  platform::Dictionary webSocketInfoDictionaryForAddedPublishedItem(const items::CVNCGItem& item) const;
  platform::Dictionary webSocketInfoDictionaryForRemovedPublishedItem(const items::CVNCGItem& item) const;
  platform::Dictionary webSocketInfoDictionaryForChange(platform::Dictionary changes,
                                                        const items::CVNCGItem& item) const;
  platform::Dictionary webSocketInfoDictionaryForProjectReversion() const;
  platform::Dictionary webSocketInfoDictionaryForMetadataUpdate(platform::Dictionary metadata) const;

  // Package: the XML and the item factory (CVNCGProjectDocumentXML.cpp).
  // The "CGProject" element, printed part by part.
  void printXMLElement(XMLPartPrinter& printer) const;
  platform::Result<std::string> dataOfType(const std::string& typeName) const;
  platform::Status readFromData(std::string data, const std::string& typeName);
  platform::Status updateWithXMLElement(const pugi::xml_node& element);
  platform::Status revertDocumentToSaved();
  static platform::Result<ItemRef> itemFromXMLElement(const pugi::xml_node& element, CVNCGProjectDocument& project);

 protected:
  platform::Status readFromFileWrapper(const std::filesystem::path& package, const std::string& typeName) override;
  platform::Result<PackageContents> fileWrapperOfType(const std::string& typeName) override;
  std::vector<std::string> keptPackageFolders() const override { return {"Assets"}; }
  platform::Status writeToURL(const std::filesystem::path& url, const std::string& typeName,
                              SaveOperation operation,
                              const std::optional<std::filesystem::path>& originalContentsURL) override;

 private:
  friend class ProjectUndoCoalescing;

  void init();
  // The renderer's output format and device given to an item.
  static void adoptRenderer(items::CVNCGItem& item, const ProjectRenderer& renderer);
  // Observation of items for undo, errors and assets.
  void startObservingItems(const ItemList& items);
  void stopObservingItems(const ItemList& items);
  void itemPropertyDidChange(const ItemRef& item, const std::string& key, const platform::Value& old,
                             const platform::Value& now);
  void observeUndoManagerCheckpoint();
  void rebuildTextFieldsForSmilesContainingStrings(const std::vector<std::string>& strings);
  void reloadTextFieldsForSmiles(const ItemList& smiles);
  void restartExpressionsOfItems();
  bool selectedStartConditionIsNone() const;
  // A start condition other than none that is met restarts a project at its end.
  bool startConditionIsMetForRestart() const;
  void readFileDates(const std::filesystem::path& package);
  // The selected start and stop conditions as "startCondition" and
  // "stopCondition" children, and read back.
  void writeConditionElements(pugi::xml_node root) const;
  std::optional<platform::Error> readConditionElements(const pugi::xml_node& root);
  // Runs `task` on the main queue while the document lives.
  void onMainQueue(std::function<void(CVNCGProjectDocument&)> task);

  mutable std::mutex fieldsMutex_;
  std::string title_ = "Untitled Project";  // guarded by fieldsMutex_
  std::string uniqueID_;                    // guarded by fieldsMutex_
  std::optional<std::string> filePath_;     // guarded by fieldsMutex_
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode_;        // guarded by fieldsMutex_
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode_;  // guarded by fieldsMutex_
  std::uint32_t outputPixelFormat_;                                           // guarded by fieldsMutex_
  std::chrono::system_clock::time_point creationDate_;
  std::optional<std::filesystem::file_time_type> lastModificationDate_;
  bool collectsAssets_ = false;
  bool published_ = true;
  bool isGlobal_ = false;
  bool closedCaptionEnabled_ = false;
  std::uint64_t endBehavior_ = 0;

  CVNCGProjectDelegate* delegate_ = nullptr;                          // not owned; clears itself first
  CVNDocumentRemoteControlDelegate* remoteControlDelegate_ = nullptr;  // not owned; clears itself first
  std::shared_ptr<ProjectRenderer> renderer_;  // guarded by fieldsMutex_; the clock reads it
  std::optional<platform::Date> announcedFileModificationDate_;  // guarded by fieldsMutex_

  // Recursive: an item's callbacks during insertion reach the list again.
  mutable std::recursive_mutex itemsLock_;
  ItemList items_;  // guarded by itemsLock_
  mutable std::mutex notReadyLock_;
  ItemList notReadyItems_;  // guarded by notReadyLock_
  mutable std::mutex publishedLock_;
  std::map<std::string, ItemRef> publishedItems_;  // guarded by publishedLock_
  const std::shared_ptr<items::CVNCGAttribute> projectAttribute_;
  mutable std::mutex metadataLock_;
  platform::Dictionary metadata_;  // guarded by metadataLock_
  mutable std::mutex closedCaptionLock_;
  ItemRef closedCaptionItem_;  // guarded by closedCaptionLock_
  mutable std::mutex previewLock_;
  platform::Data previewData_;                                   // guarded by previewLock_
  std::pair<std::size_t, std::size_t> previewImageSize_{16, 9};  // guarded by previewLock_
  platform::Date previewImageCreationDate_;                      // guarded by previewLock_
  std::atomic<bool> previewDirty_{false};
  mutable std::recursive_mutex pauseFramesLock_;
  std::vector<CVNPauseFrame> pauseFrames_;  // guarded by pauseFramesLock_

  struct ConditionList {
    std::vector<ConditionRef> possible;
    ConditionRef selected;
  };
  void addPossibleConditions(ConditionList& list, const std::vector<ConditionRef>& conditions);
  void removePossibleConditions(ConditionList& list, const std::vector<ConditionRef>& conditions);
  void setSelectedCondition(ConditionList& list, ConditionRef condition);
  void addConditionsOfItems(const ItemList& items);
  void removeConditionsOfItems(const ItemList& items);
  std::optional<platform::Error> readCondition(const pugi::xml_node& element, ConditionList& list);
  // The renderer's thread reads the selected start condition at the end.
  mutable std::mutex conditionsMutex_;
  ConditionList startConditions_;  // guarded by conditionsMutex_
  ConditionList stopConditions_;   // guarded by conditionsMutex_

  ItemList smiles_;
  std::map<std::string, ItemRef, std::less<>> smilesByName_;
  std::vector<std::shared_ptr<items::CVNCGSource>> sources_;
  ItemList selection_;  // the selected items, main thread

  // Observations per item: undo keys, errors and warnings.
  std::map<const items::CVNCGItem*, std::vector<platform::ObservationToken>> itemObservations_;
  // The current undo group.
  std::set<ItemRef> undoGroupInsertedItems_;
  std::shared_ptr<std::map<ItemRef, platform::Dictionary>> undoGroupOldProperties_;
  std::string undoGroupPresentablePropertyName_;
  bool undoGroupHasChangesToMultipleProperties_ = false;
  platform::ObserverToken checkpointObserver_;
  platform::TaskHandle previewRedraw_;

  // One clock step or status change at a time: the rendering clock and a
  // scrub on the main queue would otherwise both see the end of the project
  // and both run what follows it. Recursive: the end of a step changes the
  // status, which sets the time again.
  std::recursive_mutex playbackMutex_;
  std::atomic<ProjectPlaybackStatus> playbackStatus_{ProjectPlaybackStatus::Stopped};
  std::atomic<ProjectPlaybackStatus> requestedPlaybackStatus_{ProjectPlaybackStatus::Stopped};
  ProjectPlaybackStatus projectPlaybackStatus_ = ProjectPlaybackStatus::Stopped;  // main queue
  std::atomic<ProjectLoadingStatus> loadingStatus_{ProjectLoadingStatus::None};
  ProjectLoadingStatus projectLoadingStatus_ = ProjectLoadingStatus::None;  // main queue
  std::atomic<double> loadingTimeout_{0};
  std::atomic<double> startTime_{0};
  std::atomic<double> currentTime_{0};
  std::atomic<double> timeStamp_{0};
  std::atomic<double> duration_{0};
  std::atomic<double> overridenDuration_{0};
  std::atomic<double> maxItemStopDuration_{0};
  double elapsed_ = 0;          // main queue
  double projectDuration_ = 0;  // main queue
  std::string statusString_;    // main queue
  mutable std::mutex errorsMutex_;
  std::vector<std::string> errors_;    // guarded by errorsMutex_
  std::vector<std::string> warnings_;  // guarded by errorsMutex_

  std::unique_ptr<PackageWatch> packageWatch_;

  void sendWebSocketMessage(const platform::Dictionary& message, const std::string& path) const;
  void sendPublishedItemMessage(const ItemRef& item, bool added);
  // A published key of a published item: to the item's own path.
  void sendPublishedItemChange(const items::CVNCGItem& item, const std::string& key, const platform::Value& now);
  std::atomic<CVNCGProjectWebSocketDelegate*> webSocketDelegate_{nullptr};
  std::vector<platform::ObservationToken> wsObservations_;  // main thread
};

}  // namespace graphics::projects
