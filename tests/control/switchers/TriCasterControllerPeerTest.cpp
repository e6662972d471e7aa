// The TriCaster controller against a python stand-in switcher on 127.0.0.1:
// the input list, the state feed and its triggers, label refresh, losing
// and regaining the switcher, the shortcut bodies and a hostile feed.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "control/switchers/TriCasterController.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/Keychain.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace control {
namespace {

using testing_support::runMainLoopUntil;

// Runs the controller against a child process that offers an HTTP interface and a state feed on
// two local ports. Tests steer that peer through files in a shared temporary folder and read what
// it did from its standard output. The controller's side is seen through its getters and a
// recording delegate, and its main-thread work needs the main run loop to run before a check.
// Retries and label refreshes follow a manual clock, while network traffic takes real time, so
// tests move the clock and then wait for a condition. A test begins by checking that the fixture
// came up and then connects.
constexpr const char* kSwitcherDictionary =
    "<switcher_update><inputs>"
    "<physical_input physical_input_number=\"Input1\" iso_label=\"Camera\"/>"
    "<physical_input physical_input_number=\"Input2\" iso_label=\"Guest\"/>"
    "<simulated_input simulated_input_number=\"ddr1\" iso_label=\"Clips\"/>"
    "</inputs></switcher_update>";
// Black comes last here and first in the list; v1 is a mix effect.
constexpr const char* kTallyDictionary =
    "<tally><column name=\"input1\" index=\"1\"/><column name=\"input2\" index=\"2\"/>"
    "<column name=\"ddr1\" index=\"3\"/><column name=\"v1\" index=\"4\"/><column name=\"black\" index=\"0\"/></tally>";

// The counters are never reset by the delegate itself, so tests compare totals since the fixture
// was built. In a selection pair the second number is the output, 0 for program and 1 for preview.
class RecordingTriCasterDelegate : public TriCasterController_Delegate {
 public:
  void triCasterDidConnect(TriCasterController&) override { ++connects; }
  void triCasterDidDisconnect(TriCasterController&) override { ++disconnects; }
  void triCasterLabelOfInputAtIndex(std::int64_t, const std::string&, TriCasterController&) override {}
  void triCasterConfigurationDidChangeForDevice(TriCasterController&) override {}
  void triCasterSelectedInput(std::int32_t input, std::int32_t output, TriCasterController&) override {
    selections.emplace_back(input, output);
  }
  void triCasterTriggeredPlaybackStartForDevice(TriCasterController& device) override {
    ++starts;
    // Checked inside the callback because the controller must already report the clip as playing
    // when it tells the delegate.
    EXPECT_TRUE(device.isPlayingAClip());
  }
  void triCasterTriggeredPlaybackStopForDevice(TriCasterController&) override { ++stops; }

