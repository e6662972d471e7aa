/*
 * Joins the parts of the application: the catalogue data source, the playlist documents, the two
 * switcher controllers, the GPI box observers and the windows behind the menu actions. The
 * constructor sets up handlers and fallbacks, and awakeFromNib then makes the data source and
 * passes it to the media browser and the documents. Window factories are optional, so an action
 * without its factory returns early, in several cases after a notice. The preferences, media
 * browser and menu count down windows are made on first use and kept. Callbacks hold a plain
 * pointer to the delegate, so the destructor unhooks them.
 */
#include "app/shell/ApplicationDelegate.h"

#include <array>
#include <atomic>

#include "app/browser/DataSourceMediaBrowserDataSource.h"
#include "app/shell/CountDownWindowRecord.h"
#include "app/shell/RegisteredDefaults.h"
#include "app/shell/TelemetryStart.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/log/CVNLogController.h"
#include "nodes/link/DNSSDServiceBrowser.h"
#include "nodes/catalogue/PseudoServerDataSource.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/Files.h"

namespace app {
namespace {

// Not owned. It is set at the end of the constructor and cleared by the destructor, so current()
// can answer nullptr and callers must check.
std::atomic<ApplicationDelegate*> gCurrentDelegate{nullptr};

std::shared_ptr<foundation::CVNLogController> technicalLog() {
  return foundation::CVNLogController::sharedLogController();
}

}  // namespace

void ApplicationDelegate::initialize(platform::UserDefaults& defaults) {
  registerApplicationDefaults(defaults);
  registerTechnicalLogFolder(defaults);
}

std::shared_ptr<nodes::DataSource> ApplicationDelegate::makeCatalogueDataSource(const std::filesystem::path& folder,
                                                                                ApplicationDelegate& delegate) {
  nodes::PseudoServerDataSource::Options options;
  options.browser = std::make_unique<nodes::DNSSDServiceBrowser>();
  options.transferDelegate = &delegate;
  CorvaneApplication* application = &delegate.application_;
  // Captures the application rather than the delegate, so only the application has to be alive
  // when the data source asks to quit.
  options.terminateApplication = [application] { application->terminate(); };
  return nodes::PseudoServerDataSource::create(folder, &delegate, std::move(options));
}

// Each of the first four settings falls back on its own when the environment leaves it out, so a
// caller can replace just the defaults, say, and keep the standard notification center. The
// environment is taken by value, which lets its factories be moved out here.
ApplicationDelegate::ApplicationDelegate(CorvaneApplication& application, Environment environment)
    : application_(application),
      defaults_(environment.defaults ? *environment.defaults : platform::UserDefaults::standard()),
      notificationCenter_(environment.notificationCenter ? *environment.notificationCenter
                                                         : platform::NotificationCenter::defaultCenter()),
      documentsFolder_(environment.documentsFolder.empty() ? platform::userDocumentsFolder()
                                                           : environment.documentsFolder),
      dataSourceFactory_(environment.dataSourceFactory ? std::move(environment.dataSourceFactory)
                                                       : DataSourceFactory(&ApplicationDelegate::makeCatalogueDataSource)),
      windowFactories_(std::move(environment.windowFactories)) {
  // Unlike the other windows, the inspector is made here and at no later point:
  // showClipInspector() does not call the factory again, so a null result lasts for the delegate's
  // lifetime.
  if (windowFactories_.clipInspector) {
    clipInspectorWindowController_ = windowFactories_.clipInspector();
  } else {
    clipInspectorNotice_.note();
  }
  // The one GPI box manager of the process; a second delegate must not make another.
  trelvaneController_ =
      environment.trelvaneController ? environment.trelvaneController : &control::CVNTrelvaneController::sharedController();
  playbackStatusObserver_ = notificationCenter_.addObserver(
      nodes::kPlaybackStatusDidChangeNotification, nullptr,
      [this](const platform::Notification& notification) { nodePlaybackStatusChanged(notification); });
  atemDeviceController_.setDelegate(this);
  triCasterController_.setDelegate(this);
  documentController_.setDefaults(&defaults_);
  documentController_.setFrontDocumentChangedHandler([this] { updateTrelvaneTally(); });
  // Published last, so that current() cannot hand another thread a delegate whose constructor body
  // is still running.
  gCurrentDelegate.store(this);
}

// The front document handler, the timer and the observers all captured this, and the switcher
// controllers hold it as their delegate. They are detached first, while the members their
// callbacks use still exist.
ApplicationDelegate::~ApplicationDelegate() {
  documentController_.setFrontDocumentChangedHandler({});
  ApplicationDelegate* self = this;
  // Clears the pointer only if it still names this delegate. If B was constructed after A,
  // destroying A finds B stored, the exchange fails and current() goes on answering B.
  gCurrentDelegate.compare_exchange_strong(self, nullptr);
  countDownReopenTimer_.reset();
  playbackStatusObserver_.reset();
  trelvaneObservers_.clear();
  externalMixerObservations_.clear();
  atemDeviceController_.setDelegate(nullptr);
  triCasterController_.setDelegate(nullptr);
}

ApplicationDelegate* ApplicationDelegate::current() { return gCurrentDelegate.load(); }

void ApplicationDelegate::setPlaylistWindowFactory(PlaylistWindowFactory factory) {
  documentController_.setPlaylistWindowFactory(std::move(factory));
}

// ---- Start-up and termination ----

void ApplicationDelegate::awakeFromNib() {
  dataSource_ = dataSourceFactory_(documentsFolder_, *this);
  // Without a data source the rest of start-up is skipped: no media browser is shown, the mixer
  // defaults are not observed and no switcher is connected. Later uses of dataSource_ therefore
  // test it for null.
  if (!dataSource_) {
    technicalLog()->logMessageWithLevel(0, true, "ApplicationDelegate: no data source could be made");
    return;
  }
  mediaCollectionNodeController_ = std::make_unique<browser::MediaCollectionNodeController>(
      std::make_shared<browser::DataSourceMediaBrowserDataSource>(dataSource_), notificationCenter_);
  // The cast gives nullptr when the data source does not also implement the document interface,
  // and the document controller is then handed nullptr.
  documentController_.setDocumentDataSource(dynamic_cast<nodes::PlaylistDocumentDataSource*>(dataSource_.get()));
  dataSource_->populateMediaCollectionNodeForAllNodeInPref();
  dataSource_->connectStaticNodeFromPref();
  dataSource_->startTimerConnection();
  showMediaBrowser();
  dataSource_->checkCompatibility();
  observeExternalMixerDefaults();
  // A brand that is neither of the two connects nothing, even with the trigger switched on.
  if (useExternalMixerToTriggerPlayback_) {
    if (externalMixerBrand_ == kExternalMixerBrandATEM) {
      connectATEMSwitcher();
    } else if (externalMixerBrand_ == kExternalMixerBrandTriCaster) {
      connectTriCasterSwitcher();
    }
  }
}

void ApplicationDelegate::applicationWillFinishLaunching() {
  // Kept in a member so that the destructor can drop a timer that has not fired yet; its callback
  // uses this.
  countDownReopenTimer_ =
      platform::Timer::scheduled(platform::DispatchQueue::main(), kCountDownWindowsReopenDelay,
                                 platform::Timer::Mode::OneShot, [this] { loadCountDownWindowsFromPrefs(); });
}

void ApplicationDelegate::applicationDidFinishLaunching() {
  defaults_.registerDefaults({{kCrashOnExceptionsKey, true}});
  const std::array<std::pair<const char*, void (ApplicationDelegate::*)(const platform::Notification&)>, 3> handlers{{
      {control::kTrelvaneDeviceDidConnectNotification, &ApplicationDelegate::TrelvaneDeviceDidConnect},
      {control::kTrelvaneDeviceDidDisconnectNotification, &ApplicationDelegate::TrelvaneDeviceDidDisconnect},
      {control::kTrelvaneDeviceInputDidChangeNotification, &ApplicationDelegate::TrelvaneDeviceInputDidChange},
  }};
  for (const auto& entry : handlers) {
    // Copies the member pointer for the lambda below. The table is a local of this function, so a
    // reference to its entry would dangle once launching is over.
    const auto handler = entry.second;
    // The tokens are collected because the observation ends with them; the destructor clears the
    // list before the delegate goes.
    trelvaneObservers_.push_back(notificationCenter_.addObserver(
        entry.first, nullptr,
        [this, handler](const platform::Notification& notification) { (this->*handler)(notification); }));
  }
  startCrashReporting();
}

// The result is dropped on purpose: launching carries on whatever startTelemetry() answers.
void ApplicationDelegate::startCrashReporting() { (void)startTelemetry(defaults_); }

void ApplicationDelegate::applicationWillTerminate(const platform::Notification& /*notification*/) {
  // Nothing is cleared here: each open window's record is already saved, and
  // a crash or a kill must not lose them either.
  applicationWillTerminate_ = true;
}

void ApplicationDelegate::loadCountDownWindowsFromPrefs() {
  // Returns before the records are read or rewritten, so a run without this factory leaves the
  // saved windows alone.
  if (!windowFactories_.countDown) return;
  const std::vector<CountDownWindowRecord> records = savedCountDownWindows(defaults_);
  // The full list is passed on before any window is made, so a record whose factory call returns
  // null below is still part of it.
  rewriteCountDownWindowRecords(defaults_, records);
  for (const CountDownWindowRecord& record : records) {
    std::shared_ptr<CountDownWindowController> window = windowFactories_.countDown(record.toDictionary());
    if (!window) continue;
    // The frame is loaded before the window is shown, otherwise it would appear in one place and
    // then jump to another.
    window->loadAssignedWindowFrame();
    window->showWindow();
    // Must stay the last step, as the move leaves the local pointer null. The list shares
    // ownership and keeps the reopened window alive after the loop.
    reopenedCountDownWindows_.push_back(std::move(window));
  }
}

// ---- Accessors ----

std::vector<std::shared_ptr<nodes::PlaylistItem>> ApplicationDelegate::mediaBrowserSelectedPlaylistItems() const {
  if (!mediaBrowserWindowController_) return {};
  return mediaBrowserWindowController_->selectedPlaylistItems();
}

std::shared_ptr<nodes::VideoPlaylistDocument> ApplicationDelegate::currentPlaylistDocument() const {
  return documentController_.currentDocument();
}

std::shared_ptr<DocumentWindowController> ApplicationDelegate::frontWindowController() const {
  auto document = documentController_.currentDocument();
  return document ? documentController_.windowControllerForDocument(*document) : nullptr;
}

std::vector<std::shared_ptr<DocumentWindowController>> ApplicationDelegate::allWindowControllers() const {
  std::vector<std::shared_ptr<DocumentWindowController>> windows;
  for (const auto& document : documentController_.orderedDocuments()) {
    // Documents without a window are left out, so the result can be shorter than the document
    // list; the order is kept.
    if (auto window = documentController_.windowControllerForDocument(*document)) windows.push_back(window);
  }
  return windows;
}

// Indexes count from 1: 1 gives "Gray" and 7 gives "Orange", while 0, 8 and negative values give
// an empty string. The range test must come before the subtraction and lookup.
std::string ApplicationDelegate::finderLabelImageNameForIndex(std::int64_t index) {
  static constexpr const char* kNames[] = {"Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};
  if (index < 1 || index > static_cast<std::int64_t>(std::size(kNames))) return {};
  return kNames[index - 1];
}

std::int32_t ApplicationDelegate::statusWithString(std::string_view status) {
  return nodes::VideoPlaylistDocument::statusWithString(status);
}

// The letter b is tested first and anywhere in the text, so "2.0b3" is development even if "test"
// follows. "2.0test" is testing and "2.0" is production. The match is case-sensitive: "2.0B3"
// counts as production.
std::string ApplicationDelegate::releaseStageForBundleVersion(std::string_view bundleVersion) {
  if (bundleVersion.find('b') != std::string_view::npos) return "development";
  if (bundleVersion.find("test") != std::string_view::npos) return "testing";
  return "production";
}

// ---- Catalogue progress ----

void ApplicationDelegate::updateExportProgressIndicatorWithDoubleValue(double percent, bool indeterminate) {
  if (!windows_) return;
  // The percentage is ignored in the indeterminate case.
  if (indeterminate) {
    windows_->setExportProgressIndeterminate();
  } else {
    windows_->setExportProgress(percent);
  }
}

void ApplicationDelegate::stopImportProgressionPanelEndModalSession(bool endModalSession) {
  if (windows_) windows_->stopImportProgress(endModalSession);
}

void ApplicationDelegate::showMessageVantelioWillQuit() {
  // The alert returns once it is answered, so the operator has seen the message before the
  // application terminates.
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kImportCompleteTitle, kImportCompleteMessage, {"OK"});
  application_.terminate();
}

// ---- Application menu actions ----

std::string ApplicationDelegate::aboutPanelVersionText() const {
  std::string version = application_.applicationMainBundle()->shortVersionString();
  if (version.empty()) version = kMissingShortVersionString;
  return kAboutVersionPrefix + version;
}

void ApplicationDelegate::orderFrontStandardAboutPanel() {
  if (!windows_) {
    windowLayerNotice_.note();
    return;
  }
  windows_->showAboutPanel(aboutPanelVersionText());
}

// A factory that returns null leaves the member empty, so nothing is shown and the next call tries
// the factory again.
void ApplicationDelegate::showPreferences() {
  if (!preferencesWindowController_) {
    if (!windowFactories_.preferences) {
      preferencesNotice_.note();
      return;
    }
    preferencesWindowController_ = windowFactories_.preferences();
  }
  if (preferencesWindowController_) preferencesWindowController_->showWindow();
}

void ApplicationDelegate::showClipInspector() {
  if (!clipInspectorWindowController_) {
    clipInspectorNotice_.note();
    return;
  }
  clipInspectorWindowController_->showWindow();
}

void ApplicationDelegate::showMediaBrowser() {
  if (!mediaBrowserWindowController_) {
    if (!windowFactories_.mediaBrowser) {
      mediaBrowserNotice_.note();
      return;
    }
    mediaBrowserWindowController_ = windowFactories_.mediaBrowser();
    if (!mediaBrowserWindowController_) return;
  }
  mediaBrowserWindowController_->showWindow();
  // Sent on every show, not just the first, so a window that is brought back is also told to catch
  // up with the node list.
  mediaBrowserWindowController_->nodeListChanged();
}

void ApplicationDelegate::newCountDownWindow() {
  if (!countDownWindowController_) {
    if (!windowFactories_.countDown) return;
    // nullopt means there is no saved record to restore, unlike the dictionary passed for reopened
    // windows. Those are held in a separate list, so this action keeps returning to its own single
    // window.
    countDownWindowController_ = windowFactories_.countDown(std::nullopt);
    if (!countDownWindowController_) return;
  }
  countDownWindowController_->showWindow();
}

void ApplicationDelegate::resetMediaDatabase() {
  const foundation::ModalResponse response = foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
      kResetMediaDatabaseTitle, kResetMediaDatabaseMessage, {"Cancel", "OK"});
  // Only the second button, "OK", resets. With "Cancel" placed first, alertButtonLayout() gives
  // button 0 for both Return and Escape, so neither key can start the reset. Swapping the titles
  // would also require changing this comparison.
  if (response == foundation::kAlertSecondButtonReturn && dataSource_) dataSource_->resetMediaDatabase();
}

