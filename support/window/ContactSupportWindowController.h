/*
 * Customer actions and collaborators' answers both arrive as method calls, change one shared state
 * value and reach the screen when the view draws it. Long work runs as a chain of requests and
 * answers: a call starts a zip or an upload and returns, and the matching delegate method takes
 * the next step. In the cloud route the bundle goes first, then its ticket, and the involved files
 * are uploaded one at a time. Which upload is running, and how far it has come, lives in member
 * fields, so these must be set before each request.
 */
#pragma once
// The Contact Support wizard's decisions: which page shows, what the buttons
// do, the form and e-mail checks, the support bundle, the uploads and the
// ticket submission. It keeps what the window shows in a ContactSupportViewState
// and asks its view to draw it; the view forwards the customer's actions here.
// The help desk, the cloud upload and the collector answer through the
// delegate operations below. Main thread only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/plist/Value.h"
#include "support/AmazonUploaderProtocol.h"
#include "support/CommandRunner.h"
#include "support/Profiler.h"
#include "support/ProfilerDelegate_Protocol.h"
#include "support/SupportSources.h"
#include "support/ZendeskController.h"
#include "support/window/ContactSupportView.h"
#include "support/window/ContactSupportViewState.h"
#include "support/window/SupportCollaborators.h"

namespace support::window {

// What the window asks the application object.
class ContactSupportWindowController_Delegate {
 public:
  virtual ~ContactSupportWindowController_Delegate() = default;
  virtual bool showInvolvedDocumentsView() const = 0;
  virtual platform::Dictionary applicationInformationForSupport() const = 0;
  virtual std::vector<std::filesystem::path> supportFilePathsWithDate(std::chrono::system_clock::time_point date) const = 0;
};

// Everything the controller needs from outside, so that a test can supply its own collaborators.
// Both factories take the delegate that will receive the answers, a role the controller itself can
// fill.
struct ContactSupportServices {
  std::function<std::unique_ptr<SupportHelpDesk>(ZendeskControllerDelegate_Protocol&)> makeHelpDesk;
  std::function<std::unique_ptr<SupportCloudUpload>(AmazonUploaderControllerDelegateProtocol&)> makeCloudUpload;
  std::shared_ptr<CommandRunner> commandRunner;  // the collector's commands
  SupportSources sources;
  SupportDeskPages pages;
  std::string computerName;         // the host's name
  std::filesystem::path desktopFolder;  // where a ticket's bundle is made
};

class ContactSupportWindowController final : public ZendeskControllerDelegate_Protocol,
                                             public ProfilerDelegate_Protocol,
                                             public AmazonUploaderControllerDelegateProtocol {
 public:
  // delegate: not owned; the application object outlives its window.
  ContactSupportWindowController(platform::Dictionary applicationInfo, ContactSupportWindowController_Delegate* delegate,
                                 ContactSupportServices services);
  ~ContactSupportWindowController() override;
  // Not copyable: the collaborators are made for one particular delegate object, and their answers
  // could not follow a copy.
  ContactSupportWindowController(const ContactSupportWindowController&) = delete;
  ContactSupportWindowController& operator=(const ContactSupportWindowController&) = delete;

  // view: not owned; set before showWindow, cleared before it goes away.
  void setView(ContactSupportView* view);
  // A reference to the live state, so a caller that wants to compare before and after must take a
  // copy.
  const ContactSupportViewState& state() const { return state_; }
  // Dereferences without a check, so the profiler must already exist.
  Profiler& profiler() { return *profiler_; }
  int zendeskCurrentAction() const { return zendeskCurrentAction_; }
  const std::string& folderNameWithUserInfo() const { return folderNameWithUserInfo_; }
  // When empty there is no bundle to send, and uploadLogs stops after resetting its counters.
  const std::optional<std::filesystem::path>& zippedSupportFolderPath() const { return zippedSupportFolderPath_; }

  // Opening (the window is made once; this shows it again).
  void windowDidLoad();
  void showWindow();
  void collectingLogsContinueClick();
  void collectingLogsCancelClick();
  void refreshConnection();

  // Buttons.
  void continuePushed();  // the continue button, whatever its role
  void nextButtonPushed();
  void previousButtonPushed();
  void done();
  void contactTypeChose(int row);
  void submitNewTicket();
  void updateTicketFromRelatedTickets();
  void collectAndSave();
  void showFilesAttachedExplanationWindow();
  void closeFilesAttachedExplanationWindow();
  void viewTicketOnline();
  void addFile();
  void removeFiles(const std::vector<std::size_t>& rows);
  // Asks the cloud upload to abort and leaves the window as it is until the answer comes, whereas
  // cancelUploadPushed changes the window at once and does not call the cloud upload.
  void cancelAmazonUpload();
  void resumeMultiPartUpload();
  void cancelUploadPushed();

  // Fields.
  void emailChanged(const std::string& text);
  void emailEditingEnded();
  void nameChanged(const std::string& text);
  void companyChanged(const std::string& text);
  void endUserCompanyChanged(const std::string& text);
  void titleChanged(const std::string& text);
  void problemDescriptionChanged(const std::string& text);
  void replyChanged(const std::string& text);
  void textEditingEnded();
  void requesterTypeChose(int item);
  void occurredChose(int item);
  void occurredDateChose(std::chrono::system_clock::time_point date);
  void updateOccurredChose(int item);
  void updateOccurredDateChose(std::chrono::system_clock::time_point date);
  void alreadySearchedChanged(bool on);
  void agreeChanged(bool on);
  void attachLogsChanged(bool on);
  void updateAttachLogsChanged(bool on);
  void ticketSelected(std::optional<std::size_t> row);
  void fileSelectionChanged(bool anySelected);

  // Help-desk answers.
  bool respondsTo(std::string_view) const override { return true; }
  void ticketFieldsInfoRetrievedWithFieldUniqueID(const std::string& fieldID) override;
  void ticketListingRetrieved() override;
  void showUpdateTicketPanel(bool allowLargeFiles) override;
  void setUserID(const std::string& userID) override;
  void userInfoRetrieved() override;
  void userInfoRetrievedFailed() override;
  void newUserCreated() override;
  void userHasBeenVerified() override;
  void filesUploadedWithToken(const std::optional<std::string>& token) override;
  void zendeskTicketSentSuccessFullyWithTicketUniqueID(std::int64_t ticketID) override;
  void creationTicketFailedErrorDescription(const std::string& text) override;
  void zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(const std::string& ticketID) override;
  void updateTicketFailedErrorDescription(const std::string& text) override;
  void zendeskRequestFailedErrorDescription(const std::string& text) override;
  // Returned by value, so changes made by the caller do not reach the controller's own dictionary.
  platform::Dictionary applicationInfo() override { return applicationInfo_; }
  void zendeskConnectionDidFail() override;

  // Collector answers.
  void systemProfileRetrieved() override;
  void supportFolderZipped() override;
  void deviceModelNameRetrieved() override;
  void logsCollected() override;
  void retrieveLogsFailed() override;
  // Answers one zipped folder of the involved files, not the bundle; it arrives once for each
  // folder and starts the next.
  void largeFolderZipped() override;

  // Cloud upload answers.
  void amazonFileUploadedSuccessfully(const std::string& downloadAddress, const std::filesystem::path& file,
                                      const std::string& bucketName) override;
  // Ends the cloud attempt by sending the ticket with the text, while the segment error below
  // opens the error sheet and lets the customer decide.
  void amazonFileUploadError(const std::string& text) override;
  void amazonSegmentFileUploadError(const std::string& text) override;
  // bytes is the amount since the last report and feeds the speed; written and expected are
  // running figures for the current upload and feed the bar.
  void uploadDataReceived(std::int64_t bytes, std::int64_t written, std::int64_t expected) override;
  void cancelMultipartUploadSuccessfully() override;
  // Also reached through cancelMultipartUploadSuccessfully; it enables the continue and back
  // buttons again and closes an upload sheet.
  void cancelUpload() override;

 private:
  // Pages (ContactSupportPages.cpp).
  void redraw();
  void hideAllViewInContentView();
  void showPage(Page page);
  void setContinueRole(ContinueRole role);
  void showContactView();
  void showSubmitView();
  void showCollectLogsView();
  void showTicketsView();
  void showUpdateView();
  void showThankYouView();
  void updateProfilerViewInterface();
  void checkConnectionToZendesk();
  void updateContactViewAccordingToConnection();
  void gotoContactViewAndChooseCollectLogs();
  bool checkEmailAddress();
  bool checkProfilerMissingInfos();
  bool checkUpdateTickerMissingInfo();
  void resetLabelColours();
  void setInformationString(const std::string& text, Colour colour, bool hideIndicator);
  void shake();
  void beginSheet(Sheet sheet);
  void endSheet();
  void showConfirmation(std::string title, LinkedText text);
  void showListingTicketsAfterDelay();
  void showSubmitViewAfterDelay();
  std::optional<std::size_t> selectedTicket() const;
  void reloadTickets();
  void delayed(std::chrono::milliseconds delay, std::function<void()> step);

  // Bundle (ContactSupportBundle.cpp).
  void setLogsCollectionLocationPath();
  std::string getFolderNameBasedOnUserInfo();
  void createSupportFolderAtPath(const std::filesystem::path& location);
  // Takes the path of the zip to be made, not the folder's: for a folder b the upload code passes
  // b.zip. The flag is true for involved folders.
  void zipFolderAtPath(const std::filesystem::path& zipPath, bool largeFileUploadFolder);
  void saveApplicationInfosToFileAtPath(const std::filesystem::path& folder);
  void saveCustomerInfosToFileAtPath(const std::filesystem::path& folder);
  void saveXmlSystemProfilerFileAtPath(const std::filesystem::path& folder);
  void bundleFailed(const std::string& reason);
  void removeFileAtPath(const std::filesystem::path& path);

  // Submission (ContactSupportSubmission.cpp).
  void retrieveXMLProfile();
  void submitTheTicketToZendesk();
  void createTicket(const std::optional<std::string>& uploadToken, const std::string& description, bool clearCompany);
  // Called by largeFolderZipped after the last folder, when the size of all zips is known.
  void startUpload();
  // Without a text the bundle went up as planned; with one, the text gives the reason it did not.
  void sendTicketToZendesk(const std::optional<std::string>& errorText);
  std::string getTicketDescription(const std::string& description, const std::optional<std::string>& errorText);
  // Sent once the involved files are done, after amazonUploadStatus_ has been set for a skipped
  // file.
  void sendPrivateNoteToZendesk(const std::string& ticketID);
  void showUpdateConfirmationMessage();
  void showError(const std::string& text);

  // Upload (ContactSupportUpload.cpp).
  void uploadLogs();
  // On true, wait for largeFolderZipped, which starts the upload itself; starting it earlier would
  // look for zips that are not finished.
  bool prepareLargeFiles();
  // Not a plain query: when there are folders to zip, it starts the first one before returning
  // true.
  bool isUploadingLargeFilesZipped();
  // Sends the file at filesIndex_ without moving the index; the success answer or a skip does
  // that.
  void uploadFileToAmazon();
  void logAmazonUploadInformation();
  void showUploadingFilesWindow();
  void hideUploadingFilePopup();
  bool isUploadSheetVisible() const;
  void filesUploadedSuccessuflly();
  double secondsNow() const;

  // A change here is not visible until the state is drawn again, which is why the upload steps end
  // in redraw or a sheet change.
  ContactSupportViewState state_;
  ContactSupportView* view_ = nullptr;
  platform::Dictionary applicationInfo_;
  ContactSupportWindowController_Delegate* delegate_;
  ContactSupportServices services_;
  std::unique_ptr<Profiler> profiler_;
  std::unique_ptr<SupportHelpDesk> helpDesk_;
  std::unique_ptr<SupportCloudUpload> cloudUpload_;

  bool triedToSend_ = false;
  bool connectedToZendesk_ = false;
  bool systemProfileRetrieved_ = false;
  bool xmlSystemProfileRunningRetrieving_ = false;
  bool logsCollected_ = false;
  std::optional<std::filesystem::path> zippedSupportFolderPath_;
  int zendeskCurrentAction_ = 2;
  // Becomes 1 when a skipped file leaves the ticket incomplete.
  int amazonUploadStatus_ = 0;
  // 1 while the bundle is uploaded, 0 for the involved files. It selects the totals, the error
  // wording and what follows a skip, so it must be set before the upload starts.
  int amazonUploadContent_ = 0;
  bool isSupportFolderTooLarge_ = false;
  bool needToCreateNewUser_ = false;
  bool newUserCreated_ = false;
  std::optional<std::string> userID_;
  std::filesystem::path logsCollectionLocationPath_;
  std::string folderNameWithUserInfo_;
  // The ticket that receives the private note after the involved files, so it has to be filled
  // before they finish.
  std::string currentUpdateTicketId_;

  // Uploads.
  std::optional<double> previousUploadInfoRetrievedDate_;
  // Seconds gathered since the speed text was last rewritten; paired with the kilobytes below and
  // cleared with them.
  double timeIntervalInSeconds_ = 0;
  // Whole kilobytes of 1,000 bytes: a report of 65,536 bytes adds 65.
  std::int64_t totalKiloBytesWritten_ = 0;
  // True selects the Upload sheet, false the LargeUpload one; a segment error clears it.
  bool isUsingZendeskUpload_ = false;
  // Both extremes are in KB/s. uploadLogs replaces these zeros before measuring, because a minimum
  // that began at 0 would stay there.
  double amazonUploadMaxSpeed_ = 0;
  double amazonUploadMinSpeed_ = 0;
  // In bytes, and still growing while folders are being zipped.
  double amazonUploadFilesSize_ = 0;
  double amazonUploadLogsSize_ = 0;
  // In megabytes, unlike the byte counts around it. For involved files it includes the ones
  // already finished.
  double amazonUploadMegaBytesAlreadyWritten_ = 0;
  double amazonUploadFilesAlreadyUploadedSize_ = 0;
  // Set when the bundle's cloud upload starts and left alone by a resume.
  double amazonUploadFileStartAbsoluteTime_ = 0;
  // Checked after each uploaded file: when false, the file is recorded but neither the next upload
  // nor the closing step follows.
  bool canUploadFilesToAmazon_ = false;
  // Identifies the bundle among the upload answers, by path.
  std::filesystem::path logsFilePath_;
  std::optional<std::string> logsFileDownloadLinkPath_;
  // Must still name the finished zip when largeFolderZipped runs, since its size is read from this
  // path.
  std::filesystem::path currentFileZipped_;
  // Position in largeFilesIncluded_, moved on by a success or a skip; reaching the list's size
  // means that all files are dealt with.
  std::int64_t filesIndex_ = 0;
  std::int64_t filesToZipIndex_ = 0;
  std::string currentBucketName_;
  // In upload order, with a folder entered as its zip.
  std::vector<std::filesystem::path> largeFilesIncluded_;
  // A subset of the list above; it drives the zipping and later tells which uploaded files are
  // temporary and can be deleted.
  std::vector<std::filesystem::path> largeFilesToZip_;
  std::vector<std::pair<std::filesystem::path, std::string>> largeFilesAlreadyUploaded_;  // in upload order
  std::optional<std::string> pendingUploadError_;  // a skipped file's error, carried into the ticket

  // Declared last and so destroyed first, while the members that a delayed step might use still
  // exist.
  std::vector<platform::TaskHandle> pendingSteps_;  // the 1.5 s delays; cancelled on destruction
};

}  // namespace support::window
