/*
 * Exercises a TelnetController against a scripted node server on the loopback address: opening and
 * closing the link, framing replies, ordering the queue, and timing out. The fixture joins the
 * controller to that server, a manual clock, captured diagnostics and a counting delegate. A test
 * sets its script, connects, then sends commands, either blocking its own thread or through a
 * PendingCall while it releases held pieces or advances the clock. Delegate reports are awaited by
 * running the main loop, other conditions by waitForCondition. The framing and command-text rules
 * are also checked directly, without a socket.
 */
#include "nodes/link/TelnetController.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/link/NodeSocket.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/Thread.h"
#include "tests/nodes/ScriptedNodeServer.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"

namespace nodes {
namespace {

using testing_support::runMainLoopUntil;
using testing_support::ScriptedNodeServer;
using testing_support::waitForCondition;
using Reply = ScriptedNodeServer::Reply;

// The root of this property list is a bare string, so the parsed reply can be compared with
// platform::Value("ok") in one step.
constexpr const char* kSmallPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<string>ok</string>\n</plist>\n";

// Counts callbacks instead of setting flags, so a test that connects twice can tell the second
// open from the first, and one that expects a single close can see a repeated one.
class RecordingLinkDelegate : public TelnetControllerDelegate {
 public:
  void nodeConnectionDidOpen(TelnetController&) override { ++opened; }
  void nodeConnectionDidClose(TelnetController&) override { ++closed; }
  void nodeConnectionDidNotOpen(TelnetController&) override { ++notOpened; }
  std::string nodeUniqueID() const override { return "node-1"; }

  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> notOpened{0};
};

// Runs processCommandSynchronously on a thread of its own, as the node's
// polling thread does.
class PendingCall {
 public:
  // The lambda uses the member command_, because the parameter of nearly the same name has already
  // been moved from by the time the thread is built.
  PendingCall(TelnetController& controller, std::shared_ptr<TelnetCommand> command)
      : controller_(controller),
        command_(std::move(command)),
        thread_("test.pollingStandIn", [this, &controller](std::stop_token) {
          controller.processCommandSynchronously(command_);
          // Set after the call comes back, so returned() says more than isFinished() on the
          // command: a command can be finished while the call that carried it is still on its way
          // out.
          returned_.store(true);
        }) {}
  // A failed test must not leave the call blocked on a clock nobody advances.
  ~PendingCall() {
    if (!returned()) controller_.stopConnection();
  }
  bool returned() const { return returned_.load(); }
  bool waitReturned() { return waitForCondition([this] { return returned(); }, "the call to return"); }

 private:
  TelnetController& controller_;
  std::shared_ptr<TelnetCommand> command_;
  std::atomic<bool> returned_{false};
  // Declared last because members are built in declaration order: the thread may run at once, and
  // it needs command_ and returned_ to exist. Destruction goes the other way, so the thread object
  // goes before the members its lambda uses.
  platform::Thread thread_;
};

// Fixture for the tests that need a live link. Tests that assign script_ do so before connect(),
// so no line is being answered while the script changes.
class TelnetControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { controller_.setDelegate(delegate_); }

  // Waits for the count to pass its earlier value rather than to reach 1, so it works again for a
  // second connection in the same test. Needs the previous link thread to have ended. A failed
  // ASSERT here leaves connect() only; the calling test carries on.
  void connect() {
    const int before = delegate_->opened.load();
    controller_.startConnectionWithHostAddress("127.0.0.1", server_.port());
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->opened.load() > before; }, "the link to open"));
    ASSERT_TRUE(controller_.isConnected());
  }

  // Blocks the test's own thread until the command is done, so it suits replies that end without
  // help. Where the test has to release a piece or move the clock meanwhile, use PendingCall
  // instead.
  std::shared_ptr<TelnetCommand> send(std::string text, bool xml = false, std::int32_t priority = 0) {
    auto command = std::make_shared<TelnetCommand>(std::move(text), priority, xml);
    controller_.processCommandSynchronously(command);
    return command;
  }

  // Answers "echo X" with "X\r\n", "xml" with a small property list, and
  // whatever `script_` says for the rest.
  Reply answer(const std::string& line) {
    // Five characters, "echo " with its space, are dropped: "echo OK" is answered with "OK\r\n".
    if (line.starts_with("echo ")) return Reply::text(line.substr(5) + "\r\n");
    if (line == "xml") return Reply::text(kSmallPlist);
    // With no script set, an unknown line such as "silent" gets no answer at all, which is how
    // tests keep a command outstanding.
    return script_ ? script_(line) : Reply::silent();
  }

  // The order of these members matters. The clock and its override come before the controller, so
  // the controller is built under the manual clock and destroyed while that clock is still in
  // place.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::CapturedDiagnostics diagnostics_;
  ScriptedNodeServer::Script script_;
  // The lambda goes through answer(), which looks at script_ anew for each line. That lets a test
  // assign script_ after the server is already running, and it is why script_ is declared ahead of
  // the server.
  ScriptedNodeServer server_{[this](const std::string& line) { return answer(line); }};
  std::shared_ptr<RecordingLinkDelegate> delegate_ = std::make_shared<RecordingLinkDelegate>();
  TelnetController controller_;
};

