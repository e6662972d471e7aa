// The support bundle: where it is made, its name, its files, its zip and its size.
#include <system_error>

#include "platform/text/DateFormatter.h"
#include "platform/Diagnostics.h"
#include "platform/plist/PropertyList.h"
#include "support/window/ContactSupportWindowController.h"
#include "support/window/SupportWindowTexts.h"

namespace support::window {
namespace {

void consoleLog(const std::string& message) { platform::reportDiagnostic(platform::DiagnosticLevel::Info, message); }

// Takes the first variable that is set and not empty, in the POSIX order of precedence, and cuts
// the encoding off: "de_DE.UTF-8" gives "de_DE". A value without a dot is kept whole, as find()
// then returns npos.
std::string localeIdentifier() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      std::string locale = value;
      return locale.substr(0, locale.find('.'));
    }
  }
  return "en_US_POSIX";
}

// Sum of the sizes of every file under the folder; what cannot be read counts 0.
std::int64_t folderSizeAtPath(const std::filesystem::path& folder) {
  // A folder that cannot be opened gives 0, and an error while moving to the next entry ends the
  // walk with the total so far. Sizes have their own error code, so one unreadable file is skipped
  // without ending the loop.
  std::int64_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

}  // namespace

// Starts two independent jobs: filling the bundle folder with its logs, and retrieving the system
// profile. Zipping needs both, which is why logsCollected() looks at systemProfileRetrieved_
// before it goes on. An incomplete form stops everything here, and triedToSend_ makes later edits
// recheck the form.
void ContactSupportWindowController::collectAndSave() {
  if (checkProfilerMissingInfos()) {
    triedToSend_ = true;
    shake();
    return;
  }
  setLogsCollectionLocationPath();
  if (systemProfileRetrieved_) systemProfileRetrieved();
  else retrieveXMLProfile();
}

// Action 2 lets the customer choose the place; the other actions use the desktop folder without
// asking. In both cases the folder name must be computed before createSupportFolderAtPath(), which
// appends folderNameWithUserInfo_ to the location.
void ContactSupportWindowController::setLogsCollectionLocationPath() {
  if (zendeskCurrentAction_ != 2) {
    logsCollectionLocationPath_ = services_.desktopFolder;
    folderNameWithUserInfo_ = getFolderNameBasedOnUserInfo();
    createSupportFolderAtPath(logsCollectionLocationPath_);
    return;
  }
  if (!view_) return;
  view_->chooseFolder([this](std::optional<std::filesystem::path> chosen) {
    // Cancelling the chooser creates no folder, and both buttons come back so the customer can try
    // again or go back.
    if (!chosen) {
      state_.continueEnabled = true;
      state_.backEnabled = true;
      redraw();
      return;
    }
    logsCollectionLocationPath_ = *chosen;
    folderNameWithUserInfo_ = getFolderNameBasedOnUserInfo();
    createSupportFolderAtPath(logsCollectionLocationPath_);
  });
}

// A missing "fourChar" entry is passed on as an empty string. The current time goes in beside the
// date of the problem.
std::string ContactSupportWindowController::getFolderNameBasedOnUserInfo() {
  const auto fourChar = applicationInfo_.find("fourChar");
  return bundleFolderName(userID_, profiler_->occuredDate, services_.computerName,
                          fourChar == applicationInfo_.end() ? std::string() : fourChar->second.stringOr(""),
                          platform::Clock::current().wallNow());
}

