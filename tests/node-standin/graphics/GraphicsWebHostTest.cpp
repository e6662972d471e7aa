// The node's graphics web host over loopback: REST with curl, updates with
// python3-websockets, and a client that never reads.
#include "node-standin/graphics/GraphicsWebHost.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "foundation/text/CVNJSONUtilities.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/items/text/layout/CVNHTMLText.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using graphics::projects::CVNCGProjectDocument;
using graphics::projects::ProjectPlaybackStatus;
using platform::Dictionary;
using platform::Value;
using testing_support::ChildProcess;

const std::string kPeers = VZ_STANDIN_PEERS;

// The reply of one curl run. A code of 0 means that no HTTP answer came: curl did not start, or it
// printed no status or 000.
struct HttpReply {
  int code = 0;
  std::string body;
  // Parses the body anew at each call and returns a temporary, so a pointer taken from its array()
  // or dictionary() is to be used within the same expression, as the tests do.
  Value json() const { return foundation::CVNJSONUtilities::containerWithJSONData(body); }
};

// Serves one ten-second project, P1, over loopback. The test's own thread plays the main queue, so
// a request that changes or reads a project is answered only while that thread runs the main loop:
// curl() does this itself, while a test that calls startCurl() decides when it happens.
class GraphicsWebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first: the drains below and in the tests run the main loop on this thread.
    platform::RunLoop::main().attachCurrentThread();
    project_->setUniqueID("P1");
    project_->setDisplayName("News");
    project_->setDuration(10);
    // The duration is announced on the main queue: before clients listen.
    platform::RunLoop::main().drainReadyTasks();
    host_.controller()->insertProjects({project_}, {0});
    // Port 0 lets the system choose a free port, so test programs can run side by side; the number
    // is known only after the start.
    ASSERT_TRUE(host_.start("127.0.0.1", 0).ok());
    port_ = std::to_string(host_.port());
  }
  void TearDown() override {
    // Stops the host before the drain, so that tasks its connections left on the main queue run
    // now, while the host and the project still exist, and not in a later test.
    host_.stop();
    platform::RunLoop::main().drainReadyTasks();
  }

  // Changes wait for the main queue, so the main loop runs until curl is done.
  HttpReply curl(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    // A null child has already failed the test in startCurl(); the empty reply then carries code
    // 0.
    auto child = startCurl(method, path, body);
    if (!child) return {};
    // The zero wait only polls. A blocking wait would hold the very thread that has to run the
    // request's task, and curl would not get its answer in time.
    EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return child->waitForOutputsClosed(0s); }, "curl"));
    return replyOf(*child);
  }

  // Starts the request and returns at once, without running the main loop. Returns null, with the
  // test marked failed, if curl could not be started.
  std::unique_ptr<ChildProcess> startCurl(const std::string& method, const std::string& path,
                                          const std::optional<std::string>& body = {}) {
    // The -g option stops curl from reading brackets and braces in a URL as patterns. The -w
    // option adds a line break and the status after the body, the form replyOf() takes apart.
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-g", "-X", method, "-w", "\n%{http_code}",
                                  "http://127.0.0.1:" + port_ + "/" + path};
    if (body) {
      argv.push_back("--data-binary");
      argv.push_back("@-");
    }
    std::string error;
    std::string bodyFile;
    if (body) {
      // The body goes through a file because Linux limits the length of a single argument, and one
      // test sends more than 1 MiB. The name is the same for each request, so two requests with
      // bodies must not run at once within a test.
      bodyFile = (folder_ / "body.json").string();
      FILE* file = std::fopen(bodyFile.c_str(), "w");
      std::fwrite(body->data(), 1, body->size(), file);
      std::fclose(file);
      // Takes the place of the "@-" pushed above, so curl reads the file and not its standard
      // input.
      argv.back() = "@" + bodyFile;
    }
    auto child = ChildProcess::start(argv, {}, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }

  // Cuts at the last line break, since the body may hold others: "{}\n404" gives code 404 and body
  // "{}". With no output at all, rfind finds nothing, cut + 1 wraps to 0, and the reply is code 0
  // with an empty body.
  static HttpReply replyOf(ChildProcess& child) {
    const std::string out = child.standardOutput();
    const std::size_t cut = out.rfind('\n');
    return {std::atoi(out.substr(cut + 1).c_str()), out.substr(0, cut)};
  }

  // Runs what is ready on the main queue. The tests call it before checking that a refused request
  // changed nothing, so that a change wrongly queued would show.
  void runMain() { platform::RunLoop::main().drainReadyTasks(); }

  // Declared before log_, which is built from its user defaults and is destroyed before it.
  graphics::items::testing::ScopedItemDefaults defaults_;
  testing_support::CapturedTechnicalLog log_{defaults_.userDefaults()};
  // Its own folder: test programs run side by side, and a shared body file
  // let one send another's body.
  testing_support::TemporaryDirectory folder_;
  bool draws_ = true;  // whether an engine draws the projects
  // The third callback reads draws_ through this whenever it is called, so a test can change the
  // flag after the host has started.
  GraphicsWebHost host_{{[] { return true; }, [] { return true; }, [this] { return draws_; }},
                        [](const std::string&) {}};
  std::shared_ptr<CVNCGProjectDocument> project_ = CVNCGProjectDocument::create();
  std::string port_;
};

