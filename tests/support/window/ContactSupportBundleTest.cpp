// The support bundle and its upload: what goes into the folder, the zip, the
// size limits, the progress line and the upload's failures.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/window/SupportWindowTexts.h"
#include "tests/support/window/SupportWindowFixture.h"

namespace {

using support::window::LargeUploadContent;

// The collector's commands are recorded in runner and wait there until a test answers them, so a
// test decides what each one leaves on disk and can check the window while they are pending.
class ContactSupportBundleTest : public testing_support::SupportWindowFixture {
 protected:
  // Answers the collector's commands in order: the journal, the profile and
  // the zip. `zip` writes the zip (for real, or as a file of a chosen size).
  void answerCommands(const std::function<void(const support::Command&)>& zip) {
    // The size is read again on each pass because an answer can make the collector issue its next
    // command, which this same loop then answers.
    for (std::size_t answered = 0; answered < runner->calls.size(); ++answered) {
      const support::Command& command = runner->calls[answered].command;
      // The zip and the output file have to be on disk before the answer reports exit code 0,
      // since the collector may go on from within that answer.
      if (command.argv.front() == "zip") zip(command);
      if (command.outputFile) std::ofstream(*command.outputFile) << "journal\n";
      runner->answer(answered, 0);
    }
  }

  // Skips the first three arguments and puts its own "zip -q -r -X" in their place; the rest are
  // the zip's name and what goes into it. Single quotes keep names with spaces whole, so a name
  // must not contain a single quote itself.
  static void zipForReal(const support::Command& command) {
    std::string line = "cd '" + command.workingFolder->string() + "' && zip -q -r -X";
    for (std::size_t i = 3; i < command.argv.size(); ++i) line += " '" + command.argv[i] + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }

  // A new ticket whose bundle zip is `zipSize` bytes and whose folder holds
  // `folderSize` bytes in all.
  void newTicketWithBundle(std::uintmax_t zipSize, std::uintmax_t folderSize = 1'000'000) {
    lookUpVerified(0);
    fillNewTicketForm();
    window->submitNewTicket();
    answerCommands([&](const support::Command& command) {
      // argv[4] names the bundle folder and argv[3] the zip, both relative to the working folder.
      // The first two characters of the folder argument are cut off.
      const std::filesystem::path folder = *command.workingFolder / command.argv[4].substr(2);
      std::uintmax_t others = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) others += entry.file_size();
      // Both sizes are unsigned, so without this check a folder already larger than folderSize
      // would make the subtraction below wrap to a huge number.
      ASSERT_LT(others, folderSize);
      // The stream on the left of the comma creates the file, because resize_file needs an
      // existing one. With 1,000 bytes already in the folder and a folderSize of 1,000,000, the
      // filler gets 999,000 bytes.
      std::filesystem::resize_file((std::ofstream(folder / "extra.bin"), folder / "extra.bin"), folderSize - others);
      const std::filesystem::path zip = *command.workingFolder / command.argv[3];
      std::filesystem::resize_file((std::ofstream(zip), zip), zipSize);
    });
  }

  // Collect Logs, the occurred time "now", into the folder "chosen" of the
  // home: up to the collector's commands.
  void collectLogsIntoChosenFolder() {
    open();
    window->contactTypeChose(2);
    window->nextButtonPushed();
    window->occurredChose(1);
    // The folder has to be set and created before continuePushed, which leads to the view being
    // asked for it.
    view.folderToChoose = home / "chosen";
    std::filesystem::create_directories(*view.folderToChoose);
    window->continuePushed();
  }