// Fills the folder step by step, then starts the log collection, after which logsCollected()
// carries on. The date is settled first because the choice of support files and technical logs
// below depends on it. Action 0 takes it from the update page's picker, action 1 from the
// description page's; otherwise the date already in the profiler stays and the user ID is dropped.
void ContactSupportWindowController::createSupportFolderAtPath(const std::filesystem::path& location) {
  if (zendeskCurrentAction_ == 0) profiler_->occuredDate = state_.updateOccurred.pickerDate;
  else if (zendeskCurrentAction_ == 1) profiler_->occuredDate = state_.occurred.pickerDate;
  else userID_.reset();
  platform::Dictionary fresh = delegate_->applicationInformationForSupport();
  // An empty answer from the delegate keeps the information received earlier.
  if (!fresh.empty()) applicationInfo_ = std::move(fresh);

  const std::filesystem::path folder = location / folderNameWithUserInfo_;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A failure is logged and the remaining steps still run.
  if (error) consoleLog("Contact Corvane Support: Create Corvane Support Folder error: " + error.message());
  saveApplicationInfosToFileAtPath(folder);
  saveCustomerInfosToFileAtPath(folder);

  if (delegate_->showInvolvedDocumentsView()) profiler_->copyFilesInvolvedAtPath(folder);
  profiler_->copyApplicationSpecificFilesFolderToPath(folder);
  profiler_->copyStreamDeckFolderToPath(folder);
  profiler_->copyStreamingPresetsFolderToPath(folder);
  profiler_->copyUserCorvanePreferencesFolderToPath(folder);
  profiler_->copyVideoDevicesPath(folder);
  profiler_->copyCrashLogToPath(folder);
  profiler_->copySystemLogsToPath(folder);
  // Assigning replaces the list left by an earlier bundle, so it has to come before the logs are
  // appended and before copySupportFilesAtPath() uses it.
  profiler_->supportFilesPath = delegate_->supportFilePathsWithDate(profiler_->occuredDate);
  // The application's technical log of those days goes with its own files.
  for (auto& log : profiler_->technicalLogFilesForOccuredDate()) profiler_->supportFilesPath.push_back(std::move(log));
  profiler_->copySupportFilesAtPath(folder);
  profiler_->copyAjaDeviceSettingsAtPath(folder);
  profiler_->copyBMDDeviceSettingsAtPath(folder);

  // Appends to the string because replace_extension() would cut a name at its last dot: "Logs 1.2"
  // must become "Logs 1.2.zip", not "Logs 1.zip". It is set before collection starts, since
  // logsCollected() and retrieveLogsFailed() read it.
  zippedSupportFolderPath_ = std::filesystem::path(folder.string() + ".zip");
  // Every supported system keeps a journal: it is collected before zipping.
  state_.activityText = "Collecting Logs...";
  beginSheet(Sheet::Activity);
  profiler_->collectLogsToPath(folder);
}

void ContactSupportWindowController::saveApplicationInfosToFileAtPath(const std::filesystem::path& folder) {
  platform::Dictionary info{{"ApplicationName", profiler_->applicationName()}, {"Version", profiler_->version()}};
  if (auto status = platform::writePropertyListFile(folder / "Application Info.plist", info); !status)
    consoleLog("Contact Corvane Support: Save application infos error: " + status.error().localizedDescription);
}

// Empty answers are left out, so a reader of the file has to take a missing key as "not given".
// The time zone is that of the moment of writing, not of the problem.
void ContactSupportWindowController::saveCustomerInfosToFileAtPath(const std::filesystem::path& folder) {
  platform::Dictionary info;
  const auto put = [&info](const char* key, const std::string& value) {
    if (!value.empty()) info[key] = value;
  };
  put("yourName", profiler_->yourName());
  put("yourCompany", profiler_->yourCompany());
  put("requesterType", profiler_->requesterType());
  put("endUserCompagny", profiler_->endUserCompany());
  put("email", profiler_->email());
  put("title", profiler_->title());
  put("problemDescription", profiler_->problemDescription());
  // A default-constructed date stands for "not chosen" throughout the controller and is not
  // written.
  if (profiler_->occuredDate != Profiler::Date{})
    info["occuredDate"] = std::chrono::time_point_cast<std::chrono::microseconds>(profiler_->occuredDate);
  if (auto zone = platform::DateFormatter::create("Z", "en_US_POSIX"))
    put("timeZone", zone->stringFromDate(platform::Clock::current().wallNow()));
  put("locale", localeIdentifier());
  info["alreadySearched"] = profiler_->alreadySearchedInDB ? "YES" : "NO";
  if (auto version = applicationInfo_.find("contactSupportVersion"); version != applicationInfo_.end())
    put("contactSupportVersion", version->second.stringOr(""));
  if (auto status = platform::writePropertyListFile(folder / "Customer Infos.plist", info); !status)
    consoleLog("Contact Corvane Support: Save customer infos error: " + status.error().localizedDescription);
}

// Without a profile an empty array is written, so the bundle contains this file either way.
// zipFolderAtPath() calls it just before zipping, because the profile may arrive after the folder
// was filled.
void ContactSupportWindowController::saveXmlSystemProfilerFileAtPath(const std::filesystem::path& folder) {
  const platform::Array profile = profiler_->xmlSystemProfile().value_or(platform::Array{});
  if (auto status = platform::writePropertyListFile(folder / "System Profiler.spx", profile); !status)
    consoleLog("Contact Corvane Support: Save xml system profiler error: " + status.error().localizedDescription);
}