// An unknown project is a 404 for reading and for transport alike, and so is an unknown item
// within a known project.
TEST_F(GraphicsWebHostTest, ProjectsAreListedAndUnknownOnesAreNotFound) {
  const HttpReply list = curl("GET", "v1.1/projects");
  ASSERT_EQ(list.code, 200) << list.body;
  ASSERT_TRUE(list.json().array());
  ASSERT_EQ(list.json().array()->size(), 1u);
  // Pins the number of keys in a project's JSON: adding or dropping one fails here.
  EXPECT_EQ((*list.json().array())[0].dictionary()->size(), 21u);
  EXPECT_EQ(curl("GET", "v1.1/projects/P1").json()["unique_id"], Value("P1"));
  EXPECT_EQ(curl("GET", "v1.1/projects/nope").code, 404);
  EXPECT_EQ(curl("POST", "v1.1/projects/nope/play").code, 404);
  EXPECT_EQ(curl("GET", "v1.1/projects/P1/items/nope").code, 404);
}

// The status is waited for, not read at once, because playback may reach it only after the reply,
// in later turns of the main loop.
TEST_F(GraphicsWebHostTest, TransportAndScrubbingReachTheProject) {
  ASSERT_EQ(curl("POST", "v1.1/projects/P1/play").code, 200);
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return project_->playbackStatus() == static_cast<std::int32_t>(ProjectPlaybackStatus::Playing); }));
  ASSERT_EQ(curl("POST", "v1.1/projects/P1/pause").code, 200);
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return project_->playbackStatus() == static_cast<std::int32_t>(ProjectPlaybackStatus::Paused); }));
  // The project lasts 10 seconds, so 25 is held to 10 and -3 to 0. The rows share one project: the
  // refused ones, among them nan and inf, must leave the 4.5 set by the row before them.
  const struct {
    const char* position;
    int code;
    double time;
  } cases[] = {{"25", 200, 10}, {"-3", 200, 0}, {"4.5", 200, 4.5}, {"nan", 400, 4.5}, {"inf", 400, 4.5}, {"x", 400, 4.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(curl("POST", std::string("v1.1/projects/P1/scrub?position=") + c.position).code, c.code) << c.position;
    runMain();
    EXPECT_DOUBLE_EQ(project_->currentTime(), c.time) << c.position;
  }
  // Scrubbing moves the time only; the project stays paused.
  EXPECT_EQ(project_->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Paused));
}