  int connects = 0;
  int disconnects = 0;
  int starts = 0;
  int stops = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> selections;
};

// Lets a segment with spaces, quotes or a zero byte travel as one word of a text command; "<"
// becomes "3c".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // The unsigned type matters: a negative char would shift to a negative index into the digits.
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The zero byte ends a message on the feed. It is added as a one-character string because a "\0"
// literal would be appended as an empty C string.
std::string stateMessage(const std::string& states) {
  return "<shortcut_states>" + states + "</shortcut_states>" + std::string(1, '\0');
}

// The value goes in unescaped, so callers must pass text that is valid inside an XML attribute.
std::string state(const char* name, const std::string& value) {
  return "<shortcut_state name=\"" + std::string(name) + "\" value=\"" + value + "\"/>";
}

class TriCasterControllerPeerTest : public ::testing::Test {
 protected:
  TriCasterControllerPeerTest() {
    platform::RunLoop::main().attachCurrentThread();
    // Both files are in place before the peer starts, so its first answers already have content.
    writeFile("switcher.xml", kSwitcherDictionary);
    writeFile("tally.xml", kTallyDictionary);
    std::string error;
    peer_ = testing_support::ChildProcess::start({"/usr/bin/python3", VZ_TRICASTER_PEER, folder_.path().string()},
                                                 {}, &error);
    EXPECT_TRUE(peer_) << error;
    // A constructor cannot use the ASSERT macros, so a failed start returns with controller_ still
    // null, which is why the tests check it first.
    if (!peer_ || !peer_->waitForOutput("ports ", false, testing_support::kRealTimeLimit)) return;
    // "ports " may arrive before the numbers do. Waiting for the end of the line keeps a port from
    // being read half written.
    EXPECT_TRUE(testing_support::waitForCondition([&] { return peer_->standardOutput().find('\n') != std::string::npos; }));
    // Skips the six characters of "ports ", which relies on that line being the first thing the
    // peer prints.
    std::istringstream ports(peer_->standardOutput().substr(6));
    ports >> httpPort_ >> feedPort_;
    controller_ = std::make_unique<TriCasterController>(&keychain_);
    controller_->setDelegate(&delegate_);
    controller_->setInputTypesToIgnore(0);
    controller_->setSwitcherIPAddress("127.0.0.1");
    controller_->setSwitcherHTTPPort(httpPort_);
    controller_->setSwitcherPortNumber(feedPort_);
    // Written in capitals although the switcher's lists say "ddr1", so the trigger tests also
    // depend on a match that ignores case.
    controller_->setIdentifierOfClipPlayingInput("DDR1");
  }
  // The controller goes first, while the peer, delegate and keychain it uses still exist. The
  // repeated drains give work it left on the main loop, and work queued by that work, a chance to
  // run before the members are destroyed.
  ~TriCasterControllerPeerTest() override {
    controller_.reset();
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }

  // The text is written beside the target and then renamed over it, so the peer never reads a
  // half-written file. The unnamed stream closes at the end of its statement, which flushes the
  // text before the rename.
  void writeFile(const std::string& name, const std::string& text) {
    const auto temporary = folder_ / (name + ".new");
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, folder_ / name);
  }
  // The peer's output is kept for the whole test, so a count is a total since the start and not
  // since the last step.
  std::size_t outputCount(const std::string& text) const {
    const std::string output = peer_->standardOutput();
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }
  // Hands the feed peer its next command and waits until it carried it out.
  void feed(const std::string& command) {
    // Commands are numbered from 1 without gaps, and the peer's "done" line carries the same
    // number.
    const int number = ++commands_;
    writeFile("command-" + std::to_string(number), command);
    // The newline is part of the match so that "done 1" is not found in "done 12".
    ASSERT_TRUE(peer_->waitForOutput("done " + std::to_string(number) + "\n", false, testing_support::kRealTimeLimit));
  }
  // Each segment becomes a hex word of its own, so {"ab", "c"} is sent as "send 6162 63".
  void send(const std::vector<std::string>& segments) {
    std::string command = "send";
    for (const std::string& segment : segments) command += " " + hex(segment);
    feed(command);
  }
  // The argument is the total of feed registrations so far, not the number to add: a second
  // connect in the same test passes 2. Both waits are needed, because the controller's connected
  // state does not show that the peer has read the registration yet.
  void connectAndWait(int connections = 1) {
    controller_->connect();
    ASSERT_TRUE(runMainLoopUntil([&] { return controller_->isConnected().get(); }, "connected"));
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return outputCount("register b") == static_cast<std::size_t>(connections); }, "register line"))
        << peer_->standardOutput() << peer_->standardError();
  }
  // The retry is already scheduled (the loss has reached the main thread).
  bool reconnectAfter(platform::Clock::Duration delay) {
    clock_.advance(delay);
    return runMainLoopUntil([&] { return controller_->isConnected().get(); }, "reconnected");
  }
  // The placeholder makes a missing input fail the comparison instead of reading through an empty
  // result.
  std::string label(std::uint64_t index) const {
    const auto input = controller_->inputWithIndex(index);
    return input ? input->isoLabel : "<none>";
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::Keychain keychain_{folder_ / "keychain.plist"};
  std::unique_ptr<testing_support::ChildProcess> peer_;
  int httpPort_ = 0;
  int feedPort_ = 0;
  int commands_ = 0;
  RecordingTriCasterDelegate delegate_;
  std::unique_ptr<TriCasterController> controller_;
};

