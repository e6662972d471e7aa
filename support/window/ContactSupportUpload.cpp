// Sending the bundle and the involved files: the help desk's attachment or the
// cloud, the progress sheet, errors with resume, and the statistics line.
#include <limits>
#include <system_error>

#include "foundation/log/CVNLogController.h"
#include "support/window/ContactSupportWindowController.h"
#include "support/window/SupportWindowTexts.h"

namespace support::window {
namespace {

// uploadDataReceived rewrites the time and speed text only once more than this much time has
// gathered, so the figures stay readable while the bar moves with each report.
constexpr double kRewriteAfterSeconds = 2.0;
// Starting values for the speed extremes: the minimum starts at plus this and the maximum at minus
// this, so the first measured speed replaces both.
constexpr double kSpeedExtreme = 9'223'372'036'854'775'808.0;  // 2^63

// An unreadable or missing file counts as 0 bytes instead of throwing, so a total simply goes
// without it.
double fileSize(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<double>(size);
}

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// rfind with position 0 tests only the start of the text. The prefix, with its space before the
// colon, must match the one uploadFileToAmazon builds, or a missing file would offer "Resume"
// instead of "Next".
bool isSkippedFileError(const std::string& text) { return text == "cancelled" || text.rfind("File not found :", 0) == 0; }

}  // namespace

double ContactSupportWindowController::secondsNow() const {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

// The flag picks the sheet, so it must be set before this call.
void ContactSupportWindowController::showUploadingFilesWindow() {
  beginSheet(isUsingZendeskUpload_ ? Sheet::Upload : Sheet::LargeUpload);
}

// The check keeps a late upload answer from closing an unrelated sheet.
void ContactSupportWindowController::hideUploadingFilePopup() {
  if (state_.sheet == Sheet::Upload || state_.sheet == Sheet::LargeUpload) endSheet();
}

bool ContactSupportWindowController::isUploadSheetVisible() const {
  return state_.sheet == Sheet::Upload || state_.sheet == Sheet::LargeUpload;
}

// Sends the zipped bundle by one of two routes chosen by its size. The counters are reset first,
// whichever route follows.
void ContactSupportWindowController::uploadLogs() {
  amazonUploadMegaBytesAlreadyWritten_ = 0;
  amazonUploadContent_ = 1;
  amazonUploadMaxSpeed_ = -kSpeedExtreme;
  amazonUploadMinSpeed_ = kSpeedExtreme;
  if (!zippedSupportFolderPath_) return;
  const double size = fileSize(*zippedSupportFolderPath_);
  // The comparison is strict: a bundle of exactly kAttachmentLimitBytes already goes to the cloud.
  if (size < static_cast<double>(kAttachmentLimitBytes)) {
    helpDesk_->uploadFilesAtPath(*zippedSupportFolderPath_);
    return;
  }
  const std::filesystem::path path = logsCollectionLocationPath_ / zippedSupportFolderPath_->filename();
  state_.upload.message = "Uploading Logs...";
  state_.upload.progressText = "Estimating time...";
  state_.upload.content = LargeUploadContent::Progress;
  if (state_.sheet == Sheet::Upload) beginSheet(Sheet::LargeUpload);
  // amazonFileUploadedSuccessfully compares against this path to tell the bundle from an involved
  // file, so it is stored before the upload starts.
  logsFilePath_ = path;
  amazonUploadFileStartAbsoluteTime_ = secondsNow();
  amazonUploadLogsSize_ = size;
  redraw();
  cloudUpload_->uploadFileToAmazon(path, "logs/");
}

bool ContactSupportWindowController::prepareLargeFiles() {
  largeFilesIncluded_.clear();
  largeFilesToZip_.clear();
  largeFilesAlreadyUploaded_.clear();
  filesToZipIndex_ = 0;
  for (const std::filesystem::path& path : profiler_->filesInvolved) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      const std::filesystem::path zip = path.string() + ".zip";
      largeFilesToZip_.push_back(zip);
      largeFilesIncluded_.push_back(zip);
    } else if (pathExists(path)) {
      // Only plain files are counted here; a folder's zip has no size yet, so largeFolderZipped
      // adds it later.
      amazonUploadFilesSize_ += fileSize(path);
      largeFilesIncluded_.push_back(path);
    }
  }
  return isUploadingLargeFilesZipped();
}

bool ContactSupportWindowController::isUploadingLargeFilesZipped() {
  if (largeFilesToZip_.empty()) return false;
  zipFolderAtPath(largeFilesToZip_.front(), true);
  return true;
}

// Runs the zips one after another. With two folders, the first answer moves the index from 0 to 1
// and starts the second zip; the next moves it to 2, which ends the chain and starts the upload.
void ContactSupportWindowController::largeFolderZipped() {
  ++filesToZipIndex_;
  amazonUploadFilesSize_ += fileSize(currentFileZipped_);
  if (filesToZipIndex_ < static_cast<std::int64_t>(largeFilesToZip_.size())) {
    zipFolderAtPath(largeFilesToZip_[static_cast<std::size_t>(filesToZipIndex_)], true);
    return;
  }
  startUpload();
}