TEST_F(TelnetControllerTest, SendsTextThenLineFeedThenCarriageReturnAndReadsPlainReply) {
  connect();
  const auto command = send("echo OK");
  // A command's line end is LF then CR, the reverse of the CR LF that ends the reply.
  EXPECT_EQ(server_.receivedBytes(), "echo OK\n\r");
  ASSERT_TRUE(command->hasResponse());
  // responseString() leaves out the line end that responseData() still holds.
  EXPECT_EQ(command->responseString(), "OK");
  EXPECT_EQ(command->responseData(), "OK\r\n");
  // A second command on the same link also shows that the first reply was taken whole, with no
  // line end left over to be read as the next answer.
  EXPECT_EQ(send("xml", true)->responsePropertyList().value(), platform::Value("ok"));
}

TEST_F(TelnetControllerTest, XMLReplyInPiecesCompletesAtItsEndTagWhateverTextPrecedesIt) {
  // Longer than one read, multi-byte characters cut between pieces, and the
  // end tag split across the last two pieces.
  std::string body;
  // Each round adds six bytes (two 2-byte characters, a letter and a space), so the body is 2,400
  // bytes long.
  for (int i = 0; i < 400; ++i) body += "\xC3\xA9t\xC3\xA9 ";
  const std::string reply = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<string>") +
                            body + "\xE2\x82\xAC</string>\n</plist>\n\r";
  const std::size_t endTag = reply.rfind("</plist>");
  script_ = [&](const std::string&) {
    // Cutting at endTag + 3 leaves "</p" at the end of the second piece and "list>" at the start
    // of the third, so neither piece holds the whole tag.
    return Reply::held({reply.substr(0, 101), reply.substr(101, endTag + 3 - 101), reply.substr(endTag + 3)});
  };
  connect();
  auto command = std::make_shared<TelnetCommand>("plist", 0, true);
  PendingCall call(controller_, command);
  // Held pieces go out one per release(), apart from the first, which is sent at once. Of three
  // pieces, two left means the first is out.
  ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == 2; }, "the first piece"));
  server_.release();
  ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == 1 && server_.isIdle(); }, "the second piece"));
  // The pieces so far hold several line feeds, but a property list ends at its end tag, so the
  // command must still be waiting.
  EXPECT_FALSE(command->isFinished());
  server_.release();
  ASSERT_TRUE(call.waitReturned());
  ASSERT_TRUE(command->hasResponse());
  // The LF and CR after the end tag count as part of the reply. Left unread, they would sit in
  // front of the next one.
  EXPECT_EQ(command->responseData(), reply);
  EXPECT_EQ(command->responsePropertyList().value(), platform::Value(body + "\xE2\x82\xAC"));
}

// One input for nodeReplyEnd. The expected end is the offset just past the reply's last byte;
// nullopt means that more bytes are needed.
struct FramingCase {
  const char* name;
  std::string data;
  bool xml;
  std::optional<std::size_t> end;
};