// Without an engine nothing draws a project, which would wait to load for
// ever: playing it is refused and its state stays.
TEST_F(GraphicsWebHostTest, PlayIsRefusedWhenNothingDrawsTheProjects) {
  draws_ = false;
  const HttpReply play = curl("POST", "v1.1/projects/P1/play");
  EXPECT_EQ(play.code, 409);
  EXPECT_EQ(play.json()["success"], Value(false));
  EXPECT_NE(play.json()["error"].stringOr("").find("without its engine"), std::string::npos) << play.body;
  runMain();
  EXPECT_EQ(project_->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Stopped));
  EXPECT_EQ(curl("POST", "v1.1/projects/P1/stop").code, 200) << "what can take effect still does";
}

// One curl polls the list and the project while this thread, the main queue,
// starts, stops and reverts it: every answer is made on the main queue, so
// none copies a status, time, path or name while it is written (the thread
// sanitizer's build runs this too).
TEST_F(GraphicsWebHostTest, ReadsPolledWhileTheProjectStartsStopsAndRevertsAllAnswer) {
  // Reverting needs a saved file to go back to, so the project is saved before the polling starts.
  ASSERT_TRUE(project_->saveToURL(folder_.path() / "News.cg3", graphics::projects::kXMLCGProjectType,
                                  graphics::projects::DocumentBase::SaveOperation::Save));
  constexpr int kReads = 40;
  // One curl fetches all the addresses, 20 times the project and 20 times the list. The line break
  // after the status keeps it apart from the next body, so each successful answer leaves one
  // "\n200\n" to count.
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-g", "-w", "\n%{http_code}\n"};
  for (int i = 0; i < kReads; ++i) {
    argv.push_back("http://127.0.0.1:" + port_ + (i % 2 ? "/v1.1/projects" : "/v1.1/projects/P1"));
  }
  std::string error;
  auto child = ChildProcess::start(argv, {}, &error);
  ASSERT_TRUE(child) << error;
  graphics::projects::render::CVNCGProjectsPlaybackController& controller = *host_.controller();
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] {
        // This runs again at each check of the condition, so the project goes through whole rounds
        // of start, stop and revert until curl has closed its output.
        controller.startProject(*project_);
        runMain();
        controller.manualStopProject(*project_);
        runMain();
        EXPECT_TRUE(project_->revertDocumentToSaved());
        return child->waitForOutputsClosed(0s);
      },
      "curl"));
  const std::string out = child->standardOutput();
  std::size_t answered = 0;
  for (std::size_t at = out.find("\n200\n"); at != std::string::npos; at = out.find("\n200\n", at + 1)) ++answered;
  EXPECT_EQ(answered, static_cast<std::size_t>(kReads)) << out.substr(0, 2000);
}

TEST_F(GraphicsWebHostTest, BadBodiesAreRefusedAndChangeNothing) {
  // Forty dictionaries inside one another with matching closing braces: the JSON is well formed,
  // so only its depth can be the reason for the refusal.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "{\"a\":";
  deep += "1" + std::string(40, '}');
  // The first body also holds a wrong value for loop, a property that does exist. The metadata of
  // 70 KiB stays below the route's own limit, so it is the check on metadata that refuses it.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"loop":"yes","title":"x"})", "Property 'title' can't be updated"},
      {R"({"metadata":{"k":")" + std::string(70 * 1024, 'x') + "\"}}", "Property metadata is too large"},
      {"{\"metadata\":" + deep + "}", "Body nested too deeply"},
      {"[1]", "Body must be a JSON dictionary"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = curl("PUT", "v1.1/projects/P1", c.body);
    EXPECT_EQ(reply.code, 400);
    EXPECT_EQ(reply.json()["error"], Value(c.error));
  }
  // Over the route's 1 MiB: refused before the body is read.
  const std::string tooLarge = "{\"metadata\":{\"k\":\"" + std::string(1100 * 1024, 'x') + "\"}}";
  EXPECT_EQ(curl("PUT", "v1.1/projects/P1", tooLarge).code, 413);
  runMain();
  EXPECT_TRUE(project_->metadata().empty());
  EXPECT_FALSE(project_->loop());
  // The same route then takes a good body, which shows that the project was left unchanged by the
  // refusals and not by a route that does nothing.
  ASSERT_EQ(curl("PUT", "v1.1/projects/P1", R"({"loop":true,"metadata":{"k":1}})").code, 200);
  runMain();
  EXPECT_TRUE(project_->loop());
}

