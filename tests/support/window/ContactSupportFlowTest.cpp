// The wizard's page sequences, checks and submissions over scripted collaborators.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/window/SupportWindowFixture.h"

namespace {

using support::window::Colour;
using support::window::ContinueRole;
using support::window::FormLabel;
using support::window::LargeUploadContent;
using Reachability = support::window::SupportHelpDesk::Reachability;

// Adds nothing to the fixture but a suite name. GoogleTest builds a new fixture object for each
// test, so the window, the recorded calls and the home folder start afresh.
class ContactSupportFlowTest : public testing_support::SupportWindowFixture {};

TEST_F(ContactSupportFlowTest, OpeningAsksForTheFieldsThenTheModel) {
  open();
  EXPECT_TRUE(view.shown);
  EXPECT_EQ(state().page, Page::Contact);
  EXPECT_EQ(state().navigationTitle, "Welcome");
  EXPECT_EQ(state().sheet, Sheet::None);
  // Looked for at the front because open() also checks the connection, which adds later lines.
  EXPECT_EQ(helpDesk->calls.front(), "fields 246855");
  // hasTicketFieldsInfo() answers from this list, so it is filled before the callback: whatever
  // the window asks while handling it must already see the field as known.
  helpDesk->fieldsKnown = {"246855"};
  window->ticketFieldsInfoRetrievedWithFieldUniqueID("246855");
  EXPECT_EQ(helpDesk->calls.back(), "fields 254783");
  helpDesk->fieldsKnown = {"246855", "254783", "263331"};
  window->ticketFieldsInfoRetrievedWithFieldUniqueID("263331");
  // The Profiler asks the machine for its model; its answer reaches the help desk.
  window->deviceModelNameRetrieved();
  EXPECT_EQ(helpDesk->calls.back(), "model unknown_device");
}

// One verified address is taken through both ticket rows. The row chosen on the Contact page
// decides where the same lookup answer leads: row 0 to the description form, row 1 to the ticket
// list.
TEST_F(ContactSupportFlowTest, VerifiedUsersReachTheirPagesAfterTheDelay) {
  lookUpVerified(0);
  // The form needs nothing more from the help desk, so the lookup is still the last request. On
  // row 1 a ticket request follows it.
  EXPECT_EQ(helpDesk->calls.back(), "lookup ann@example.com");
  EXPECT_EQ(state().continueRole, ContinueRole::SubmitNewTicket);
  EXPECT_EQ(window->zendeskCurrentAction(), 1);
  EXPECT_TRUE(state().userInformationVisible);
  EXPECT_TRUE(state().backEnabled);

  window->previousButtonPushed();
  EXPECT_EQ(state().page, Page::Contact);
  // The address stays typed and userState is still 0 from lookUpVerified(), so just the row
  // differs in this second round.
  window->contactTypeChose(1);
  window->nextButtonPushed();
  window->userInfoRetrieved();
  // Read before the clock moves: the verdict shows on the Contact page during the delay, and the
  // page changes afterwards.
  EXPECT_EQ(state().emailStatus.text, "Email address is valid");
  EXPECT_EQ(state().emailStatus.colour, Colour::Valid);
  passPageDelay(Page::Tickets);
  EXPECT_EQ(helpDesk->calls.back(), "tickets ann@example.com");
  EXPECT_EQ(state().navigationTitle, "Select the Ticket you want to update");
  EXPECT_FALSE(state().continueEnabled);
  // The scripted ticket list is still empty here, so the answer brings up the text for a customer
  // without tickets.
  window->ticketListingRetrieved();
  EXPECT_TRUE(state().noTicketsVisible);
  EXPECT_NE(state().noTicketsText.find("ann@example.com.\n\nNote that this will work only if you have \na valid account "
                                       "on our support desk (help.example.test) \n"),
            std::string::npos);
}

// userState 1 makes the window ask for a verification, and 2 means that the desk does not know the
// address. An unknown address stops row 1 with a shake, while on row 0 it becomes the offer of a
// new account.
TEST_F(ContactSupportFlowTest, UnverifiedAndUnknownUsers) {
  open();
  window->contactTypeChose(1);
  window->emailChanged("ann@example.com");
  window->nextButtonPushed();
  helpDesk->userState = 1;
  window->userInfoRetrieved();
  EXPECT_EQ(helpDesk->calls.back(), "verify ann@example.com");
  // The page follows directly from this callback, with no passPageDelay() in between, unlike the
  // answer for an already verified user.
  window->userHasBeenVerified();
  EXPECT_EQ(state().page, Page::Tickets);

  window->previousButtonPushed();
  window->nextButtonPushed();
  helpDesk->userState = 2;
  window->userInfoRetrieved();
  EXPECT_EQ(state().page, Page::Contact);
  EXPECT_EQ(state().emailStatus.text, "Email does not exist in our support desk.\nPlease verify it and try again.");
  EXPECT_EQ(view.shakes, 1);

  // Row 0: the unknown address gets an account; Continue goes to the form.
  window->contactTypeChose(0);
  window->nextButtonPushed();
  window->userInfoRetrieved();
  EXPECT_EQ(state().emailStatus.text,
            "Email does not exist in our support desk.\nClick on continue to create a new account with\nemail address "
            "ann@example.com");
  EXPECT_TRUE(state().continueEnabled);
  // This second press goes straight to the form with no answer from the desk in between. The
  // account itself is requested later, when the form is submitted.
  window->nextButtonPushed();
  EXPECT_EQ(state().page, Page::Description);
}

TEST_F(ContactSupportFlowTest, AnUnreachableDeskLeavesOnlyCollectLogs) {
  // With no answer scripted, checkConnection() keeps the callback in pendingProbe. The window is
  // therefore fully open before the test delivers the verdict.
  helpDesk->reachable.reset();
  open();
  helpDesk->pendingProbe(Reachability::Unreachable);
  // The window moves the choice to row 2 by itself, as the two ticket rows are disabled.
  EXPECT_EQ(state().contactType, 2);
  EXPECT_FALSE(state().ticketRowsEnabled);
  EXPECT_TRUE(state().refreshButtonVisible);
  EXPECT_EQ(state().information.text, "We could not connect to the Corvane Support Desk.");
  EXPECT_EQ(state().information.colour, Colour::Red);
  window->contactTypeChose(0);  // disabled row
  EXPECT_EQ(state().contactType, 2);
  window->nextButtonPushed();
  EXPECT_EQ(state().page, Page::Description);
  EXPECT_EQ(state().continueRole, ContinueRole::CollectLogs);

  // A failed user lookup says why and leads to the same place.
  window->userInfoRetrievedFailed();
  ASSERT_EQ(view.alerts.size(), 1u);
  // showAlert() records "message|informative", so the part before the first bar is the message
  // alone.
  EXPECT_EQ(view.alerts[0].substr(0, view.alerts[0].find('|')), "Connection failed !");
  EXPECT_NE(view.alerts[0].find("browser:\nhttps://help.example.test/\n\nMake sure"), std::string::npos);
  EXPECT_EQ(state().page, Page::Contact);
}

TEST_F(ContactSupportFlowTest, ContinueRefusesAnInvalidOrEmptyAddress) {
  open();
  window->contactTypeChose(0);
  window->emailChanged("ann@examplecom");
  EXPECT_EQ(state().labelColours.at(FormLabel::Email), Colour::Red);
  window->nextButtonPushed();
  EXPECT_EQ(view.shakes, 1);
  window->emailChanged("ann@example.com");  // typing on: the label is no longer red
  EXPECT_EQ(state().labelColours.at(FormLabel::Email), Colour::Normal);
  // An empty address passes the check made while typing, so it is the press on Continue that has
  // to refuse it.
  window->emailChanged("");
  window->nextButtonPushed();
  EXPECT_EQ(view.shakes, 2);
  EXPECT_EQ(state().emailStatus.text, "Invalid email address.");
  EXPECT_EQ(state().page, Page::Contact);
  // The connection check made on opening is still the last request: neither refused press sent a
  // lookup.
  EXPECT_EQ(helpDesk->calls.back(), "checkConnection");
}

// Submits the form empty, then as a reseller without an end-user company, then complete. After
// each refusal the red labels name just what is still wanting, and nothing reaches the help desk
// until the last submission.
TEST_F(ContactSupportFlowTest, FormChecksMarkWhatIsMissing) {
  lookUpVerified(0);
  window->submitNewTicket();
  EXPECT_EQ(view.shakes, 1);
  EXPECT_EQ(state().missingInfoText, "Fields marked with an asterisk (*) are mandatory.");
  for (FormLabel label : {FormLabel::Name, FormLabel::Company, FormLabel::Title, FormLabel::Description,
                          FormLabel::RequesterType, FormLabel::Occurred})
    EXPECT_EQ(state().labelColours.at(label), Colour::Red) << static_cast<int>(label);
  window->requesterTypeChose(2);  // reseller: the end-user company becomes mandatory
  EXPECT_TRUE(state().endUserCompanyVisible);
  fillNewTicketForm();
  // fillNewTicketForm() has just set the requester type to 1, so reseller is chosen again. Without
  // this the end-user company would not be mandatory and the next check would fail.
  window->requesterTypeChose(2);
  window->submitNewTicket();
  EXPECT_EQ(state().labelColours.at(FormLabel::EndUserCompany), Colour::Red);
  EXPECT_EQ(state().labelColours.at(FormLabel::Name), Colour::Normal);
  window->endUserCompanyChanged("Channel 9");
  // With the logs left out there is no bundle to collect first, so the submission creates the
  // ticket within the same call.
  window->attachLogsChanged(false);
  window->submitNewTicket();
  EXPECT_FALSE(state().missingInfoVisible);
  EXPECT_EQ(helpDesk->calls.back(), "create Clip stops");
}

// Ten files are the most the form accepts. An eleventh is still listed, but it shows the note and
// blocks Continue until a file is removed.
TEST_F(ContactSupportFlowTest, AnEleventhFileDisablesContinue) {
  lookUpVerified(0);
  // Names show0 to show10 make eleven paths, and the repeated show0 below makes twelve chosen but
  // eleven listed. The files are not created on disk, since listing needs just their paths.
  for (int i = 0; i < 11; ++i) view.filesToChoose.push_back(home / ("show" + std::to_string(i) + ".zvpl"));
  view.filesToChoose.push_back(home / "show0.zvpl");  // already listed: skipped
  window->addFile();
  EXPECT_EQ(view.documentTypesOnlyAsked, true);
  EXPECT_EQ(state().involvedFiles.size(), 11u);
  EXPECT_TRUE(state().tooManyFilesNoteVisible);
  EXPECT_FALSE(state().continueEnabled);
  window->removeFiles({3});
  EXPECT_EQ(state().involvedFiles.size(), 10u);
  EXPECT_FALSE(state().tooManyFilesNoteVisible);
  EXPECT_TRUE(state().continueEnabled);
}

TEST_F(ContactSupportFlowTest, BackFromTheUpdatePageReselectsTheTicket) {
  toUpdatePage(false);
  // Next on a selected ticket asks whether it may take large files. The fixture then gives the
  // answer through showUpdateTicketPanel(), which opens the page.
  EXPECT_EQ(helpDesk->calls.back(), "allowLarge 42");
  EXPECT_EQ(state().page, Page::Update);
  EXPECT_EQ(state().ticketTitle, "#42 - Audio drops");
  EXPECT_EQ(state().continueRole, ContinueRole::UpdateTicket);
  window->previousButtonPushed();
  EXPECT_EQ(state().page, Page::Tickets);
  // Both tickets are back without another ticketListingRetrieved(), and the selection made before
  // Next is kept, which is why Continue is enabled at once.
  ASSERT_EQ(state().tickets.size(), 2u);
  EXPECT_TRUE(state().tickets[0].selected);
  EXPECT_EQ(state().tickets[0].subtitle, "#42 - vantelio");
  EXPECT_TRUE(state().continueEnabled);
}

TEST_F(ContactSupportFlowTest, EndUserTicketWithoutLogsGoesWithoutCompany) {
  lookUpVerified(0);
  fillNewTicketForm();
  window->attachLogsChanged(false);
  window->submitNewTicket();
  ASSERT_EQ(helpDesk->created.size(), 1u);
  const support::ZendeskNewTicket& ticket = helpDesk->created[0];
  // For an end user the typed company travels as endUserCompany and company stays unset. The
  // profiler is given the same name, as checked below.
  EXPECT_FALSE(ticket.company.has_value());
  EXPECT_EQ(ticket.endUserCompany, "Studio 3");
  EXPECT_EQ(ticket.requesterType, "end-user");
  EXPECT_EQ(ticket.description, "The clip stops after 3 s.");
  EXPECT_FALSE(ticket.uploadToken.has_value());
  EXPECT_EQ(window->profiler().yourCompany(), "Studio 3");
  // The number from the desk ends up both in the text and in the link, which is built on the first
  // address given in SetUp().
  window->zendeskTicketSentSuccessFullyWithTicketUniqueID(512);
  EXPECT_EQ(state().page, Page::Confirmation);
  EXPECT_EQ(state().navigationTitle, "Confirmation");
  EXPECT_EQ(state().confirmationTitle, "Thank you!");
  EXPECT_EQ(state().confirmation.text,
            "A new support ticket (#512) has now been created.\nYou can review the status of your ticket and add "
            "additional comments\n by following this link:\nhttps://help.example.test/tickets/512\n\nA confirmation "
            "email has been sent to this address: ann@example.com.\n\nWe will get back to you shortly!");
  EXPECT_EQ(state().continueRole, ContinueRole::Done);
  // The button now has the Done role, so the same call that submitted or updated on earlier pages
  // closes the window.
  window->continuePushed();
  EXPECT_TRUE(view.closed);
}

// An unknown address passes through two requests in a fixed order: the account first, and the
// ticket once newUserCreated() reports that the account exists.
TEST_F(ContactSupportFlowTest, ANewCustomerGetsAnAccountThenTheTicket) {
  open();
  // No row is chosen, so the test also shows that the window starts on a row that leads to the new
  // ticket form.
  window->emailChanged("new@example.com");
  window->nextButtonPushed();
  helpDesk->userState = 2;
  window->userInfoRetrieved();
  window->nextButtonPushed();
  fillNewTicketForm();
  window->attachLogsChanged(false);
  window->submitNewTicket();
  EXPECT_EQ(helpDesk->calls.back(), "createUser new@example.com Ann");
  // The filled form is held back in the meantime. Creating the ticket now would send it for a user
  // the desk does not know yet.
  EXPECT_TRUE(helpDesk->created.empty());
  window->newUserCreated();
  EXPECT_EQ(helpDesk->calls.back(), "create Clip stops");
  window->zendeskTicketSentSuccessFullyWithTicketUniqueID(77);
  // 112 is the length of the expected opening: 71 characters up to and including the line break,
  // then 41.
  EXPECT_EQ(state().confirmation.text.substr(0, 112),
            "We have now created a new Account and a new Ticket in our support desk\nusing the email address that you "
            "provided");
  // A new account adds the password page, the third address from SetUp(), after the link to the
  // ticket.
  EXPECT_EQ(state().confirmation.links,
            (std::vector<std::string>{"https://help.example.test/tickets/77", "https://help.example.test/password"}));
}

// The failure is shown on the confirmation page, yet Back stays enabled and leads to the form with
// its texts in place, so that the user can send the same request again.
TEST_F(ContactSupportFlowTest, AFailedCreationKeepsTheTypedRequest) {
  lookUpVerified(0);
  fillNewTicketForm();
  window->attachLogsChanged(false);
  window->submitNewTicket();
  window->creationTicketFailedErrorDescription("We could not create your support ticket.\n\nError Code:0 ...");
  EXPECT_EQ(state().confirmationTitle, "Error!");
  // There is no ticket to link to, so the desk's home page takes its place.
  EXPECT_EQ(state().confirmation.links, std::vector<std::string>{"https://help.example.test/"});
  EXPECT_TRUE(state().continueEnabled);
  EXPECT_TRUE(state().backEnabled);
  // Going back also resets the title. Otherwise a later success would still be headed "Error!".
  window->previousButtonPushed();
  EXPECT_EQ(state().page, Page::Description);
  EXPECT_EQ(state().confirmationTitle, "Thank you!");
  EXPECT_EQ(state().title, "Clip stops");
  EXPECT_EQ(state().problemDescription, "The clip stops after 3 s.");
  window->occurredChose(1);  // the page asks for the time again
  window->submitNewTicket();
  // The failed attempt was recorded too, so the second submission is at index 1.
  ASSERT_EQ(helpDesk->created.size(), 2u);
  EXPECT_EQ(helpDesk->created[1].description, "The clip stops after 3 s.");
}

TEST_F(ContactSupportFlowTest, UpdateWithoutUploadThenConfirmation) {
  toUpdatePage(false);
  window->updateAttachLogsChanged(false);
  window->continuePushed();
  // "update" stands for a comment that is not internal, sent under the user's address, and "-" for
  // no upload token.
  EXPECT_EQ(helpDesk->calls.back(), "update 42 ann@example.com token=-");
  EXPECT_EQ(helpDesk->comments.back(), "Still drops.");
  window->zendeskTicketUpdatedSuccessFullyWithTicketUniqueID("42");
  EXPECT_EQ(state().confirmation.text,
            "Your ticket (#42 - Audio drops) has been updated.\n\nTo review the status of the ticket and add "
            "additional comments, follow the link below:\nhttps://help.example.test/tickets/42\n\nAn email has been "
            "sent to this address: ann@example.com.\n\nWe will get back to you shortly!");
}

// The order matters: the user's comment is posted first, the files go up one after the other once
// the desk confirms it, and an internal note with their links closes the sequence.
TEST_F(ContactSupportFlowTest, UpdateWithLargeFilesPostsCommentFilesNoteThenConfirms) {
  toUpdatePage(true);
  window->updateAttachLogsChanged(false);
  std::ofstream(home / "a.mov") << "aaaa";
  std::ofstream(home / "b.mov") << "bb";
  view.filesToChoose = {home / "a.mov", home / "b.mov"};
  window->addFile();
  window->continuePushed();
  EXPECT_EQ(helpDesk->calls.back(), "update 42 ann@example.com token=-");
  window->zendeskTicketUpdatedSuccessFullyWithTicketUniqueID("42");
  EXPECT_EQ(state().sheet, Sheet::LargeUpload);
  EXPECT_EQ(state().upload.message, "Uploading Files...");
  const std::string folder = "files/" + window->folderNameWithUserInfo() + "/";
  // Just a.mov has been handed over so far. The upload of b.mov starts when the first one is
  // reported as done.
  ASSERT_EQ(cloud->calls.size(), 1u);
  EXPECT_EQ(cloud->calls[0], "upload a.mov " + folder);
  window->amazonFileUploadedSuccessfully("https://store/a.mov", home / "a.mov", "bucket");
  EXPECT_EQ(cloud->calls.back(), "upload b.mov " + folder);
  window->amazonFileUploadedSuccessfully("https://store/b.mov", home / "b.mov", "bucket");
  // The links go in as an internal note under the agent address from SetUp(), not under the
  // user's.
  EXPECT_EQ(helpDesk->calls.back(), "note 42 agent@example.test token=-");
  EXPECT_EQ(helpDesk->comments.back(),
            "The user has uploaded following files:<a href='https://store/a.mov'>a.mov</a><a "
            "href='https://store/b.mov'>b.mov</a>");
  // The sheet closes as soon as the note is sent, without waiting for the desk to answer it.
  EXPECT_EQ(state().sheet, Sheet::None);
  EXPECT_EQ(state().confirmationTitle, "Thank you!");
}

// A file that cannot be sent does not end the sequence. The user steps over it, the remaining file
// goes up, and the note and the final title both tell that something was left out.
TEST_F(ContactSupportFlowTest, NextPastAMissingFileCarriesTheErrorToTheTicket) {
  toUpdatePage(true);
  window->updateAttachLogsChanged(false);
  std::ofstream(home / "a.mov") << "aaaa";
  std::ofstream(home / "b.mov") << "bb";
  view.filesToChoose = {home / "a.mov", home / "b.mov"};
  window->addFile();
  window->continuePushed();
  std::filesystem::remove(home / "a.mov");  // gone before its turn
  window->zendeskTicketUpdatedSuccessFullyWithTicketUniqueID("42");
  EXPECT_EQ(state().upload.content, LargeUploadContent::Error);
  // The status has other text in front, so the comparison starts at the dash.
  EXPECT_EQ(state().upload.errorStatus.substr(state().upload.errorStatus.find("-  ")), "-  File not found : a.mov");
  EXPECT_EQ(state().upload.errorText, "Error: Could not upload files");
  EXPECT_EQ(state().upload.errorButtonTitle, "Next");
  // The button titled "Next" leads here. With no upload under way to resume, the call moves on to
  // the next file, as the "upload" line below shows.
  window->resumeMultiPartUpload();
  // 13 characters cover "upload b.mov " and leave out the remote folder.
  EXPECT_EQ(cloud->calls.back().substr(0, 13), "upload b.mov ");
  window->amazonFileUploadedSuccessfully("https://store/b.mov", home / "b.mov", "bucket");
  EXPECT_NE(helpDesk->comments.back().find("File not found : a.mov"), std::string::npos);
  EXPECT_EQ(state().confirmationTitle, "You're almost done!");
}

// The size is checked before anything is sent, so the warning appears while the ticket is still
// untouched and cancelling leaves the update page ready for another try.
TEST_F(ContactSupportFlowTest, FilesPastOneHundredGibibytesStopAtTheWarning) {
  toUpdatePage(true);
  window->updateAttachLogsChanged(false);
  // 100 GiB is 100 * 1024^3 = 107,374,182,400 bytes, and this is one more. The comma expression
  // creates the file and then yields its path; resize_file() sets the length without any data
  // being written by the test.
  std::filesystem::resize_file((std::ofstream(home / "huge.mov"), home / "huge.mov"), 107'374'182'401);
  view.filesToChoose = {home / "huge.mov"};
  window->addFile();
  const std::size_t callsBefore = helpDesk->calls.size();
  window->continuePushed();
  EXPECT_EQ(state().upload.content, LargeUploadContent::SizeWarning);
  EXPECT_EQ(state().sheet, Sheet::LargeUpload);
  EXPECT_EQ(helpDesk->calls.size(), callsBefore);
  window->cancelUploadPushed();
  EXPECT_EQ(state().sheet, Sheet::None);
  EXPECT_TRUE(state().continueEnabled);
}

TEST_F(ContactSupportFlowTest, AFailedRequestEndsOnTheErrorPage) {
  toUpdatePage(false);
  // toUpdatePage() has already answered the question about large files. Back and Next ask it again
  // and leave it open, so the indicator is running when the failure arrives.
  window->previousButtonPushed();
  window->nextButtonPushed();
  EXPECT_TRUE(state().ticketIndicatorRunning);
  window->zendeskRequestFailedErrorDescription("We could not update your support ticket.\n\nError Code:0 ");
  EXPECT_FALSE(state().ticketIndicatorRunning);
  EXPECT_EQ(state().confirmationTitle, "Error!");
  EXPECT_TRUE(state().continueEnabled);
  EXPECT_TRUE(state().backEnabled);
}

}  // namespace