TEST(NodeReplyFramingTest, PlainRepliesEndAtTheirLineEndAndPropertyListsAtTheirEndTag) {
  const std::string head = "<?xml version=\"1.0\"?><plist>";
  const std::string tail = "</plist>";
  const std::string longWord(5000, 'w');
  // Ends are byte offsets, not characters. "LOCKED\r\n" ends at 6 + 2 = 8 even for a property-list
  // command, since it does not begin like a property list. "nothing</plist>\n" ends at 7 + 8 + 1 =
  // 16. The stale CR in front of a list adds one to the end, as does the line feed behind it,
  // hence the + 2 there.
  const std::vector<FramingCase> cases{
      {"plain word and CR LF", "OK\r\n", false, 4},
      {"plain word without its line end yet", "OK\r", false, std::nullopt},
      {"plain reply longer than one read", longWord + "\r\n", false, longWord.size() + 2},
      {"bytes after a plain line end are not the reply's", "OK\r\nSTALE", false, 4},
      {"empty plain reply", "\r\n", false, 2},
      {"end tag and line feed", head + tail + "\n", true, head.size() + tail.size() + 1},
      {"end tag, LF then CR", head + tail + "\n\r", true, head.size() + tail.size() + 2},
      {"end tag before its line feed arrived", head + tail, true, head.size() + tail.size()},
      {"end tag cut", head + "</pli", true, std::nullopt},
      {"text after the end tag", head + tail + "\nmore", true, head.size() + tail.size() + 1},
      {"multi-byte characters right before the end", head + "\xF0\x9F\x8E\xAC" + tail + "\n", true,
       head.size() + 4 + tail.size() + 1},
      {"stale line end before the property list", "\r" + head + tail + "\n", true, head.size() + tail.size() + 2},
      {"refusal word to a property-list command", "LOCKED\r\n", true, 8},
      {"refusal word without its line end yet", "ERR", true, std::nullopt},
      {"beginning of a header", "<?xm", true, std::nullopt},
      {"plain text holding an end tag", "nothing" + tail + "\n", true, 16},
      {"a property list to a plain command ends at its first line end", head + "\n" + tail + "\n", false,
       head.size() + 1},
  };
  // Each case is tried whole, then at every cut from no bytes to all of them, as if the data had
  // arrived in two parts.
  for (const auto& c : cases) {
    EXPECT_EQ(nodeReplyEnd(c.data, c.xml), c.end) << c.name;
    // However the bytes arrive, the end is the same.
    for (std::size_t cut = 0; cut <= c.data.size(); ++cut) {
      const auto early = nodeReplyEnd(std::string_view(c.data).substr(0, cut), c.xml);
      if (early) {
        // Amounts to early <= end. A prefix may end sooner than the whole, because an end tag
        // completes a reply before its line end is there: with "</plist>\n\r" cut right after the
        // tag, the end found is two bytes short of the full one. Where no end is expected,
        // SIZE_MAX lets any early result through.
        EXPECT_EQ(early, std::optional<std::size_t>(std::min(*early, c.end.value_or(SIZE_MAX))))
            << c.name << " cut at " << cut;
        continue;
      }
      // The third argument says how much has been searched in vain, so a long reply need not be
      // scanned from its start after each read. The search must still see a terminator that
      // straddles the cut: "OK\r\n" searched up to 3 has its CR behind that point and must still
      // end at 4.
      EXPECT_EQ(nodeReplyEnd(c.data, c.xml, cut), c.end) << c.name << " searched " << cut;
    }
  }
}