  // std::system gives back an exit status and not the output, so the listing goes through a file.
  // That file lies in home, beside the chosen folder, and doesn't disturb checks on the latter's
  // content.
  std::string listZip(const std::filesystem::path& zip) {
    const std::filesystem::path listing = home / "listing.txt";
    std::system(("unzip -l '" + zip.string() + "' > '" + listing.string() + "'").c_str());
    std::ifstream in(listing);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ContactSupportBundleTest, CollectLogsZipsTheBundleFilesIntoTheChosenFolder) {
  // The application's technical log of the day of the problem, and one of a month before.
  std::filesystem::create_directories(home / "logs");
  // Neither name carries a date, so the modification time set below has to tell the two logs
  // apart. It is counted back from the test clock, and from_sys converts it because
  // last_write_time takes a file_clock time.
  for (const auto& [name, age] : {std::pair{"Vantelio Vovi today.log", std::chrono::hours(0)},
                                  std::pair{"Vantelio Vovi last month.log", std::chrono::hours(24 * 30)}}) {
    const std::filesystem::path log = home / "logs" / name;
    std::ofstream(log) << "technical log\n";
    std::filesystem::last_write_time(log, std::chrono::file_clock::from_sys(clock.wallNow() - age));
  }
  collectLogsIntoChosenFolder();
  // Checked before any command is answered, while the collection is still under way.
  EXPECT_EQ(state().sheet, Sheet::Activity);
  EXPECT_EQ(state().activityText, "Collecting Logs...");
  answerCommands(zipForReal);
  ASSERT_TRUE(window->zippedSupportFolderPath());
  const std::filesystem::path zip = *window->zippedSupportFolderPath();
  EXPECT_EQ(zip.parent_path(), home / "chosen");
  EXPECT_NE(zip.filename().string().find("_StudioMac_Zarq_"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(zip));
  // The folder that was zipped has the zip's path without its extension, and it must be gone once
  // the zip is made.
  EXPECT_FALSE(std::filesystem::exists(support::window::withoutZipExtension(zip.string())));
  const std::string listing = listZip(zip);
  for (const char* name : {"Application Info.plist", "Customer Infos.plist", "System Profiler.spx", "SystemLogs_",
                           "/Support Files/Vantelio Vovi today.log"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  EXPECT_EQ(listing.find("last month"), std::string::npos) << listing;
  EXPECT_EQ(state().confirmationTitle, "You're almost done!");
  // rfind with position 0 can match at the very start or not at all, so a result of 0 means that
  // the text begins with this passage.
  EXPECT_EQ(state().confirmation.text.rfind(
                "All the files required for support have been collected and compressed in one file.\nYou can find "
                "the file here:\n",
                0),
            0u);
  EXPECT_NE(state().confirmation.text.find("here:\n" + zip.string() + "\n\nNow you will"), std::string::npos);
  EXPECT_NE(state().confirmation.text.find("support desk here: https://help.example.test/"), std::string::npos);
  EXPECT_EQ(helpDesk->tooLargeTold, false);
}

TEST_F(ContactSupportBundleTest, WithoutADeskAddressTheConfirmationPointsToNoDesk) {
  // Replaces the fixture's window with one made from empty settings. This has to come first, since
  // the helper below opens and drives the current window.
  makeWindow({});
  collectLogsIntoChosenFolder();
  answerCommands(zipForReal);
  EXPECT_EQ(state().confirmationTitle, "You're almost done!");
  EXPECT_EQ(state().confirmation.text.find("You can access our support desk here"), std::string::npos)
      << state().confirmation.text;
  EXPECT_TRUE(state().confirmation.links.empty());
  EXPECT_EQ(state().confirmation.text.back(), '.');
}

TEST_F(ContactSupportBundleTest, AZipThatFailsEndsOnTheErrorPageWithTheButtonsEnabled) {
  collectLogsIntoChosenFolder();
  // The commands are still answered with exit code 0, so the missing file is what has to reveal
  // the failure.
  answerCommands([](const support::Command&) {});  // zip exits without writing
  EXPECT_EQ(state().confirmationTitle, "Error!");
  EXPECT_NE(state().confirmation.text.find("could not be compressed"), std::string::npos);
  EXPECT_TRUE(state().continueEnabled);
  EXPECT_TRUE(state().backEnabled);
  // Nothing stays behind in the chosen folder, neither a zip nor the collected files.
  EXPECT_TRUE(std::filesystem::is_empty(home / "chosen"));
}

TEST_F(ContactSupportBundleTest, CancellingTheFolderPanelGivesTheButtonsBack) {
  open();
  window->contactTypeChose(2);
  window->nextButtonPushed();
  window->occurredChose(1);
  // Holds the panel's answer back in pendingFolder, so that the buttons can be checked while the
  // panel is open and the profile command is running.
  view.answerFolderLater = true;
  window->continuePushed();
  EXPECT_FALSE(state().continueEnabled);  // the profile is being gathered
  view.pendingFolder(std::nullopt);
  EXPECT_TRUE(state().continueEnabled);
  EXPECT_TRUE(state().backEnabled);
  runner->answer(0, 0);  // the profile arrives; nothing is made
  EXPECT_FALSE(window->zippedSupportFolderPath());
  // One call in all: the late profile answer started neither the journal nor the zip command.
  EXPECT_EQ(runner->calls.size(), 1u);
}

// Two limits act separately. A zip of 7,000,000 bytes or more goes to the cloud, and a smaller one
// is attached at the help desk. A folder above 70,000,000 bytes brings the large sheet and the
// too-large notice even when its zip is small enough to attach, as in the third case.
TEST_F(ContactSupportBundleTest, BundleSizesChooseSheetAndRoad) {
  struct Case {
    std::uintmax_t zipSize;
    std::uintmax_t folderSize;
    bool toCloud;
    Sheet sheet;
  };
  const Case cases[] = {
      {6'999'999, 70'000'000, false, Sheet::Upload},
      {7'000'000, 70'000'000, true, Sheet::LargeUpload},
      {6'999'999, 70'000'001, false, Sheet::LargeUpload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zipSize) + " " + std::to_string(c.folderSize));
    // Each case needs a fresh window and fresh recorders. GoogleTest has already called SetUp and
    // will call TearDown after the body, so tearing down first keeps the pairs balanced.
    TearDown();
    SetUp();
    newTicketWithBundle(c.zipSize, c.folderSize);
    EXPECT_EQ(state().sheet, c.sheet);
    EXPECT_EQ(helpDesk->tooLargeTold, c.folderSize >= 70'000'001);
    if (c.toCloud) {
      ASSERT_EQ(cloud->calls.size(), 1u);
      // " logs/" is six characters long, so this compares the end of the recorded call, where the
      // target folder stands.
      EXPECT_EQ(cloud->calls[0].substr(cloud->calls[0].size() - 6), " logs/");
      EXPECT_EQ(state().upload.message, "Uploading Logs...");
      continue;
    }
    EXPECT_EQ(helpDesk->calls.back().substr(0, 7), "attach ");
    // Plays the help desk's answer to the attachment; the token has to turn up in the ticket
    // created next.
    window->filesUploadedWithToken(std::string("tok"));
    ASSERT_EQ(helpDesk->created.size(), 1u);
    EXPECT_EQ(helpDesk->created[0].uploadToken, "tok");
    EXPECT_FALSE(helpDesk->created[0].company.has_value());  // an end user's ticket
  }
}

TEST_F(ContactSupportBundleTest, ProgressLineIsRewrittenAboutEveryTwoSeconds) {
  newTicketWithBundle(7'000'000);
  EXPECT_EQ(state().upload.progressText, "Estimating time...");
  // The arguments are the bytes of this step, the bytes sent so far and the bytes expected. The
  // clock hasn't moved since the upload began, so this report counts as time zero.
  window->uploadDataReceived(1'000'000, 1'000'000, 7'000'000);
  clock.advance(std::chrono::milliseconds(1500));
  window->uploadDataReceived(1'000'000, 2'000'000, 7'000'000);
  EXPECT_EQ(state().upload.progressText, "Estimating time...");
  // The bar doesn't wait for the text: at 1.5 s it already shows 2,000,000 bytes as 2.0, while the
  // line stays unchanged until the report at 2.5 s.
  EXPECT_DOUBLE_EQ(state().upload.progressValue, 2.0);
  clock.advance(std::chrono::milliseconds(1000));
  window->uploadDataReceived(1'000'000, 3'000'000, 7'000'000);
  // 3000 KB over 2.5 s: 1200 KB/s; 4000 KB left: 3.3 s.
  EXPECT_EQ(state().upload.progressText, "3 MB of 7 MB-  3 s remaining (1.20 MB/s)");
}

TEST_F(ContactSupportBundleTest, WithoutAPositiveSpeedTheTimeIsNotEstimated) {
  newTicketWithBundle(7'000'000);
  window->uploadDataReceived(0, 0, 7'000'000);
  // Three seconds are past the rewriting interval, so it is the speed of zero that keeps the old
  // text; dividing the remaining bytes by it would give no usable time.
  clock.advance(std::chrono::seconds(3));
  window->uploadDataReceived(0, 0, 7'000'000);
  EXPECT_EQ(state().upload.progressText, "Estimating time...");
}

TEST_F(ContactSupportBundleTest, TheBundleLinkReachesTheTicketText) {
  newTicketWithBundle(7'000'000);
  // The path is noted before success is reported, because the window then deletes the local zip.
  const std::filesystem::path uploaded = cloud->files.at(0);
  window->amazonFileUploadedSuccessfully("https://store.test/bucket/logs/b.zip", uploaded, "bucket");
  EXPECT_FALSE(std::filesystem::exists(uploaded));
  ASSERT_EQ(helpDesk->created.size(), 1u);
  // The link's text is the last part of the URL, "b.zip", and not the local zip's name.
  EXPECT_EQ(helpDesk->created[0].description,
            "The clip stops after 3 s.<br><br>---------<br>Attachments:<br> <a "
            "href='https://store.test/bucket/logs/b.zip'>b.zip</a>");
  EXPECT_EQ(helpDesk->created[0].company, "Studio 3");  // not cleared after a cloud upload
}

TEST_F(ContactSupportBundleTest, ACancelledBundleUploadStillSendsTheTicketWithTheReason) {
  newTicketWithBundle(7'000'000);
  // The same callback also reports lost connections. The text "cancelled" makes the difference:
  // the button says Done and not Resume, since there is nothing left to continue.
  window->amazonSegmentFileUploadError("cancelled");
  EXPECT_EQ(state().upload.content, LargeUploadContent::Error);
  EXPECT_EQ(state().upload.errorText, "Error: Could not upload logs");
  EXPECT_EQ(state().upload.errorButtonTitle, "Done");
  // The error button's action depends on the error before it. After a cancellation it creates the
  // ticket, with the reason in its description; after a lost connection it resumes the upload.
  window->resumeMultiPartUpload();
  ASSERT_EQ(helpDesk->created.size(), 1u);
  EXPECT_NE(helpDesk->created[0].description->find("threw an error : cancelled"), std::string::npos);
  window->zendeskTicketSentSuccessFullyWithTicketUniqueID(9);
  EXPECT_EQ(state().confirmationTitle, "You're almost done!");
}

TEST_F(ContactSupportBundleTest, ASegmentErrorOffersResume) {
  newTicketWithBundle(7'000'000);
  window->uploadDataReceived(3'000'000, 3'000'000, 7'000'000);
  window->amazonSegmentFileUploadError("Connection lost");
  EXPECT_EQ(state().upload.errorButtonTitle, "Resume");
  EXPECT_EQ(state().upload.errorStatus, "3 MB of 7 MB -  Connection lost");
  // The error page's indicator counts in bytes, unlike progressValue, which counts in megabytes.
  EXPECT_DOUBLE_EQ(state().upload.errorIndicatorValue, 3'000'000);
  window->resumeMultiPartUpload();
  EXPECT_EQ(cloud->calls.back(), "resume");
  EXPECT_EQ(state().upload.content, LargeUploadContent::Progress);
  // An error of the whole file, unlike one of a segment, is final: the ticket is created at once
  // with the reason in its text, without another push of the button.
  window->amazonFileUploadError("The upload failed.");
  ASSERT_EQ(helpDesk->created.size(), 1u);
  EXPECT_NE(helpDesk->created[0].description->find("threw an error : The upload failed."), std::string::npos);
}

}  // namespace