// A head line past the limit is answered 431 like any other refusal, with
// its status, not closed unanswered.
TEST_F(GraphicsWebHostTest, AnOverLongRequestHeadIsAnswered431) {
  // Started by hand because startCurl() takes no headers. The body is thrown away, so the output
  // is the bare status.
  std::string error;
  auto child = ChildProcess::start({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                    "X-Long: " + std::string(9000, 'l'), "http://127.0.0.1:" + port_ + "/v1.1/projects"},
                                   {}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return child->waitForOutputsClosed(0s); }, "curl"));
  EXPECT_EQ(child->standardOutput(), "431");
}

// A value a published text item will not take is refused with its reason and
// changes nothing; one it takes is applied.
TEST_F(GraphicsWebHostTest, ValuesATextItemWillNotTakeAreRefusedWithTheirReason) {
  // Requests reach the item as items/T through the project it is published in. "Before" is the
  // text that each refused body must leave in place.
  auto item = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGTextItem>({{0, 0}, {400, 100}});
  item->setUniqueID("T");
  item->setText("Before");
  item->setIsPublished(true);
  project_->addPublishedItem(item);
  std::string deep;
  // Opens two elements more than the limit, 66 for the 64 named in the expected error.
  for (int i = 0; i < graphics::items::kMaxHTMLDepth + 2; ++i) deep += "<i>";
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"htmlText":5})", "Wrong type for TextItem 'htmlText' property. Expected type 'string'"},
      {R"({"htmlText":null})", "Wrong type for TextItem 'htmlText' property. Expected type 'string'"},
      {R"({"htmlText":")" + deep + R"(x"})",
       "Wrong value for TextItem 'htmlText' property: its elements nest deeper than 64"},
      {R"({"htmlText":"<b>a\u0000b</b>"})", "Wrong value for TextItem 'htmlText' property: it holds a NUL character"},
      {R"({"text":"a\u0000b"})", "Wrong value for TextItem 'text' property: it holds a NUL character"},
      {R"({"text":5})", "Wrong type for TextItem 'text' property. Expected type 'string'"},
      {R"({"fontSize":-4})", "Wrong value for TextItem 'font size' property"},
      {R"({"displayName":"a\u0000b"})", "Wrong value for 'displayName' property"},
      {R"({"color":"red"})", "'textField' error: 'color' property is invalid or not yet updatable"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = curl("PUT", "v1.1/projects/P1/items/T", c.body);
    EXPECT_EQ(reply.code, 400) << c.body;
    EXPECT_EQ(reply.json()["error"], Value(c.error)) << c.body;
  }
  runMain();
  EXPECT_EQ(item->text(), "Before");
  ASSERT_EQ(curl("PUT", "v1.1/projects/P1/items/T", R"({"htmlText":"<b>After</b>"})").code, 200);
  runMain();
  // The markup was parsed: the plain text holds the content without its tags.
  EXPECT_EQ(item->text(), "After");
}

// Refused with its reason, not answered a success while the logo on air gives way to nothing.
TEST_F(GraphicsWebHostTest, APathToAPictureTheItemCannotShowIsRefusedWithItsReason) {
  const std::filesystem::path logo = folder_.path() / "logo.png";
  const std::filesystem::path lying = folder_.path() / "lying.png";
  // Both files come from the same helper and differ only in the size they declare, so the size
  // decides which one is refused.
  ASSERT_TRUE(testing_support::makePngDeclaringSize(logo, 16, 16));
  ASSERT_TRUE(testing_support::makePngDeclaringSize(lying, 100000, 100000));
  graphics::items::CVNCGItem::setDefaultValue(Value(platform::Array{Value(folder_.path().string())}),
                                              "graphicsMediaFolders", false);
  auto item = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGImageItem>({{0, 0}, {16, 16}});
  item->setUniqueID("L");
  item->setDisplayName("Logo");
  item->setURL(logo);
  item->setIsPublished(true);
  project_->addPublishedItem(item);

  // The lying picture breaks both limits in the message: 100000 is over 16384 a side, and 100000 ×
  // 100000 is ten thousand million pixels, over 268435456.
  const HttpReply reply = curl("PUT", "v1.1/projects/P1/items/L", R"({"path":")" + lying.string() + R"("})");
  EXPECT_EQ(reply.code, 400);
  EXPECT_EQ(reply.json()["error"], Value("Wrong value for ImageItem 'path' property: the picture cannot be shown: "
                                         "public.png image too large: 100000 × 100000 pixels (at most 16384 a side "
                                         "and 268435456 in all)"));
  runMain();
  EXPECT_EQ(item->imagePath(), logo.string());
  EXPECT_EQ(log_.linesWith("GRV: the item 'Logo' cannot show '" + lying.string() + "'"), 1u);
}