TEST(TelnetFramingTest, RefusesCommandTextThatCouldBreakTheLine) {
  // Line ends are accepted only within a property list, as LF or CR LF. The pair LF CR is refused
  // even there, because it is what ends a command on the wire and the rest would be read as
  // another command. Text after the list's last line feed is refused for the same reason. Tabs
  // pass; NUL and escape do not. The explicit length 10 keeps the NUL and the "x" behind it in the
  // string.
  const std::vector<std::pair<std::string, bool>> cases{
      {"unlock s3cret", true},
      {"unlock pa\tss", true},
      {std::string("pladditems <?xml version=\"1.0\"?>\n<plist>\n\t<array/>\n</plist>\n"), true},
      {"plinsertitematindex 2 <?xml version=\"1.0\"?>\r\n<plist/>\n<plist></plist>", true},
      {"unlock pass\nwordpbstop", false},
      {"unlock pass\rword", false},
      {"unlock pass\n\rpbstop", false},
      {"pladditems <?xml?>\n\r<plist></plist>", false},
      {std::string("nodename\0x", 10), false},
      {"name \x1b[2J", false},
      {"pladditems <?xml?>\n<plist></plist>\npbstop", false},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(TelnetController::checkCommandText(text).ok(), safe) << text;
}

TEST_F(TelnetControllerTest, RefusedCommandFinishesUnansweredAndIsNeverWritten) {
  connect();
  // send() returns although the server has nothing to answer: the refusal itself finishes the
  // command, so the caller is not left waiting for the reply limit.
  const auto refused = send("unlock pass\nwordpbstop");
  EXPECT_TRUE(refused->isFinished());
  EXPECT_FALSE(refused->hasResponse());
  EXPECT_EQ(send("echo next")->responseString(), "next");
  // The server saw just the second command, so no part of the refused text was written, and the
  // link stayed usable.
  EXPECT_EQ(server_.lines(), std::vector<std::string>{"echo next"});
}

TEST_F(TelnetControllerTest, ShortReplyToXMLCommandCompletesAtOnce) {
  script_ = [](const std::string&) { return Reply::text("ERROR\r\n"); };
  connect();
  const auto command = send("fmmediaiteminfo a b", true);
  ASSERT_TRUE(command->hasResponse());
  EXPECT_EQ(command->responseString(), "ERROR");
  // hasResponse() tells that a reply arrived, not that it parses. Callers expecting a property
  // list have to check this result as well.
  EXPECT_FALSE(command->responsePropertyList().ok());
}

TEST_F(TelnetControllerTest, PlainReplyInPiecesEndsAtItsLineEndAndNeverShiftsOntoTheNextCommand) {
  // Three times the size of one read, so the reply has to be put together from several reads.
  const std::string longWord(3 * TelnetController::kReadChunkBytes, 'w');
  script_ = [&](const std::string& line) {
    if (line == "split") return Reply::held({"PA", "RT1", "\r\n"});
    if (line == "long") return Reply::split({longWord.substr(0, 100), longWord.substr(100) + "\r\n"});
    return Reply::silent();
  };
  connect();
  auto first = std::make_shared<TelnetCommand>("split");
  PendingCall call(controller_, first);
  ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == 2 && server_.isIdle(); }, "the first piece"));
  server_.release();
  ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == 1 && server_.isIdle(); }, "the second piece"));
  // "PART1" looks complete but lacks its line end. The manual clock stands still here, so the rule
  // that ends a reply after a quiet spell cannot step in either.
  EXPECT_FALSE(first->isFinished());
  server_.release();
  ASSERT_TRUE(call.waitReturned());
  EXPECT_EQ(first->responseString(), "PART1");
  EXPECT_EQ(first->responseData(), "PART1\r\n");
  EXPECT_EQ(send("echo two")->responseString(), "two");
  EXPECT_EQ(send("long")->responseString(), longWord);
  // Bytes left over from an earlier reply would have been drained and logged before the next
  // command, so a count of zero shows that each reply was consumed exactly to its end.
  EXPECT_EQ(diagnostics_.count("discarded"), 0u);

  // Bytes nobody asked for wait unread until the next command, which drains
  // them before it is written.
  server_.sendUnsolicited("STALE\r\n");
  ASSERT_TRUE(waitForCondition([&] { return server_.isIdle(); }, "the stray bytes to be sent"));
  EXPECT_EQ(send("echo three")->responseString(), "three");
  EXPECT_EQ(diagnostics_.count("discarded 5 bytes"), 1u);
}

// How a reply's end is found whatever the node puts after it: a line end,
// nothing at all (the node goes quiet), or a property list's end tag however
// slowly it arrives.
struct ReplyEndCase {
  // Becomes part of the test's name, so it holds letters only.
  const char* name;
  std::vector<std::string> pieces;     // the first at once, each other after `gap` on the clock
  std::chrono::milliseconds gap;
  bool xml;
  std::string expected;                // the reply's bytes
};

class ReplyEndTest : public TelnetControllerTest, public ::testing::WithParamInterface<ReplyEndCase> {};

TEST_P(ReplyEndTest, EndsWhereTheNodeMeantItToAndNeverAtTheReplyLimit) {
  const ReplyEndCase& row = GetParam();
  // Lines starting with "echo " are answered by the fixture before this script is asked, which the
  // last check of the test relies on.
  script_ = [&](const std::string& line) { return line == "ask" ? Reply::held(row.pieces) : Reply::silent(); };
  connect();
  const auto started = clock_.now();
  auto command = std::make_shared<TelnetCommand>("ask", 0, row.xml);
  PendingCall call(controller_, command);
  // Runs once per piece still held, so a one-piece row skips it. Rows need at least one piece: the
  // size is unsigned, and an empty list would wrap around to a huge count.
  for (std::size_t held = row.pieces.size() - 1; held > 0; --held) {
    ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == held && server_.isIdle(); }, "a piece"));
    // The time passes while the reply is incomplete. The 30 ms row shows that so short a pause
    // does not end a plain reply, and the property-list row waits four times one second, which
    // stays below the reply limit.
    clock_.advance(row.gap);
    EXPECT_FALSE(command->isFinished()) << "cut before its end";
    server_.release();
  }
  // A reply that ends by itself needs no more time; one whose node goes quiet
  // needs the clock to move on, a little (only then: moving it while the last
  // piece is on its way would cut the reply). The clock moves no faster than
  // real time, so a link thread stalled by a busy machine is not overtaken by it.
  const bool endsQuiet = row.expected.find('\n') == std::string::npos;
  constexpr std::chrono::milliseconds kStep{10};
  auto nextStepAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForCondition([&] {
    if (endsQuiet && !command->isFinished() && std::chrono::steady_clock::now() >= nextStepAt) {
      clock_.advance(kStep);
      nextStepAt = std::chrono::steady_clock::now() + kStep;
    }
    return command->isFinished();
  }, "the reply"));
  ASSERT_TRUE(call.waitReturned());
  EXPECT_EQ(command->responseData(), row.expected);
  // Measured on the manual clock. Staying under the limit shows that the reply ended by its own
  // rule rather than by the timeout, which would also have closed the link.
  EXPECT_LT(clock_.now() - started, TelnetController::kReplyTimeLimit);
  EXPECT_EQ(diagnostics_.count("because of a timeout"), 0u);
  EXPECT_TRUE(controller_.isConnected());
  EXPECT_EQ(send("echo next")->responseString(), "next");
}