void ApplicationDelegate::searchKnowledgeBase() {
  if (!windows_) {
    windowLayerNotice_.note();
    return;
  }
  // The callback captures nothing, so it does not depend on this delegate still existing when it
  // runs.
  windows_->openURL(kKnowledgeBaseURL, [] {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
        kKnowledgeBaseErrorTitle, std::string(kKnowledgeBaseErrorMessage) + kKnowledgeBaseURL, {"OK"});
  });
}

void ApplicationDelegate::contactSupport() { application_.contactSupport(); }

void ApplicationDelegate::presentDocumentResult(
    const platform::Result<PlaylistDocumentController::DocumentPtr>& result) {
  // Success needs no message, so only a failed result reaches the operator.
  if (!result.ok()) foundation::CVNAlertUtilities::presentError(result.error());
}

void ApplicationDelegate::newDocument() { presentDocumentResult(documentController_.newDocument()); }

void ApplicationDelegate::openDocument(const std::filesystem::path& path) {
  presentDocumentResult(documentController_.openDocumentWithContentsOfURL(path));
}

std::vector<PlaylistFromNodeMenuItem> ApplicationDelegate::generateNodeNamesMenuItems() const {
  std::vector<PlaylistFromNodeMenuItem> items;
  if (!dataSource_) return items;
  const auto& nodes = dataSource_->nodes();
  if (nodes.empty()) {
    // The placeholder has no node identifier, which tells it apart from a real node. Having no
    // data source gives an empty list instead, without this entry.
    items.push_back({kLookingForNodesMenuTitle, std::nullopt});
    return items;
  }
  for (const nodes::NodeConnectionPtr& node : nodes) items.push_back({node->name(), node->nodeUniqueID()});
  return items;
}

