// A page in a real browser, served from another origin than the node's web
// routes, lists the projects, edits a published text, plays the project and
// shows its WebSocket updates and its elapsed time as a timecode: the
// graphics page of tools/ in headless Chromium, driven by a harness page of
// the same origin, against the node
// program with --web-allow-origin and its engine (a node without one refuses
// to play). The routes answer the browser's preflight with the allowed origin only.
#include <gtest/gtest.h>

#include <regex>

#include "foundation/text/CVNJSONUtilities.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/nodes/NodeStandinProcess.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using platform::Value;
using testing_support::ChildProcess;

const std::string kBrowserPeers = VZ_STANDIN_PEERS;
constexpr const char* kChromium = "/usr/bin/chromium";
// Sized for a machine ten times slower than a developer's: the browser starts in seconds there.
constexpr auto kBrowserLimit = 120s;

// The first match of `pattern`'s group in what `process` printed, waiting for it.
std::string printedMatch(ChildProcess& process, const std::string& start, const std::regex& pattern) {
  if (!process.waitForOutput(start, false, 30s)) return {};
  std::smatch found;
  const std::string output = process.standardOutput();
  return std::regex_search(output, found, pattern) ? found[1].str() : std::string();
}

class BrowserPageTest : public ::testing::Test {
 protected:
  BrowserPageTest() { platform::RunLoop::main().attachCurrentThread(); }

  // "News" with the published text "Title", ten seconds long.
  std::filesystem::path writeProject() {
    auto project = graphics::projects::CVNCGProjectDocument::create();
    project->setUniqueID("NEWS-1");
    project->setDuration(10);
    auto title = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGTextItem>({{100, 100}, {800, 90}});
    title->setDisplayName("Title");
    title->setUniqueID("TITLE-1");
    title->setText("Hello");
    title->setIsPublished(true);
    title->setStayForever(true);
    project->addItem(title);
    const std::filesystem::path package = folder_ / "News.cg3";
    EXPECT_TRUE(project->saveToURL(package, graphics::projects::kXMLCGProjectType,
                                   graphics::projects::DocumentBase::SaveOperation::Save)
                    .ok());
    project.reset();
    platform::RunLoop::main().drainReadyTasks();
    return package;
  }

  // Status line and headers of a request with `origin`, as curl prints them.
  std::string headers(const std::string& method, const std::string& path, const std::string& origin) {
    std::string error;
    auto curl = ChildProcess::start({"/usr/bin/curl", "-s", "-i", "-o", "/dev/stdout", "-X", method, "-H",
                                     "Origin: " + origin, "-H", "Access-Control-Request-Method: PUT", "-H",
                                     "Access-Control-Request-Headers: content-type", "http://" + web_ + path},
                                    {}, &error);
    EXPECT_TRUE(curl) << error;
    if (!curl || !curl->waitForOutputsClosed(30s)) return {};
    return curl->standardOutput();
  }

  graphics::items::testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
  std::string web_;
};

TEST_F(BrowserPageTest, APageFromAnAllowedOriginListsEditsAndPlaysAProjectAndShowsItsUpdates) {
  const std::filesystem::path package = writeProject();
  std::string error;
  auto pages = ChildProcess::start(
      {"/usr/bin/python3", kBrowserPeers + "/graphics_page_server.py", VZ_GRAPHICS_PAGE}, {}, &error);
  ASSERT_TRUE(pages) << error;
  const std::string pagePort = printedMatch(*pages, "serving ", std::regex("serving ([0-9]+)"));
  ASSERT_FALSE(pagePort.empty()) << pages->standardError();
  const std::string origin = "http://127.0.0.1:" + pagePort;

  const auto binary = testing_support::NodeStandinProcess::findBinary();
  ASSERT_TRUE(binary) << "node-standin not built";
  testing_support::TemporaryDirectory media;
  auto node = ChildProcess::start({binary->string(), "--listen", "127.0.0.1:0", "--media", media.path().string(),
                                   "--web", "127.0.0.1:0", "--web-allow-origin", origin,
                                   "--graphics-project", package.string()},
                                  {}, &error);
  ASSERT_TRUE(node) << error;
  web_ = printedMatch(*node, "web on ", std::regex("web on (127\\.0\\.0\\.1:[0-9]+)"));
  ASSERT_FALSE(web_.empty()) << node->standardError();

  // The preflight names the allowed origin, never "*", and nothing for another origin.
  const std::string allowed = headers("OPTIONS", "/v1.1/projects/NEWS-1/items/TITLE-1", origin);
  EXPECT_NE(allowed.find("HTTP/1.1 200"), std::string::npos) << allowed;
  EXPECT_NE(allowed.find("Access-Control-Allow-Origin: " + origin + "\r\n"), std::string::npos) << allowed;
  EXPECT_NE(allowed.find("Access-Control-Allow-Headers: content-type"), std::string::npos) << allowed;
  const std::string other = headers("OPTIONS", "/v1.1/projects", "http://elsewhere.example");
  EXPECT_EQ(other.find("Access-Control-Allow-Origin"), std::string::npos) << other;

  testing_support::TemporaryDirectory profile;
  auto browser = ChildProcess::start(
      {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + profile.path().string(),
       origin + "/harness.html?project=News&text=Storm%20warning&node=" + "http://" + web_},
      {}, &error);
  ASSERT_TRUE(browser) << error << " (scripts/setup.sh installs chromium)";
  ASSERT_TRUE(pages->waitForOutput("report ", false, kBrowserLimit))
      << "no report from the page\nnode:\n" << node->standardError() << "\nbrowser:\n" << browser->standardError();
  const std::string line = printedMatch(*pages, "report ", std::regex("report (.*)"));
  const Value report = foundation::CVNJSONUtilities::containerWithJSONData(line);
  EXPECT_TRUE(report["error"].isNone()) << line;
  EXPECT_EQ(report["projects"], Value(platform::Array{Value("News")})) << line;
  bool playing = false;
  for (const Value& update : *report["updates"].array()) {
    playing = playing || update.stringOr("").find("Playing") != std::string::npos;
  }
  EXPECT_TRUE(playing) << line;
  // Stopped or playing, the Elapsed column is a timecode, as the application shows times.
  EXPECT_EQ(report["elapsedStopped"], Value("00:00:00:00")) << line;
  ASSERT_TRUE(report["elapsedPlaying"].array()) << line;
  for (const Value& elapsed : *report["elapsedPlaying"].array()) {
    EXPECT_TRUE(std::regex_match(elapsed.stringOr(""), std::regex("00:00:[0-9]{2}:[0-2][0-9]"))) << line;
  }

  // The text the page set is the item's.
  std::string curlError;
  auto item = ChildProcess::start({"/usr/bin/curl", "-s", "http://" + web_ + "/v1.1/projects/NEWS-1/items/TITLE-1"},
                                  {}, &curlError);
  ASSERT_TRUE(item && item->waitForOutputsClosed(30s)) << curlError;
  EXPECT_EQ(foundation::CVNJSONUtilities::containerWithJSONData(item->standardOutput())["text"], Value("Storm warning"))
      << item->standardOutput();
}

}  // namespace
}  // namespace standin