// Used for both the pieces and the expected bytes of the property-list row, so the two cannot
// drift apart. The first piece is its first five characters, "<?xml", which puts a cut inside the
// header.
const std::string kPlistStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// The lambda at the end turns each row's name into the test's name. GoogleTest accepts no spaces
// there, unlike the free text in FramingCase, which only shows up in failure messages.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyEndTest,
    ::testing::Values(
        ReplyEndCase{"CarriageReturnLineFeed", {"200\r\n"}, std::chrono::milliseconds(0), false, "200\r\n"},
        ReplyEndCase{"LineFeed", {"200\n"}, std::chrono::milliseconds(0), false, "200\n"},
        ReplyEndCase{"NoLineEnd", {"200"}, std::chrono::milliseconds(0), false, "200"},
        ReplyEndCase{"NoLineEndToAPropertyListCommand", {"LOCKED"}, std::chrono::milliseconds(0), true, "LOCKED"},
        ReplyEndCase{"TwoReadsApart", {"2", "00\r\n"}, std::chrono::milliseconds(30), false, "200\r\n"},
        ReplyEndCase{"PropertyListOverManyReadsSecondsApart",
                     {kPlistStart.substr(0, 5), kPlistStart.substr(5), "<string>o", "k</string>\n</pl", "ist>\n"},
                     std::chrono::seconds(1), true, kPlistStart + "<string>ok</string>\n</plist>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelnetControllerTest, ReplyThatNeverComesEndsAfterTheLimitOnTheClockAndClosesTheLink) {
  connect();
  auto command = std::make_shared<TelnetCommand>("silent");
  PendingCall call(controller_, command);
  // Both conditions matter: the line has reached the server and the caller is waiting on the
  // clock. The advance that follows then falls within that wait instead of ahead of it.
  ASSERT_TRUE(waitForCondition([&] { return clock_.waiterCount() == 1 && server_.countLines("silent") == 1; },
                               "the caller to wait"));
  // Stops one millisecond short to pin the limit from both sides: the command is still open here,
  // and the next millisecond ends it.
  clock_.advance(TelnetController::kReplyTimeLimit - std::chrono::milliseconds(1));
  EXPECT_FALSE(command->isFinished());
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(call.waitReturned());
  EXPECT_FALSE(command->hasResponse());
  // The link is already down when the call returns, whereas the delegate's report arrives through
  // the main loop and has to be waited for below.
  EXPECT_FALSE(controller_.isConnected());
  EXPECT_EQ(diagnostics_.count("because of a timeout"), 1u);
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->closed.load() == 1; }, "the close to be reported"));
  ASSERT_TRUE(waitForCondition([&] { return !server_.hasClient(); }, "the server to see the close"));
}

// The caller reads a prompt reply itself; one that comes after it gave up
// waiting on the socket is read by the link thread, and the link goes on.
TEST_F(TelnetControllerTest, ReplySlowerThanTheCallersOwnReadIsTakenOverByTheLinkThread) {
  // The empty first piece sends no bytes, so the server holds "late" back until release() even
  // though it has accepted the command.
  script_ = [](const std::string& line) { return line == "late" ? Reply::held({"", "late\r\n"}) : Reply::silent(); };
  connect();
  EXPECT_EQ(send("echo prompt")->responseString(), "prompt");
  auto command = std::make_shared<TelnetCommand>("late");
  PendingCall call(controller_, command);
  // A waiter on the clock is the sign that the caller has stopped reading the socket itself.
  // Releasing the reply sooner could let the caller pick it up, and the link thread's part would
  // go untested.
  ASSERT_TRUE(waitForCondition([&] { return clock_.waiterCount() == 1 && server_.countLines("late") == 1; },
                               "the caller to leave the socket"));
  server_.release();
  ASSERT_TRUE(call.waitReturned());
  EXPECT_EQ(command->responseString(), "late");
  // A further prompt command shows that reading goes back to normal after the link thread has
  // taken over a reply.
  EXPECT_EQ(send("echo after")->responseString(), "after");
  EXPECT_TRUE(controller_.isConnected());
}