TEST_F(TriCasterControllerPeerTest, ConnectingReadsTheInputListAndRegistersForStates) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  EXPECT_EQ(delegate_.connects, 1);
  const auto inputs = controller_->inputs();
  ASSERT_EQ(inputs.size(), 5u);
  // The order follows the tally's index, which puts black at 0. Names and labels come from the
  // switcher's list where an entry matches, so tally "input1" appears as "Input1" with label
  // "Camera"; v1 and black have no entry there and are labelled with their own names.
  const std::pair<const char*, const char*> expected[] = {
      {"black", "black"}, {"Input1", "Camera"}, {"Input2", "Guest"}, {"ddr1", "Clips"}, {"v1", "v1"}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].index, i);
    EXPECT_EQ(inputs[i].switcherInputName, expected[i].first) << i;
    EXPECT_EQ(inputs[i].isoLabel, expected[i].second) << i;
  }
  // The peer prints the bytes it received as a Python literal, so the carriage return that ends
  // the line appears as a backslash and an r.
  EXPECT_EQ(outputCount("register b'<register name=\"NTK_states\" />\\r'"), 1u);
  // No login is configured: nothing is ever offered, least of all a fixed one.
  EXPECT_EQ(outputCount("authorization -"), outputCount("authorization "));
}

TEST_F(TriCasterControllerPeerTest, TheKeychainLoginGoesOutAsTheDigestTheSwitcherAsksForAndOnlyOnce) {
  ASSERT_TRUE(controller_);
  writeFile("login", "admin:secret");
  const auto store = [&](const char* password) {
    return CVNAuthenticatedURLSessionController::addOrUpdateKeychainPassword(keychain_, password, "admin",
                                                                             "127.0.0.1", "TriCaster");
  };
  ASSERT_TRUE(store("wrong").ok());
  controller_->connect();
  // Two lines are the least that shows the refusal: the request that drew the challenge and the
  // one that answered it.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return outputCount("authorization ") >= 2; }, "the refusal"));
  // Waits for the refused attempt to end.
  controller_->disconnect();
  EXPECT_FALSE(controller_->isConnected().get());

  // Replaces the password under the same account, so the next connect has to read the keychain
  // again rather than reuse the refused login.
  ASSERT_TRUE(store("secret").ok());
  connectAndWait();
  EXPECT_EQ(controller_->inputs().size(), 5u);
  // Each request drew the challenge and answered it once, refused or not;
  // never in the clear, and never with a login that was not configured.
  EXPECT_EQ(outputCount("authorization -"), outputCount("authorization Digest username=\"admin\""));
  EXPECT_EQ(outputCount("authorization Basic"), 0u);
  EXPECT_EQ(outputCount("tovar"), 0u);
}