// If the profile is still on its way, only the flag is recorded and no zip is started here.
void ContactSupportWindowController::logsCollected() {
  logsCollected_ = true;
  if (systemProfileRetrieved_ && zippedSupportFolderPath_) {
    endSheet();
    zipFolderAtPath(*zippedSupportFolderPath_, false);
  }
}

// Gives up on the bundle: the half-filled folder is deleted, its path being derived from the
// planned zip's. The buttons are enabled before endSheet(), whose redraw makes them visible.
void ContactSupportWindowController::retrieveLogsFailed() {
  logsCollected_ = false;
  state_.continueEnabled = true;
  state_.backEnabled = true;
  if (zippedSupportFolderPath_) removeFileAtPath(withoutZipExtension(zippedSupportFolderPath_->string()));
  endSheet();
}

// Takes the path of the zip to be made and derives the folder from it. For a large upload folder
// it just remembers the zip; the support bundle also gets its profile file and an activity sheet.
void ContactSupportWindowController::zipFolderAtPath(const std::filesystem::path& zipPath, bool largeFileUploadFolder) {
  const std::filesystem::path folder = withoutZipExtension(zipPath.string());
  if (largeFileUploadFolder) {
    currentFileZipped_ = zipPath;
  } else {
    saveXmlSystemProfilerFileAtPath(folder);
    state_.activityText = "Zipping Log files...";
    beginSheet(Sheet::Activity);
  }
  profiler_->zipFolder(folder, largeFileUploadFolder);
}

// Continues after zipping: checks that the zip exists, measures the folder, hands the bundle on
// according to the current action, and finally deletes the unpacked folder.
void ContactSupportWindowController::supportFolderZipped() {
  endSheet();
  if (!zippedSupportFolderPath_) return;
  // Kept as a local copy, so the folder removed at the end stays the same even if a step below
  // changes the member.
  const std::filesystem::path folder = withoutZipExtension(zippedSupportFolderPath_->string());
  std::error_code error;
  // The presence of the zip on disk is the test of success. Without it there is nothing to send,
  // so the folder goes and the customer sees the error page.
  if (!std::filesystem::is_regular_file(*zippedSupportFolderPath_, error)) {
    removeFileAtPath(folder);
    bundleFailed("The support files could not be compressed into one file at:\n" + zippedSupportFolderPath_->string());
    return;
  }
  // Measures the unpacked folder, not the zip, and so must run before the folder is removed. A
  // folder of exactly kBundleTooLargeBytes already counts as too large.
  isSupportFolderTooLarge_ = folderSizeAtPath(folder) >= kBundleTooLargeBytes;
  isUsingZendeskUpload_ = !isSupportFolderTooLarge_;
  helpDesk_->setIsSupportFolderTooLarge(isSupportFolderTooLarge_);
  switch (zendeskCurrentAction_) {
    case 2: {
      // The zip is what stays (the folder goes below); a desk without an
      // address is not pointed to.
      LinkedText text{"All the files required for support have been collected and compressed in one file.\nYou "
                         "can find the file here:\n" +
                             zippedSupportFolderPath_->string() +
                             "\n\nNow you will need to either create or update a support ticket on our support desk "
                             "from a computer with Internet access.",
                         {}};
      if (!services_.pages.webAddress.empty()) {
        text.text += "\n\nYou can access our support desk here: " + services_.pages.webAddress;
        text.links = {services_.pages.webAddress};
      }
      showConfirmation("You're almost done!", std::move(text));
      break;
    }
    case 1: submitTheTicketToZendesk(); break;
    case 0:
      showUploadingFilesWindow();
      uploadLogs();
      break;
    default: break;
  }
  removeFileAtPath(folder);
}

// The buttons are set last on purpose: showConfirmation() ends in setContinueRole(Done), which
// turns Back off. Turning it on again here lets the customer return to the form and retry.
void ContactSupportWindowController::bundleFailed(const std::string& reason) {
  hideUploadingFilePopup();
  showConfirmation("Error!", {reason, {}});
  state_.continueEnabled = true;
  state_.backEnabled = true;
  redraw();
}

// Works for a file as well as a folder with its contents. A path that does not exist is no error,
// so callers need not check first.
void ContactSupportWindowController::removeFileAtPath(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  std::filesystem::remove_all(path, error);
  if (error) consoleLog("Contact Corvane Support: Error Removing files at path: " + path.string());
}

}  // namespace support::window
