/*
 * Stands in for everything the window talks to. Requests flow one way: the window calls an
 * override, which adds to a public list or counter, and values it asks for come from public fields
 * that the test sets. The fakes hold no pointer back to the window, so a test delivers the help
 * desk's and the cloud's answers by calling the window's callbacks itself. The connection check
 * and the file and folder choosers are different: they can answer through the function passed in,
 * before the call returns. Fields must therefore be set before the step that reads them.
 */
#pragma once
// The Contact Support window's collaborators, scripted: the help desk and the
// cloud upload record what they are asked as text lines and answer only when
// the test says so; the view records what it is told to draw.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/window/ContactSupportView.h"
#include "support/window/ContactSupportWindowController.h"
#include "support/window/SupportCollaborators.h"

namespace testing_support {

// Requests share one list, so their order can be checked, and each line starts with a word that
// tells its kind. The plain getters and setIsSupportFolderTooLarge() leave no line, so they do not
// disturb a test that looks at calls.back().
class ScriptedHelpDesk : public support::window::SupportHelpDesk {
 public:
  void checkConnection(ReachabilityAnswer answer) override {
    // Recorded before the answer is given, since the answer may make the window send further
    // requests whose lines belong after this one.
    calls.push_back("checkConnection");
    if (reachable) answer(*reachable);
    else pendingProbe = std::move(answer);
  }
  int zendeskUserState() const override { return userState; }
  std::string userName() const override { return name; }
  bool hasTicketFieldsInfo(const std::string& fieldID) const override {
    for (const std::string& id : fieldsKnown)
      if (id == fieldID) return true;
    return false;
  }
  // Returned by reference, so changes the caller makes to an entry stay in the scripted list.
  std::vector<support::ZendeskTicketEntry>& relatedTickets() override { return tickets; }
  void getTicketFieldsInfoWithID(const std::string& id) override { calls.push_back("fields " + id); }
  void setZendeskFieldTagForDeviceModelName(const std::string& name) override { calls.push_back("model " + name); }
  void getUserInfoWithEmail(const std::string& email) override { calls.push_back("lookup " + email); }
  void verifyUserWithEmail(const std::string& email) override { calls.push_back("verify " + email); }
  void getTicketsWithCustomerEmail(const std::string& email) override { calls.push_back("tickets " + email); }
  void getTicketAllowLargeFileUpload(const std::string& id) override { calls.push_back("allowLarge " + id); }
  void createUserWithEmail(const std::string& email, const std::string& name) override {
    calls.push_back("createUser " + email + " " + name);
  }
  void uploadFilesAtPath(const std::filesystem::path& path) override {
    calls.push_back("attach " + path.filename().string());
  }
  void createZendeskTicket(const support::ZendeskNewTicket& ticket) override {
    // A copy, so the test can examine the fields after the window has moved on. The line in calls
    // carries just the title.
    created.push_back(ticket);
    calls.push_back("create " + ticket.title);
  }
  void updateZendeskTicket(const std::optional<std::string>& token, const std::string& id, const std::string& comment,
                           const std::string& email, bool internal) override {
    comments.push_back(comment);
    calls.push_back(std::string(internal ? "note " : "update ") + id + " " + email + " token=" + token.value_or("-"));
  }
  void setIsSupportFolderTooLarge(bool tooLarge) override { tooLargeTold = tooLarge; }

  std::optional<Reachability> reachable = Reachability::Reachable;
  ReachabilityAnswer pendingProbe;
  // 0 is a verified user, 1 one who must still be verified, 2 an address the desk does not know.
  int userState = 0;
  std::string name;
  std::vector<std::string> fieldsKnown;
  std::vector<support::ZendeskTicketEntry> tickets;
  std::vector<std::string> calls;
  std::vector<support::ZendeskNewTicket> created;
  std::vector<std::string> comments;
  // Empty until the window has reported a size verdict, which keeps "not told" apart from "told
  // false".
  std::optional<bool> tooLargeTold;
};

// Nothing is sent and no result is reported. An upload counts as running until the test calls the
// window's amazonFileUploadedSuccessfully(). calls holds bare file names, files the full paths.
class ScriptedCloudUpload : public support::window::SupportCloudUpload {
 public:
  void uploadFileToAmazon(const std::filesystem::path& file, const std::string& remotePath) override {
    files.push_back(file);
    calls.push_back("upload " + file.filename().string() + " " + remotePath);
  }
  void abortAmazonUpload() override { calls.push_back("abort"); }
  void resumeMultiPartUpload() override { calls.push_back("resume"); }
  std::vector<std::filesystem::path> files;
  std::vector<std::string> calls;
};

class RecordingSupportView : public support::window::ContactSupportView {
 public:
  // The state passed in is ignored and the call just counted. Tests read the state from the window
  // instead.
  void update(const support::window::ContactSupportViewState&) override { ++updates; }
  void showWindow() override { shown = true; }
  void closeWindow() override { closed = true; }
  void shake() override { ++shakes; }
  void chooseFiles(bool documentTypesOnly, FilesChosen chosen) override {
    documentTypesOnlyAsked = documentTypesOnly;
    // Answers within the call, and with the same list on each call until the test replaces it.
    chosen(filesToChoose);
  }
  void chooseFolder(FolderChosen chosen) override {
    // The delayed form lets a test do something else while the folder dialog is still open, then
    // call pendingFolder.
    if (answerFolderLater) pendingFolder = std::move(chosen);
    else chosen(folderToChoose);
  }
  void showAlert(const std::string& message, const std::string& informative) override {
    // Tests split the two texts at the first bar.
    alerts.push_back(message + "|" + informative);
  }
  bool openURL(const std::string& address) override {
    opened.push_back(address);
    return true;
  }
  int updates = 0;
  bool shown = false;
  bool closed = false;
  int shakes = 0;
  std::optional<bool> documentTypesOnlyAsked;
  std::vector<std::filesystem::path> filesToChoose;
  std::optional<std::filesystem::path> folderToChoose;
  bool answerFolderLater = false;
  FolderChosen pendingFolder;
  std::vector<std::string> alerts;
  std::vector<std::string> opened;
};

// The window's delegate. The fixture also passes info to the window's constructor, so both routes
// give the same application data.
class FakeApplication : public support::window::ContactSupportWindowController_Delegate {
 public:
  bool showInvolvedDocumentsView() const override { return involvedDocuments; }
  platform::Dictionary applicationInformationForSupport() const override { return info; }
  // The date is ignored: the same files come back whatever time is asked for.
  std::vector<std::filesystem::path> supportFilePathsWithDate(std::chrono::system_clock::time_point) const override {
    return supportFiles;
  }
  bool involvedDocuments = true;
  platform::Dictionary info{{"bundleName", "Vantelio Vovi"}, {"bundleVersion", "7.1"}, {"fourChar", "Zarq"},
                            {"macOSVersionString", "12"}, {"contactSupportVersion", "3"}};
  std::vector<std::filesystem::path> supportFiles;
};

}  // namespace testing_support