TEST_F(TriCasterControllerPeerTest, StateMessagesMoveProgramAndPreviewAndTriggerTheClipPlayer) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  // Each step also puts another input on preview, so the test knows when the
  // step's program change has been handled on the main thread.
  struct Step {
    const char* what;
    std::vector<std::string> segments;
    std::uint64_t program;
    std::uint64_t preview;
    // Starts and stops are running totals after the step, not the step's own share.
    int starts;
    int stops;
  };
  const std::string named = "main_a_row_named_input";
  // Row values lie one below the input index because black takes index 0: "1" on main_b_row gives
  // preview 2, "2" on main_a_row gives program 3, and "-1" gives 0. Names match in any case, so
  // "INPUT1" and "input1" both give 1.
  const Step steps[] = {
      {"a named input", {stateMessage(state(named.c_str(), "INPUT1") + state("main_b_row", "1"))}, 1, 2, 0, 0},
      {"the row wins over the name and the clip player starts",
       {stateMessage(state("main_a_row", "2") + state(named.c_str(), "input1") + state("main_b_row", "-1"))},
       3, 0, 1, 0},
      {"the same program again, split over three segments",
       [] {
         // The cuts at 10 and 40 fall inside the root tag and inside the first state's name, and
         // the zero byte is in the last piece. Nothing can be read until all three have been
         // joined.
         const std::string message = stateMessage(state("main_a_row_named_input", "DDR1") + state("main_b_row", "1"));
         return std::vector<std::string>{message.substr(0, 10), message.substr(10, 30), message.substr(40)};
       }(),
       3, 2, 1, 0},
      {"leaving the clip player stops it; junk and a second message share the segment",
       {"<shortcut_states><unclosed>" + std::string(1, '\0') +
        stateMessage(state(named.c_str(), "input2") + state("main_b_row", "-1")) +
        stateMessage(state("main_b_row_named_input", "ddr1"))},
       2, 3, 1, 1},
      {"another input sends no second stop",
       {stateMessage(state(named.c_str(), "input1") + state("main_b_row", "1"))}, 1, 2, 1, 1},
      {"an unknown input changes nothing",
       {stateMessage(state(named.c_str(), "input9") + state("main_b_row", "-1"))}, 1, 0, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    send(step.segments);
    ASSERT_TRUE(runMainLoopUntil([&] { return controller_->previewInputIndex() == step.preview; }, "preview"));
    EXPECT_EQ(controller_->programInputIndex(), step.program);
    EXPECT_EQ(delegate_.starts, step.starts);
    EXPECT_EQ(delegate_.stops, step.stops);
  }
  EXPECT_TRUE(controller_->inputWithIndex(3)->isOnProgramTally);
}

TEST_F(TriCasterControllerPeerTest, EveryMessageLeavesItsConsoleLinesInOrder) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  const std::string junk = "<shortcut_states><unclosed>";
  const std::string first = stateMessage(state("main_a_row_named_input", "input1") + state("main_b_row", "1"));
  const std::string second = stateMessage(state("main_b_row_named_input", "ddr1"));
  testing::internal::CaptureStderr();
  // The second message ends in the next segment, so the lines span two reads.
  send({junk + std::string(1, '\0') + first + second.substr(0, 20), second.substr(20)});
  // The result is kept and asserted later, because leaving the test here would leave the capture
  // of standard error switched on.
  const bool handled = runMainLoopUntil([&] { return controller_->previewInputIndex() == 3; }, "preview");
  platform::RunLoop::main().drainReadyTasks();
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handled);
  // The logged size leaves out the closing zero byte, hence the minus one for the two messages
  // built by stateMessage. The junk text has none in its string and counts in full, 17 + 10 = 27
  // characters; it gets a size line but no program or preview line.
  const std::string expected = "DATA: " + std::to_string(junk.size()) + "\n" +
                               "DATA: " + std::to_string(first.size() - 1) + "\n" +
                               "Tricaster: Program: Input1\nTricaster: Preview: Input2\n" +
                               "DATA: " + std::to_string(second.size() - 1) + "\n" + "Tricaster: Preview: ddr1\n";
  // Searches instead of comparing the whole capture, so other lines may come before or after, but
  // none may come between these.
  EXPECT_NE(console.find(expected), std::string::npos) << console;
}

TEST_F(TriCasterControllerPeerTest, LabelsAreRefreshedEveryThreeSeconds) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  std::string renamed = kSwitcherDictionary;
  renamed.replace(renamed.find("Camera"), 6, "Presenter");
  writeFile("switcher.xml", renamed);
  // Stops 100 ms before the refresh is due; the next advance supplies the rest.
  clock_.advance(TriCasterController::kLabelRefreshInterval - std::chrono::milliseconds(100));
  // The loop runs for a while in real time so that a refresh sent too early could come back and be
  // noticed.
  platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
  EXPECT_EQ(label(1), "Camera");
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(runMainLoopUntil([&] { return label(1) == "Presenter"; }, "the new label"));
  EXPECT_EQ(label(3), "Clips");
}

