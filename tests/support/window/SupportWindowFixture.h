/*
 * Builds the window and drives it to a given page, playing both the user and the help desk. The
 * helpers build on each other: open() is the first step of lookUpVerified(), which is the first
 * step of toUpdatePage(). The window owns its fakes, and the fixture keeps plain pointers to them
 * for scripting and checking. The application data, the view and the clock belong to the fixture
 * and must outlive the window.
 */
#pragma once
// A Contact Support window over scripted collaborators, a recording view, a
// manual clock and a temporary home for the bundle.
#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/window/ScriptedSupportCollaborators.h"

namespace testing_support {

class SupportWindowFixture : public ::testing::Test {
 protected:
  using Page = support::window::Page;
  using Sheet = support::window::Sheet;

  void SetUp() override {
    runner = std::make_shared<FakeCommandRunner>();
    std::filesystem::create_directories(home / "Desktop");
    std::filesystem::create_directories(home / "journal");
    makeWindow({"https://help.example.test/", "https://help.example.test/hc/", "https://help.example.test/password",
                "agent@example.test"});
  }

  // A new window whose help desk has these addresses (none configured: empty).
  void makeWindow(support::window::SupportDeskPages pages) {
    // The old window lets go of the shared view before a new one takes it over. On the call from
    // SetUp() there is no old window.
    if (window) window->setView(nullptr);
    support::window::ContactSupportServices services;
    services.makeHelpDesk = [this](support::ZendeskControllerDelegate_Protocol&) {
      auto desk = std::make_unique<ScriptedHelpDesk>();
      // The pointer is taken before ownership passes to the window. It is valid as long as that
      // window lives, and a later makeWindow() points it at the new desk.
      helpDesk = desk.get();
      return desk;
    };
    services.makeCloudUpload = [this](support::AmazonUploaderControllerDelegateProtocol&) {
      auto upload = std::make_unique<ScriptedCloudUpload>();
      cloud = upload.get();
      return upload;
    };
    services.commandRunner = runner;
    services.sources.systemJournalFolder = home / "journal";
    // SetUp() creates the journal folder but not this one.
    services.sources.technicalLogFolder = home / "logs";
    services.pages = std::move(pages);
    services.computerName = "Studio Mac";
    services.desktopFolder = home / "Desktop";
    window = std::make_unique<support::window::ContactSupportWindowController>(application.info, &application,
                                                                                std::move(services));
    window->setView(&view);
  }

  // With the view detached, nothing is drawn while the window is being destroyed.
  void TearDown() override { window->setView(nullptr); }

  const support::window::ContactSupportViewState& state() const { return window->state(); }

  void open() {
    window->windowDidLoad();
    window->showWindow();
    // Continues past the sheet shown on opening, which leaves no sheet over the Contact page.
    window->collectingLogsContinueClick();
  }

  // Runs the main queue past the window's 1.5 s page delay.
  void passPageDelay(Page expected) {
    // 1.5 s is six times 250 ms. ASSERT_TRUE in a helper leaves just the helper, so a test goes on
    // after a failure here.
    ASSERT_TRUE(advanceClockUntil(clock, std::chrono::milliseconds(250),
                                  [&] { return state().page == expected; }, 20));
  }

  // Row 0 or 1 with a verified address, up to the description or ticket page.
  void lookUpVerified(int row) {
    open();
    window->contactTypeChose(row);
    window->emailChanged("ann@example.com");
    window->nextButtonPushed();
    // Set before the callback, because the window reads the state while handling the answer. It is
    // set anew in case the test has changed it.
    helpDesk->userState = 0;
    window->userInfoRetrieved();
    passPageDelay(row == 0 ? Page::Description : Page::Tickets);
  }

  void fillNewTicketForm() {
    window->nameChanged("Ann");
    window->companyChanged("Studio 3");
    // Type 1 is the end user, for whom no separate end-user company is needed.
    window->requesterTypeChose(1);
    window->titleChanged("Clip stops");
    window->problemDescriptionChanged("The clip stops after 3 s.");
    window->occurredChose(1);
  }

  // The update page of ticket 42 ("Audio drops"), with large files allowed or not.
  void toUpdatePage(bool allowLargeFiles) {
    lookUpVerified(1);
    // The list must be in place before ticketListingRetrieved(), which reads it. Index 0 below is
    // then ticket 42.
    helpDesk->tickets = {{false, "Audio drops", 42, "2026-12-01T10:00:00Z", "vantelio"},
                         {false, "Crash", 43, "2026-11-30T10:00:00Z", "vantelio"}};
    window->ticketListingRetrieved();
    window->ticketSelected(0);
    window->nextButtonPushed();
    // Plays the desk's answer to the question that Next has just sent. The page opens with this
    // call.
    window->showUpdateTicketPanel(allowLargeFiles);
    window->replyChanged("Still drops.");
    window->updateOccurredChose(1);
  }

  // Declared first so that the manual clock is in place before the window is built and is removed
  // after the window is gone.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  TemporaryDirectory home;
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  FakeApplication application;
  RecordingSupportView view;
  ScriptedHelpDesk* helpDesk = nullptr;
  ScriptedCloudUpload* cloud = nullptr;
  // Declared last and so destroyed first, while the view, the application and the clock it uses
  // still exist.
  std::unique_ptr<support::window::ContactSupportWindowController> window;
};

}  // namespace testing_support