// The manual clock lets the host's wait run out without the test spending that time. The test then
// checks that a change already refused is not carried out late.
TEST_F(GraphicsWebHostTest, AChangeTheMainQueueDoesNotTakeInTimeIsRefusedAndNeverMade) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  // Uses startCurl() because curl() would run the main loop and let the deletion through.
  auto child = startCurl("DELETE", "v1.1/projects?uniqueIDs=P1");
  ASSERT_TRUE(child);
  // This thread runs no main loop meanwhile: the change waits on its connection.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() > 0; }, "the change's wait"));
  // The clock moves only once something waits on it. Moved earlier, it would leave the wait to
  // start from the later time and never run out.
  clock.advance(10s);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return child->waitForOutputsClosed(0s); }, "curl"));
  const HttpReply refused = replyOf(*child);
  EXPECT_EQ(refused.code, 503);
  EXPECT_EQ(refused.json()["error"], Value("The main queue is busy"));
  // Gives a deletion still in the queue its chance to run; P1 must survive it.
  runMain();
  EXPECT_EQ(host_.controller()->projects().size(), 1u);
  // The same request succeeds as soon as the main loop runs during it.
  EXPECT_EQ(curl("DELETE", "v1.1/projects?uniqueIDs=P1").code, 200);
  EXPECT_TRUE(host_.controller()->projects().empty());
}