TEST_F(TelnetControllerTest, DroppedLinkAbandonsEveryCommandOfThatConnectionAndReconnects) {
  script_ = [](const std::string& line) { return line == "drop" ? Reply::drop() : Reply::silent(); };
  connect();
  auto outstanding = std::make_shared<TelnetCommand>("silent");
  PendingCall call(controller_, outstanding);
  // Once the silent command is the current one, the command added next can only queue up behind
  // it, so the drop catches one command sent and one unsent.
  ASSERT_TRUE(waitForCondition([&] { return controller_.currentTelnetCommand() == outstanding; }, "the send"));
  auto queued = std::make_shared<TelnetCommand>("echo queued");
  controller_.addNewCommand(queued);
  server_.dropClient();
  ASSERT_TRUE(call.waitReturned());
  EXPECT_FALSE(outstanding->hasResponse());
  EXPECT_TRUE(queued->isFinished());
  EXPECT_FALSE(queued->hasResponse());
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->closed.load() == 1; }, "the close to be reported"));
  // Needed before connecting again: starting while the link thread still runs reports that the
  // link did not open, and leaves the controller as it is.
  ASSERT_TRUE(waitForCondition([&] { return !controller_.communicationsThreadIsRunning(); }, "the link thread to end"));

  connect();
  EXPECT_EQ(send("echo again")->responseString(), "again");
  EXPECT_EQ(server_.connectionCount(), 2u);
  EXPECT_EQ(server_.countLines("echo queued"), 0u);  // not replayed onto the new connection
}

TEST_F(TelnetControllerTest, QueueOrdersByPriorityAndMergesEqualTexts) {
  script_ = [](const std::string& line) { return line == "hold" ? Reply::held({"", "held\r\n"}) : Reply::silent(); };
  connect();
  auto holder = std::make_shared<TelnetCommand>("hold");
  // Keeps the link busy with an unanswered command, so the queue can be filled and inspected
  // before anything is taken from it.
  PendingCall call(controller_, holder);
  ASSERT_TRUE(waitForCondition([&] { return server_.heldPieceCount() == 1; }, "the send"));

  const auto make = [](const char* text, std::int32_t priority) {
    return std::make_shared<TelnetCommand>(text, priority);
  };
  auto status = make("echo status", 2), query = make("echo query", 0), control = make("echo control", 2),
       late = make("echo late", 0), duplicate = make("echo query", 2);
  for (const auto& command : {status, query, control, late, duplicate}) controller_.addNewCommand(command);
  // Higher priority goes first, and equal priorities keep their order of arrival: status and
  // control at 2, then query and late at 0. The duplicate is folded into the waiting "echo query"
  // and does not raise it, although it was added with priority 2.
  const std::vector<std::shared_ptr<TelnetCommand>> expected{status, control, query, late};
  EXPECT_EQ(controller_.telnetCommands(), expected);

  server_.release();
  ASSERT_TRUE(call.waitReturned());
  // "late" is last in the queue, so once it is finished the others have been handled too.
  ASSERT_TRUE(waitForCondition([&] { return late->isFinished(); }, "the queue to drain"));
  EXPECT_EQ(server_.lines(),
            (std::vector<std::string>{"hold", "echo status", "echo control", "echo query", "echo late"}));
  // The line was sent once, yet the merged command gets the reply as well, so a caller holding the
  // duplicate is answered like any other.
  EXPECT_EQ(duplicate->responseString(), "query");
}

TEST_F(TelnetControllerTest, EndlessPlainReplyClosesTheLinkInsteadOfGrowing) {
  script_ = [](const std::string&) {
    const std::string chunk(64 * 1024, 'x');
    // The division rounds down, so the extra chunk takes the total above kMaxPlainReplyBytes
    // whether or not that is a multiple of the chunk size. The chunks hold no line end, so length
    // is what stops the reading.
    return Reply::split(std::vector<std::string>(kMaxPlainReplyBytes / chunk.size() + 1, chunk));
  };
  connect();
  const auto command = send("name");
  EXPECT_FALSE(command->hasResponse());
  EXPECT_FALSE(controller_.isConnected());
  EXPECT_EQ(diagnostics_.count("is longer than"), 1u);
}