TEST_F(TriCasterControllerPeerTest, LosingTheHTTPInterfaceDisconnectsAndReconnectsAfterFiveSeconds) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  // Connecting while connected goes through disconnect; later losses must
  // still be retried.
  connectAndWait(2);
  writeFile("http-down", "");
  // The refresh that now comes due is the request that runs into the dead interface, which is how
  // the loss is noticed.
  clock_.advance(TriCasterController::kLabelRefreshInterval);
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->isConnected().get(); }, "the disconnect"));
  // Still one in total, although the second connect above also ended a connection.
  EXPECT_EQ(delegate_.disconnects, 1);
  // The failed attempt says why, for the preferences pane.
  clock_.advance(TriCasterController::kReconnectDelay);
  // Waiting for the reason also makes sure the first retry has failed before the files change and
  // the clock moves on.
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->connectionErrorString().get().empty(); }, "the failure"));
  // A tally without columns still connects and keeps the list it had.
  writeFile("tally.xml", "<tally/>");
  // Removed after the tally was replaced, so the attempt that succeeds is sure to meet the tally
  // without columns.
  std::filesystem::remove(folder_ / "http-down");
  clock_.advance(TriCasterController::kReconnectDelay - std::chrono::milliseconds(100));
  platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
  EXPECT_FALSE(controller_->isConnected().get());
  EXPECT_TRUE(reconnectAfter(std::chrono::milliseconds(100)));
  // A successful connection clears the reason left by the failed one.
  EXPECT_EQ(controller_->connectionErrorString().get(), "");
  EXPECT_EQ(controller_->inputs().size(), 5u);
  EXPECT_TRUE(testing_support::waitForCondition([&] { return outputCount("register b") == 3; }));

  // The operator's disconnect ends the retries until the next connect.
  controller_->disconnect();
  EXPECT_FALSE(controller_->isConnected().get());
  // Three delays cover the time in which further retries would have come due.
  clock_.advance(TriCasterController::kReconnectDelay * 3);
  platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(300));
  EXPECT_FALSE(controller_->isConnected().get());
  // Counted at the peer: the first connect, the second and the one retry. A fourth would be an
  // attempt made after the operator's disconnect.
  EXPECT_EQ(outputCount("feed connected"), 3u);
  connectAndWait(4);
}

TEST_F(TriCasterControllerPeerTest, TallyPollingMovesSelectionsAndTriggersTheClipPlayer) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  using Selection = std::pair<std::int32_t, std::int32_t>;
  struct Step {
    const char* ddr1;   // on_pgm of the clip player's column
    const char* input1; // on_prev of the first camera's column
    std::vector<Selection> selections;
    int starts;
    int stops;
  };
  // "true", "1" and "Yes" count as on, "0" and "no" as off. A selection is reported when a column
  // changes in either direction, so the second step reports none and the third repeats the first
  // step's pairs while the clip player stops.
  const Step steps[] = {
      {"true", "1", {{3, 0}, {1, 1}}, 1, 0},
      {"Yes", "1", {}, 1, 0},
      {"0", "no", {{3, 0}, {1, 1}}, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.ddr1) + " " + step.input1);
    // Cleared for each step, unlike the start and stop totals, which run on.
    delegate_.selections.clear();
    writeFile("tally.xml", std::string("<tally><column name=\"ddr1\" index=\"2\" on_pgm=\"") + step.ddr1 +
                               "\"/><column name=\"INPUT1\" index=\"0\" on_prev=\"" + step.input1 + "\"/></tally>");
    // False means the poll got its answer; the same call returns true below, when the interface is
    // down.
    EXPECT_FALSE(controller_->updateTallies());
    // A sentinel after the columns' main-thread work.
    bool handled = false;
    platform::DispatchQueue::main().async([&] { handled = true; });
    ASSERT_TRUE(runMainLoopUntil([&] { return handled; }));
    EXPECT_EQ(delegate_.selections, step.selections);
    EXPECT_EQ(delegate_.starts, step.starts);
    EXPECT_EQ(delegate_.stops, step.stops);
  }
  writeFile("http-down", "");
  EXPECT_TRUE(controller_->updateTallies());
  std::filesystem::remove(folder_ / "http-down");

  // The state poll counts columns by index (plus one for black) and takes only "true".
  delegate_.selections.clear();
  writeFile("tally.xml",
            "<tally><column name=\"x\" index=\"1\" on_pgm=\"true\"/><column name=\"y\" index=\"0\" on_prev=\"true\"/>"
            "<column name=\"z\" index=\"2\" on_prev=\"1\"/></tally>");
  EXPECT_TRUE(controller_->updateProgramAndPreviewStates());
  // Column x has index 1 and gives program 2, and y has index 0 and gives preview 1. Column z
  // would make the preview 3 if its "1" were taken as on. None of these names is in the input
  // list, so the position alone decides.
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->programInputIndex() == 2; }, "the polled program"));
  EXPECT_EQ(controller_->previewInputIndex(), 1u);
  EXPECT_EQ(delegate_.selections, (std::vector<Selection>{{2, 0}, {1, 1}}));
  // An answer without XML ends the loop.
  std::filesystem::remove(folder_ / "tally.xml");
  // The peer prints one such line for a request, so an unchanged count means that no request came
  // in.
  const auto requests = [&] { return outputCount("authorization "); };
  // Tries windows of 300 ms until one passes without a request, since a poll already under way may
  // still arrive in the first.
  ASSERT_TRUE(testing_support::waitForCondition([&] {
    const std::size_t before = requests();
    platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(300));
    return requests() == before;
  }, "the end of polling"));
}