void ApplicationDelegate::grabPlaylistFromSelectedNode(const std::string& nodeUniqueID) {
  PlaylistDocumentController::DocumentPtr document = documentController_.makeUntitledDocument();
  // Both settings are made before addDocument(), so the window it returns belongs to a document
  // that already has its node.
  document->setNeedDefaultValues(false);
  document->setNodeAUniqueID(nodeUniqueID);
  platform::Result<PlaylistDocumentController::WindowPtr> window = documentController_.addDocument(document);
  if (!window.ok()) {
    foundation::CVNAlertUtilities::presentError(window.error());
    return;
  }
  (*window)->showWindow();
  // The notice covers a missing data source as well as a fill that reports failure. In both cases
  // the window is already showing and stays open, and its playback status is still updated below.
  if (!dataSource_ || !dataSource_->nodeControlFillDocument(*document, nodeUniqueID)) fillFromNodeNotice_.note();
  (*window)->updatePlaybackStatusAfterAwakeFromNib();
}

void ApplicationDelegate::setDocumentPanels(DocumentPanels* panels) { documentController_.setDocumentPanels(panels); }

bool ApplicationDelegate::applicationShouldTerminate() {
  // The answer comes from the document review alone; nothing else checked here can hold up
  // quitting.
  return documentController_.reviewUnsavedDocumentsBeforeQuit();
}

}  // namespace app