// A playlist of 9,000 clips as a node writes it: about 17.6 MB of XML.
std::string largePlaylistReply(std::size_t clips) {
  platform::Array items;
  items.reserve(clips);
  // Makes up most of the size: 9,000 clips times 1,640 bytes is already 14.76 MB before tags and
  // the other fields.
  const std::string description(1640, 'd');
  for (std::size_t i = 0; i < clips; ++i) {
    items.push_back(platform::Value(platform::Dictionary{
        {"clipUniqueID", platform::Value("clip-" + std::to_string(i))},
        {"mediaItemPath", platform::Value("/Volumes/Media/Programmes/Evening/item-" + std::to_string(i) + ".mov")},
        {"clipName", platform::Value("Evening item " + std::to_string(i))},
        {"clipDescription", platform::Value(description)},
        {"duration", platform::Value(static_cast<long long>(1500 + i))},
    }));
  }
  return platform::writePropertyList(platform::Value(std::move(items))).value();
}

TEST_F(TelnetControllerTest, LargePlaylistReplyArrivesWhole) {
  const std::string reply = largePlaylistReply(9000);
  // The two bounds keep the test meaningful if the writer's format changes: large enough to need
  // very many reads, yet below the length at which the controller would close the link.
  ASSERT_GT(reply.size(), 17'500'000u);
  ASSERT_LT(reply.size(), kMaxPropertyListReplyBytes);
  script_ = [&](const std::string&) {
    std::vector<std::string> pieces;
    // substr() stops at the end of the string, so the last piece is simply shorter.
    for (std::size_t at = 0; at < reply.size(); at += 1'000'000) pieces.push_back(reply.substr(at, 1'000'000));
    return Reply::split(std::move(pieces));
  };
  connect();
  const auto command = send("plplaylist", true);
  ASSERT_TRUE(command->hasResponse());
  EXPECT_TRUE(controller_.isConnected());
  // Every byte, in order: a missing piece can still parse as a shorter list.
  ASSERT_EQ(command->responseData().size(), reply.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 17 MB each.
  EXPECT_TRUE(command->responseData() == reply);
  const auto playlist = command->responsePropertyList();
  ASSERT_TRUE(playlist.ok());
  ASSERT_NE(playlist.value().array(), nullptr);
  EXPECT_EQ(playlist.value().array()->size(), 9000u);
  EXPECT_EQ(diagnostics_.count("is longer than"), 0u);
}

TEST_F(TelnetControllerTest, PlaylistReplyCutByTheNodeClosingFailsTheCommand) {
  const std::string reply = largePlaylistReply(600);
  // The node sends the first half of the list and then closes. The end tag is in the other half,
  // so the reply cannot be complete.
  script_ = [&](const std::string&) { return Reply{{reply.substr(0, reply.size() / 2)}, SIZE_MAX, true}; };
  connect();
  const auto command = send("plplaylist", true);
  EXPECT_TRUE(command->isFinished());
  // The bytes that did arrive are not offered as a response. A caller sees a failed command with a
  // reason, not a shortened playlist.
  EXPECT_FALSE(command->hasResponse());
  EXPECT_EQ(command->failureReason(), "The link closed");
  EXPECT_FALSE(command->responsePropertyList().ok());
}

TEST_F(TelnetControllerTest, StartingWhileTheLinkThreadRunsPostsDidNotOpen) {
  connect();
  int posted = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kNodeConnectionDidNotOpenNotification, delegate_.get(), [&](const platform::Notification&) { ++posted; });
  controller_.startConnectionWithHostAddress("127.0.0.1", server_.port());
  // Checked without running the main loop, so the notification has to be posted before
  // startConnectionWithHostAddress returns.
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(controller_.isConnected());  // the open link is untouched
  EXPECT_EQ(delegate_->closed.load(), 0);
}

// A loopback port nothing listens on.
int closedPort() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname() then
  // reads back which. The socket is never put into listening state, and once it is closed a
  // connection to that port is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(listener);
  // The port is stored in network byte order, while the controller takes it as an ordinary number.
  return ntohs(address.sin_port);
}

TEST_F(TelnetControllerTest, RefusedConnectionReportsDidNotOpenThenClose) {
  controller_.startConnectionWithHostAddress("127.0.0.1", closedPort());
  // Waiting for the close covers both reports, since the failure to open is reported ahead of it.
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->closed.load() == 1; }, "the failure to be reported"));
  EXPECT_EQ(delegate_->notOpened.load(), 1);
  EXPECT_EQ(delegate_->opened.load(), 0);
  EXPECT_FALSE(controller_.isTryingToConnect());
}