TEST_F(TriCasterControllerPeerTest, ShortcutsPostTheirBodies) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  EXPECT_TRUE(controller_->selectInputAtIndex(3, 0, true));
  EXPECT_TRUE(controller_->selectInputAtIndex(1, 1, true));
  // Index 5 is one past the last input, and output 2 in the next call is neither program nor
  // preview. Both must be refused before anything is sent, which the total of posts below
  // confirms.
  EXPECT_FALSE(controller_->selectInputAtIndex(5, 0, true));
  EXPECT_FALSE(controller_->selectInputAtIndex(1, 2, true));
  controller_->cut();
  // cut gives no result to check, so the test waits for its post. The two selections blocked until
  // they were answered, so their lines are already there.
  ASSERT_TRUE(peer_->waitForOutput("post /v1/shortcut <shortcut name=\"main_take\"/>\n", false,
                                   testing_support::kRealTimeLimit));
  // The posted value is the name as the input list spells it, "ddr1" here and "Input1" for the
  // preview.
  EXPECT_EQ(outputCount("post /v1/shortcut <shortcut name=\"main_a_row_named_input\" value=\"ddr1\" />\n"), 1u);
  EXPECT_EQ(outputCount("post /v1/shortcut <shortcut name=\"main_b_row_named_input\" value=\"Input1\" />\n"), 1u);
  // Two accepted selections and the cut.
  EXPECT_EQ(outputCount("post "), 3u);
  // A switcher that refuses the shortcut fails the blocking form.
  writeFile("http-down", "");
  EXPECT_FALSE(controller_->selectInputAtIndex(2, 0, true));
}

TEST_F(TriCasterControllerPeerTest, AnEndlessStateMessageIsDroppedAndTheFeedReconnects) {
  ASSERT_TRUE(controller_);
  connectAndWait();
  feed("endless");
  // The clock has not moved since the connect, so the loss must come from the message itself and
  // not from a timer on that clock.
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->isConnected().get(); }, "the dropped feed"));
  EXPECT_TRUE(reconnectAfter(TriCasterController::kReconnectDelay));
  // The peer sends on its newest connection, once it has taken it up.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return outputCount("register b") == 2; }, "register line"));
  // The new connection carries states as before.
  send({stateMessage(state("main_a_row_named_input", "ddr1") + state("main_b_row", "1"))});
  EXPECT_TRUE(runMainLoopUntil([&] { return controller_->programInputIndex() == 3; }, "program"));
  EXPECT_EQ(delegate_.starts, 1);
}

}  // namespace
}  // namespace control