void ContactSupportWindowController::uploadFileToAmazon() {
  state_.upload.content = LargeUploadContent::Progress;
  amazonUploadContent_ = 0;
  // An empty list or an index past the end sends nothing.
  if (filesIndex_ < 0 || filesIndex_ >= static_cast<std::int64_t>(largeFilesIncluded_.size())) return;
  const std::filesystem::path file = largeFilesIncluded_[static_cast<std::size_t>(filesIndex_)];
  redraw();
  // The file may have gone since the list was built. The error takes the same path as an
  // uploader's failure, and its prefix lets the customer skip the file.
  if (!pathExists(file)) {
    amazonSegmentFileUploadError("File not found : " + file.filename().string());
    return;
  }
  cloudUpload_->uploadFileToAmazon(file, "files/" + folderNameWithUserInfo_ + "/");
}

// The written and expected counts concern the current upload, so for involved files the sizes
// already finished are added. With 20 MB finished, 5,000,000 bytes written and 50 MB in all, the
// bar shows 25 of 50.
void ContactSupportWindowController::uploadDataReceived(std::int64_t bytes, std::int64_t written,
                                                        std::int64_t expected) {
  const bool bundle = amazonUploadContent_ == 1;
  const double writtenMegabytes =
      static_cast<double>(written) / 1e6 + (bundle ? 0 : amazonUploadFilesAlreadyUploadedSize_ / 1e6);
  const double totalMegabytes = bundle ? static_cast<double>(expected) / 1e6 : amazonUploadFilesSize_ / 1e6;
  amazonUploadMegaBytesAlreadyWritten_ = writtenMegabytes;
  const double now = secondsNow();
  // A report beyond the known total leaves the bar and text alone, but its time is still
  // remembered below.
  if (totalMegabytes >= writtenMegabytes) {
    const std::string progress = progressText(writtenMegabytes, totalMegabytes);
    // The first report has no predecessor, so it adds bytes but no time.
    if (previousUploadInfoRetrievedDate_) timeIntervalInSeconds_ += now - *previousUploadInfoRetrievedDate_;
    totalKiloBytesWritten_ += bytes / 1000;
    state_.upload.progressMaximum = totalMegabytes;
    state_.upload.progressValue = writtenMegabytes;
    if (timeIntervalInSeconds_ > kRewriteAfterSeconds) {
      // 3,000 KB in 2.5 s gives 1,200 KB/s; with 12,000,000 bytes left, that makes 10 s remaining.
      const double speed = static_cast<double>(totalKiloBytesWritten_) / timeIntervalInSeconds_;
      // Without a positive speed no time can be estimated: the line keeps
      // saying so instead of dividing by zero.
      if (speed > 0) {
        const double remaining = static_cast<double>(expected - written) / 1000 / speed;
        state_.upload.progressText = progress + remainingText(remaining) + " " + speedText(speed);
        amazonUploadMinSpeed_ = std::min(amazonUploadMinSpeed_, speed);
        amazonUploadMaxSpeed_ = std::max(amazonUploadMaxSpeed_, speed);
      } else {
        state_.upload.progressText = "Estimating time...";
      }
      // Both are cleared together, so the next speed describes the latest stretch and not the
      // whole upload.
      totalKiloBytesWritten_ = 0;
      timeIntervalInSeconds_ = 0;
    }
    redraw();
  }
  previousUploadInfoRetrievedDate_ = now;
}

void ContactSupportWindowController::amazonFileUploadedSuccessfully(const std::string& downloadAddress,
                                                                    const std::filesystem::path& file,
                                                                    const std::string& bucketName) {
  currentBucketName_ = bucketName;
  if (file != logsFilePath_) {
    ++filesIndex_;
    // The size has to be read before the zip is removed below, since a deleted file would count as
    // 0.
    amazonUploadFilesAlreadyUploadedSize_ += fileSize(file);
    largeFilesAlreadyUploaded_.emplace_back(file, downloadAddress);
    // Only zips made for this upload are deleted; the customer's own files stay.
    if (std::find(largeFilesToZip_.begin(), largeFilesToZip_.end(), file) != largeFilesToZip_.end())
      removeFileAtPath(file);
    if (!canUploadFilesToAmazon_) return;
    if (filesIndex_ < static_cast<std::int64_t>(largeFilesIncluded_.size())) uploadFileToAmazon();
    else filesUploadedSuccessuflly();
    return;
  }
  removeFileAtPath(file);
  logAmazonUploadInformation();
  // From here on the involved files are next, so their position and byte counts start from zero.
  filesIndex_ = 0;
  amazonUploadMegaBytesAlreadyWritten_ = 0;
  amazonUploadFilesAlreadyUploadedSize_ = 0;
  logsFileDownloadLinkPath_ = downloadAddress;
  state_.upload.progressValue = 0;
  redraw();
  sendTicketToZendesk(std::nullopt);
}