// How a link ends, as the operator reads it: the link's status, and log lines
// that name the host and the port, so two nodes on one host are told apart.
enum class LinkEnd { Refused, TimedOut, Dropped };
struct LinkEndCase {
  std::string_view name;
  LinkEnd end;
  std::string_view problem;  // the status's problem
  std::string_view logLine;  // after "Node link to 127.0.0.1:PORT"
  // False only when the link was refused. It lets a link that never opened be told from one that
  // was lost.
  bool hasBeenConnected;
};

class LinkEndTest : public TelnetControllerTest, public ::testing::WithParamInterface<LinkEndCase> {};

TEST_P(LinkEndTest, StatusAndEveryLogLineNameTheNodesHostAndPort) {
  const LinkEndCase& c = GetParam();
  // Replaced in the refused case, so the endpoint expected further down is built from the port
  // that was really used.
  int port = server_.port();
  switch (c.end) {
    case LinkEnd::Refused:
      port = closedPort();
      controller_.startConnectionWithHostAddress("127.0.0.1", port);
      break;
    // The braces give the locals a scope of their own: C++ does not allow a later case label to
    // jump past their initialisation. They also end the PendingCall before the switch is left.
    case LinkEnd::TimedOut: {
      connect();
      auto command = std::make_shared<TelnetCommand>("silent");
      PendingCall call(controller_, command);
      ASSERT_TRUE(waitForCondition([&] { return clock_.waiterCount() == 1 && server_.countLines("silent") == 1; },
                                   "the caller to wait"));
      clock_.advance(TelnetController::kReplyTimeLimit);
      ASSERT_TRUE(call.waitReturned());
      break;
    }
    case LinkEnd::Dropped:
      connect();
      server_.dropClient();
      break;
  }
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate_->closed.load() >= 1; }, "the close to be reported"));
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  const LinkStatus status = controller_.linkStatus();
  EXPECT_EQ(status.state, LinkState::Closed);
  EXPECT_EQ(status.endpoint, endpoint);
  EXPECT_EQ(status.problem, c.problem);
  EXPECT_EQ(status.hasBeenConnected, c.hasBeenConnected);
  // Exactly one, so an ending that is logged twice fails as surely as one that is not logged.
  EXPECT_EQ(diagnostics_.count("Node link to " + endpoint + std::string(c.logLine)), 1u);
  // Lines about the link; a program's first test also hears the process's
  // own first-use notices (user defaults, notifications), which name no node.
  std::vector<std::string> linkLines;
  for (const std::string& line : diagnostics_.messages()) {
    // Leaving off the first letter makes "onnect" match both "Connect" and "connect".
    if (line.find("link") != std::string::npos || line.find("onnect") != std::string::npos) linkLines.push_back(line);
  }
  // Without this check, the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(linkLines.empty());
  for (const std::string& line : linkLines) EXPECT_NE(line.find(endpoint), std::string::npos) << line;
}

// The texts are compared in full. "Connection refused" is the system's own wording for the error,
// and "10 s" follows from kReplyTimeLimit, so changing that limit means changing the row too.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkEndTest,
    ::testing::Values(
        LinkEndCase{"Refused", LinkEnd::Refused, "did not open: connect: Connection refused",
                    " did not open: connect: Connection refused", false},
        LinkEndCase{"TimedOut", LinkEnd::TimedOut, "no reply to \"silent\" within 10 s",
                    ": NSStreamEventEndEncountered because of a timeout: no reply to \"silent\" within 10 s", true},
        LinkEndCase{"Dropped", LinkEnd::Dropped, "the node closed the link", ": the node closed the link", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeSocketTest, WriteToAVanishedPeerFailsInsteadOfRepeating) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The socket object takes over this end of the pair; the test closes just the other end, which
  // leaves the write without a reader.
  detail::NodeSocket socket(pair[0]);
  ::close(pair[1]);
  // By default, writing to a stream whose peer is gone raises SIGPIPE, which ends the process. The
  // test can only get past this line if the write reports an error instead.
  const detail::IoResult result = socket.writeSome("pbstatus\n\r");
  // The outcome has to be a final failure: a caller that took it for "try again" would repeat the
  // write for ever, as the peer is not coming back.
  EXPECT_EQ(result.outcome, detail::IoOutcome::Failed);
  EXPECT_NE(result.error, 0);
}

}  // namespace
}  // namespace nodes