// Two clients ask for different protocols. The list client should hear P2 inserted and removed,
// the other P1's new metadata and its loop change.
TEST_F(GraphicsWebHostTest, ClientsHearTheMessagesOfTheirProtocol) {
  std::string error;
  auto lists = ChildProcess::start({"/usr/bin/python3", kPeers + "/graphics_updates_client.py", port_, "v1.1.CGUpdates", "2"}, {}, &error);
  auto main = ChildProcess::start(
      {"/usr/bin/python3", kPeers + "/graphics_updates_client.py", port_, "v1.1.CGProjectMainUpdates", "2"}, {}, &error);
  ASSERT_TRUE(lists && main) << error;
  ASSERT_TRUE(lists->waitForOutput("connected", false, 20s)) << lists->standardError();
  ASSERT_TRUE(main->waitForOutput("connected", false, 20s)) << main->standardError();
  // Changes start only when the host counts both clients, since a message sent earlier would miss
  // one that was still connecting.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return host_.clientCount() == 2; }));

  auto second = CVNCGProjectDocument::create();
  second->setUniqueID("P2");
  // Index 5 lies past the end of a list of one, so the project goes in at the end and the message
  // must say index 1.
  host_.controller()->insertProjects({second}, {5});
  // The unknown name makes the reply an error, yet P2 is still removed: the list client must hear
  // of the removal.
  ASSERT_EQ(curl("DELETE", "v1.1/projects?uniqueIDs=P2,ghost").json()["error"],
            Value("Missing project with uniqueID: ghost"));
  ASSERT_EQ(curl("PUT", "v1.1/projects/P1", R"({"metadata":{"k":1}})").code, 200);
  // Set on the object and not over REST: clients hear of changes made inside the node too.
  project_->setLoop(true);

  ASSERT_TRUE(lists->waitForOutput("done", false, 20s)) << lists->standardOutput();
  ASSERT_TRUE(main->waitForOutput("done", false, 20s)) << main->standardOutput();
  const std::string listed = lists->standardOutput();
  EXPECT_NE(listed.find(R"("path":"projects")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("kind":"insertion")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("indexes":[1])"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("kind":"removal")"), std::string::npos) << listed;
  const std::string projectOwn = main->standardOutput();
  EXPECT_NE(projectOwn.find(R"("type":"project metadata")"), std::string::npos) << projectOwn;
  EXPECT_NE(projectOwn.find(R"("changes":{"loop":true})"), std::string::npos) << projectOwn;
  EXPECT_NE(projectOwn.find(R"("path":"projects/P1")"), std::string::npos) << projectOwn;
}

// A WebSocket client on a raw socket that reads only when the test says so.
int connectSilentClient(const std::string& port) {
  // Returns the connected socket, which the caller closes, or -1 on failure. The server's answer
  // to the handshake is left unread and comes first when a test does read.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const std::string upgrade =
      "GET /v1.1/updates HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: v1.1.CGProjectMainUpdates\r\n\r\n";
  if (::write(fd, upgrade.data(), upgrade.size()) != static_cast<ssize_t>(upgrade.size())) return -1;
  // After 20 seconds without data recv returns -1 and does not hang, so a silent link can be told
  // from a closed one, which gives 0.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Metadata messages are not dropped in favour of newer ones, so a client that falls too far behind
// loses its connection.
TEST_F(GraphicsWebHostTest, AClientThatNeverReadsIsClosedNotBuffered) {
  const int fd = connectSilentClient(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return host_.clientCount() == 1; }));
  // A thousand of these make over 62 MiB, sent while the client reads nothing.
  const Dictionary big{{"blob", Value(std::string(64 * 1024, 'x'))}};
  for (int i = 0; i < 1000; ++i) {
    host_.sendWebSocketMessageWithJSONDictionary(project_->webSocketInfoDictionaryForMetadataUpdate(big),
                                                 project_->webSocketPath(), {"v1.1.CGProjectMainUpdates"});
  }
  // Only now read: what the server queued drains, then the link ends (EOF), not a wait.
  std::vector<char> buffer(1 << 20);
  ssize_t got;
  std::size_t total = 0;
  while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    total += got;
  }
  // Zero is an orderly end of the link; -1 would be a timeout or a reset, and errno tells which.
  EXPECT_EQ(got, 0) << "errno " << errno << " after " << total << " bytes";
  ::close(fd);
}

// Unlike the metadata above, an elapsed time is out of date once a newer one exists. The client
// may miss values in between but must stay connected and get the last.
TEST_F(GraphicsWebHostTest, ElapsedTimesOfASlowClientReplaceEachOtherAndTheLastArrives) {
  const int fd = connectSilentClient(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return host_.clientCount() == 1; }));
  // Long paths make each message big enough to fill the socket's buffers.
  const std::string path = "projects/" + std::string(64 * 1024, 'p');
  for (int i = 0; i < 1000; ++i) {
    host_.sendWebSocketMessageWithJSONDictionary(
        project_->webSocketInfoDictionaryForProjectChanges({{"elapsed_time", Value(i)}}), path,
        {"v1.1.CGProjectMainUpdates"});
  }
  std::string received;
  std::vector<char> buffer(1 << 20);
  // The closing brace is part of the text searched for, so the number must end there.
  const std::string last = R"("elapsed_time":999})";
  for (;;) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    ASSERT_GT(got, 0) << "the client was closed or nothing came";
    received.append(buffer.data(), static_cast<std::size_t>(got));
    // The search comes before the trimming, which would otherwise cut off a match. The 64
    // characters kept are more than the 19 searched for, so a match split between two reads is
    // still found.
    if (received.find(last) != std::string::npos) break;
    // Keep only a tail: the bodies are large.
    if (received.size() > (1u << 20)) received.erase(0, received.size() - 64);
  }
  ::close(fd);
}

}  // namespace
}  // namespace standin