void ContactSupportWindowController::filesUploadedSuccessuflly() {
  hideUploadingFilePopup();
  // A file skipped on the way ("Next" past a missing one) leaves the ticket
  // short of it: the note says so and the customer is told.
  if (pendingUploadError_) amazonUploadStatus_ = 1;
  sendPrivateNoteToZendesk(currentUpdateTicketId_);
  showUpdateConfirmationMessage();
}

// The average is the bundle's size over the whole time since uploadLogs, pauses before a resume
// included: 50,000,000 bytes in 100 s is 500 KB/s. With no elapsed time it is 0, which avoids a
// division by zero.
void ContactSupportWindowController::logAmazonUploadInformation() {
  const double elapsed = secondsNow() - amazonUploadFileStartAbsoluteTime_;
  const double average = elapsed > 0 ? amazonUploadLogsSize_ / 1000 / elapsed : 0;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false,
      "Contact Corvane Support: Logs file uploaded to: '%s'. File Size: %.0f MB. Upload Duration: %s. Average Upload "
      "Speed: %.2f KB/s. Minimum Upload Speed: %.2f KB/s. Maximum Upload Speed: %.2f KB/s.",
      currentBucketName_.c_str(), amazonUploadLogsSize_ / 1e6, durationText(elapsed).c_str(), average,
      amazonUploadMinSpeed_, amazonUploadMaxSpeed_);
}

// No resume is offered here: the ticket goes out at once with the error text.
void ContactSupportWindowController::amazonFileUploadError(const std::string& text) { sendTicketToZendesk(text); }

void ContactSupportWindowController::amazonSegmentFileUploadError(const std::string& text) {
  const bool bundle = amazonUploadContent_ == 1;
  UploadSheet& upload = state_.upload;
  upload.errorButtonTitle = "Resume";
  upload.errorButtonEnabled = true;
  upload.errorText = bundle ? "Error: Could not upload logs" : "Error: Could not upload files";
  const double totalBytes = bundle ? amazonUploadLogsSize_ : amazonUploadFilesSize_;
  char status[64];
  std::snprintf(status, sizeof status, "%.0f MB of %.0f MB -  ", amazonUploadMegaBytesAlreadyWritten_,
                totalBytes / 1e6);
  upload.errorStatus = status + text;
  upload.errorIndicatorMaximum = totalBytes;
  // The written amount is kept in megabytes and the maximum is in bytes, hence the factor.
  upload.errorIndicatorValue = amazonUploadMegaBytesAlreadyWritten_ * 1e6;
  if (isSkippedFileError(text)) {
    pendingUploadError_ = text;
    // With three files, a failure at index 1 offers "Next" and one at index 2 "Done". The bundle
    // is a single upload, so it gets "Done".
    const bool moreFollow =
        !bundle && filesIndex_ + 1 < static_cast<std::int64_t>(largeFilesIncluded_.size());
    upload.errorButtonTitle = moreFollow ? "Next" : "Done";
  }
  upload.content = LargeUploadContent::Error;
  // Clearing the flag first makes the large sheet open, the one whose content was just set to the
  // error.
  isUsingZendeskUpload_ = false;
  showUploadingFilesWindow();
}

// The button's title decides the action: "Resume" continues the same upload, while the other
// titles give up the current file and move on.
void ContactSupportWindowController::resumeMultiPartUpload() {
  if (state_.upload.errorButtonTitle == "Resume") {
    state_.upload.content = LargeUploadContent::Progress;
    redraw();
    cloudUpload_->resumeMultiPartUpload();
    return;
  }
  ++filesIndex_;
  if (amazonUploadContent_ != 1 && filesIndex_ < static_cast<std::int64_t>(largeFilesIncluded_.size())) {
    uploadFileToAmazon();
    return;
  }
  if (amazonUploadContent_ != 1) {
    filesUploadedSuccessuflly();
    return;
  }
  // The bundle could not go up: the ticket still goes out, saying why.
  sendTicketToZendesk(pendingUploadError_);
}

// Only requests the abort; the buttons and the sheet change when cancelMultipartUploadSuccessfully
// answers.
void ContactSupportWindowController::cancelAmazonUpload() { cloudUpload_->abortAmazonUpload(); }

void ContactSupportWindowController::cancelMultipartUploadSuccessfully() { cancelUpload(); }

void ContactSupportWindowController::cancelUpload() {
  state_.continueEnabled = true;
  state_.backEnabled = true;
  hideUploadingFilePopup();
}

void ContactSupportWindowController::cancelUploadPushed() {
  // Puts the sheet back to its progress content, so that an error shown now does not reappear at
  // the next opening.
  state_.upload.content = LargeUploadContent::Progress;
  state_.continueEnabled = true;
  state_.backEnabled = true;
  endSheet();
}

}  // namespace support::window
