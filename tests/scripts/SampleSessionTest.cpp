// The sample session as the operator starts it: started twice, the sample
// playlist is made the first time only, so what the operator saved stays; the
// nodes the operator saved reach the application with the sample node; its
// options record the output and serve the graphics page; a node that stops at
// start is said to have stopped, with its reason; what the operator saved is
// all that stays saved.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/playlist/PlaylistDocumentFormat.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SampleSessionTest : public ::testing::Test {
 protected:
  // Runs the session until the application starts; the test then quits it.
  std::unique_ptr<testing_support::ChildProcess> startSession(const std::vector<std::string>& options = {}) {
    auto session = launch(std::filesystem::path(VZ_SOURCE_DIR) / "scripts/sample-session.sh", options);
    if (session) {
      EXPECT_TRUE(session->waitForOutput("Starting the operator application", false, 90s))
          << session->standardOutput() << session->standardError();
    }
    return session;
  }
  // Starts `script` (a source tree's scripts/sample-session.sh) on this build.
  std::unique_ptr<testing_support::ChildProcess> launch(const std::filesystem::path& script,
                                                        const std::vector<std::string>& options = {},
                                                        const std::filesystem::path& build = VZ_BUILD_DIR) {
    std::string error;
    std::vector<std::string> argv{"/bin/bash", script.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(build.string());
    auto session = testing_support::ChildProcess::start(
        argv,
        {{"HOME", home_.path().string()},
         {"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         {"XDG_STATE_HOME", (home_ / "state").string()},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""},
         {"QT_QPA_PLATFORM", "offscreen"}},
        &error);
    EXPECT_TRUE(session) << error;
    return session;
  }
  void quit(testing_support::ChildProcess& session) {
    EXPECT_TRUE(session.signalAndWaitForExit(SIGTERM, 20s)) << session.standardError();
  }
  std::filesystem::path playlist() const { return home_ / "data/VantelioZira/Sample Playlist.vzplaylist"; }

  testing_support::TemporaryDirectory home_;
};

TEST_F(SampleSessionTest, ASecondStartKeepsTheSamplePlaylistTheOperatorSaved) {
  auto first = startSession();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::filesystem::exists(playlist()));
  quit(*first);

  // The operator's edit, saved over the sample playlist.
  nodes::VideoPlaylistDocument document;
  ASSERT_TRUE(document.readFromURL(playlist(), nodes::kVideoPlaylistDocumentType).ok());
  ASSERT_EQ(document.clipCount(), 3u);
  // The second clip comes in with a cross fade; the first two show the sample graphics, the third takes them off.
  const auto attribute = [&](std::int64_t row, const std::string& name) {
    const auto attributes = document.clipAtIndex(row)->attributes().value_or(platform::Dictionary{});
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second.stringOr("");
  };
  EXPECT_EQ(attribute(1, "Transition"), "Cross Fade");
  EXPECT_EQ(attribute(0, "Sample Graphics: Runs During Clip"), "Yes");
  EXPECT_EQ(attribute(1, "Sample Graphics: Title"), "Test Card");
  EXPECT_EQ(attribute(2, "Sample Graphics: Runs During Clip"), "No");
  document.removeClipAtIndex(0);
  document.setLoop(!document.loop());
  using Save = nodes::VideoPlaylistDocument::SaveOperation;
  ASSERT_TRUE(document.writeToURL(playlist(), nodes::kVideoPlaylistDocumentType, Save::Save).ok());
  const std::string saved = contentsOf(playlist());

  auto second = startSession();
  ASSERT_TRUE(second);
  EXPECT_EQ(contentsOf(playlist()), saved);
  quit(*second);
  EXPECT_EQ(contentsOf(playlist()), saved);
}

// At every start the terminal says what is so: no debugging text, no
// reconnection on the first connection, nothing read as a fault; the
// debugging lines are in the technical log.
TEST_F(SampleSessionTest, TheTerminalSaysWhatIsSoAndTheTechnicalLogKeepsTheDetail) {
  auto session = startSession();
  ASSERT_TRUE(session);
  // The node's clips listed: "MediaFolder <path> <ID> initialized".
  EXPECT_TRUE(session->waitForOutput(" initialized", true, 60s)) << session->standardError();
  quit(*session);
  const std::string err = session->standardError();
  EXPECT_NE(err.find("Starting connection with host 127.0.0.1:"), std::string::npos) << err;
  for (const char* text :
       {"ClipInfoToRequest", "Database Operation Committed", "Trying to reconnect", "not authorized"}) {
    EXPECT_EQ(err.find(text), std::string::npos) << text << " on the terminal:\n" << err;
  }
  std::string technicalLog;
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(home_ / "state/VantelioZira/Logs", error)) {
    technicalLog += contentsOf(file.path());
  }
  EXPECT_NE(technicalLog.find("ClipInfoToRequest : 3"), std::string::npos) << technicalLog;
  EXPECT_NE(technicalLog.find("Database Operation Committed"), std::string::npos) << technicalLog;
}

// The arguments of the session's child that runs `program`, NUL-separated;
// empty when there is none.
std::string childCommandLine(pid_t parent, std::string_view program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    // "pid (name) state ppid": the session's programs have no blanks in their names.
    std::istringstream stat(contentsOf(entry.path() / "stat"));
    std::string pid, name, state;
    pid_t parentOfEntry = 0;
    if (!(stat >> pid >> name >> state >> parentOfEntry) || parentOfEntry != parent) continue;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe.filename() == program) return contentsOf(entry.path() / "cmdline");
  }
  return {};
}

TEST_F(SampleSessionTest, HandsTheApplicationTheSavedNodesWithTheSampleNodeAtItsPort) {
  // A node the operator added by address, and the sample node's entry of an earlier start.
  std::filesystem::create_directories(home_ / "config");
  std::ofstream(home_ / "config/com.dirarovazovo.RuzizevuZazo.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>discoveredNodes</key><array>
<dict><key>nodeUniqueID</key><string>AAAA-1</string><key>nodeName</key><string>Studio &lt;A&gt; &amp; B</string>
<key>ipAdress</key><string>127.0.0.1</string><key>portNumber</key><string>1</string></dict>
<dict><key>nodeUniqueID</key><string>53414D50-4C45-4E4F-4445-000000000001</string>
<key>nodeName</key><string>Sample Node</string><key>portNumber</key><string>2</string></dict>
</array></dict></plist>)";
  auto session = startSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->waitForOutput("Vantelio Vovi started", true, 60s)) << session->standardError();
  const std::string out = session->standardOutput();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(out, port, std::regex(R"(on 127\.0\.0\.1:([0-9]+) )"))) << out;

  const std::string commandLine = childCommandLine(session->pid(), "VantelioZira");
  const std::string option("-discoveredNodes\0", 17);
  const std::size_t start = commandLine.find(option);
  ASSERT_NE(start, std::string::npos) << commandLine;
  const std::size_t from = start + option.size();
  const std::string argument = commandLine.substr(from, commandLine.find('\0', from) - from);
  const auto nodes = platform::readPropertyList("<plist version=\"1.0\">" + argument + "</plist>");
  ASSERT_TRUE(nodes.ok() && nodes->array()) << argument;
  ASSERT_EQ(nodes->array()->size(), 2u) << argument;
  const auto field = [&](std::size_t index, const std::string& key) {
    const platform::Dictionary* node = (*nodes->array())[index].dictionary();
    if (!node) return std::string("(not a dictionary)");
    const auto value = node->find(key);
    return value == node->end() ? std::string() : value->second.stringOr("");
  };
  EXPECT_EQ(field(0, "nodeName"), "Studio <A> & B");
  EXPECT_EQ(field(0, "portNumber"), "1");
  EXPECT_EQ(field(1, "nodeUniqueID"), "53414D50-4C45-4E4F-4445-000000000001");
  EXPECT_EQ(field(1, "nodeName"), "Sample Node");
  EXPECT_EQ(field(1, "ipAdress"), "127.0.0.1");
  EXPECT_EQ(field(1, "portNumber"), port[1].str());
  quit(*session);
}

// The session hands the application its node for that run only: once the
// application has answered it and quit, the saved nodes are the ones the
// operator added, an earlier start's entry of the sample node gone with it.
TEST_F(SampleSessionTest, APlainStartAfterTheSessionListsOnlyTheNodesTheOperatorAdded) {
  std::filesystem::create_directories(home_ / "config");
  const std::filesystem::path preferences = home_ / "config/com.dirarovazovo.RuzizevuZazo.plist";
  std::ofstream(preferences) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>autoCue</key><true/><key>discoveredNodes</key><array>
<dict><key>nodeUniqueID</key><string>AAAA-1</string><key>nodeName</key><string>Studio A</string>
<key>ipAdress</key><string>127.0.0.1</string><key>portNumber</key><string>1</string>
<key>discoveredByNetServices</key><false/></dict>
<dict><key>nodeUniqueID</key><string>53414D50-4C45-4E4F-4445-000000000001</string>
<key>nodeName</key><string>Sample Node</string><key>ipAdress</key><string>127.0.0.1</string>
<key>portNumber</key><string>2</string><key>discoveredByNetServices</key><false/></dict>
</array></dict></plist>)";
  auto session = startSession();
  ASSERT_TRUE(session);
  // Its media folder is known once the node has answered: its entry was saved then, in the run's list.
  ASSERT_TRUE(session->waitForOutput(" initialized", true, 60s)) << session->standardError();
  quit(*session);

  const auto saved = platform::readPropertyListFile(preferences);
  ASSERT_TRUE(saved.ok()) << saved.error().describe();
  std::vector<std::string> nodes;
  const platform::Value& list = (*saved)["discoveredNodes"];
  for (const platform::Value& node : list.array() ? *list.array() : platform::Array{}) {
    nodes.push_back(node["nodeName"].stringOr("?") + " " + node["portNumber"].stringOr("?"));
  }
  EXPECT_EQ(nodes, std::vector<std::string>{"Studio A 1"});
  EXPECT_EQ((*saved)["autoCue"], platform::Value(true));
}

// A browser's request: the answer's status, then its Access-Control-Allow-Origin
// header, then its body.
std::string browserGet(const std::string& url, const std::string& origin) {
  const char* script = R"(
import sys, urllib.request
request = urllib.request.Request(sys.argv[1], headers={"Origin": sys.argv[2]})
with urllib.request.urlopen(request, timeout=10) as answer:
    print(answer.status)
    print(answer.headers.get("Access-Control-Allow-Origin"))
    print(answer.read().decode(errors="replace"))
)";
  std::string error;
  auto get = testing_support::ChildProcess::start({"/usr/bin/env", "python3", "-c", script, url, origin}, {}, &error);
  if (!get) return error;
  get->waitForOutputsClosed(30s);
  return get->standardOutput() + get->standardError();
}

TEST_F(SampleSessionTest, RecordsTheOutputAndServesTheGraphicsPageWhoseOriginTheNodeLetsIn) {
  const std::filesystem::path recording = home_ / "output.mkv";
  auto session = startSession({"--record", recording.string(), "--web"});
  ASSERT_TRUE(session);
  const std::string out = session->standardOutput();
  std::smatch page;
  const std::regex pageLine(R"(Graphics control page: (http://127\.0\.0\.1:[0-9]+)/\?node=(http://127\.0\.0\.1:[0-9]+))");
  ASSERT_TRUE(std::regex_search(out, page, pageLine)) << out;
  const std::string origin = page[1];
  const std::string node = page[2];
  EXPECT_NE(out.find("recorded into " + recording.string()), std::string::npos) << out;

  const std::string pageAnswer = browserGet(origin + "/", origin);
  EXPECT_TRUE(pageAnswer.starts_with("200\n")) << pageAnswer;
  EXPECT_NE(pageAnswer.find("<html"), std::string::npos) << pageAnswer;
  const std::string projects = browserGet(node + "/v1.1/projects", origin);
  EXPECT_TRUE(projects.starts_with("200\n" + origin + "\n")) << projects;
  EXPECT_NE(projects.find("Sample Graphics"), std::string::npos) << projects;
  const std::string stranger = browserGet(node + "/v1.1/projects", "http://127.0.0.1:1");
  EXPECT_TRUE(stranger.starts_with("200\nNone\n")) << stranger;

  quit(*session);
  std::error_code error;
  EXPECT_GT(std::filesystem::file_size(recording, error), 0u) << error.message();
}

// A sample package whose XML is broken stops the node at once: the session's
// first words are that the node stopped, then its reason, not that it was slow.
// The node runs through a wrapper that logs one more line after it, as the
// node's other threads may (a slow session bus answering its notifications).
TEST_F(SampleSessionTest, SaysTheNodeStoppedAndWhyWhenTheGraphicsPackageDoesNotOpen) {
  namespace fs = std::filesystem;
  const fs::path tree = home_ / "source";
  fs::create_directories(tree / "scripts");
  fs::copy_file(fs::path(VZ_SOURCE_DIR) / "scripts/sample-session.sh", tree / "scripts/sample-session.sh");
  fs::copy(fs::path(VZ_SOURCE_DIR) / "scripts/sample-graphics", tree / "scripts/sample-graphics",
           fs::copy_options::recursive);
  const fs::path project = tree / "scripts/sample-graphics/Sample Graphics.cg3/project.xml";
  std::string xml = contentsOf(project);
  const std::size_t tag = xml.find("</textField>");
  ASSERT_NE(tag, std::string::npos);
  xml.replace(tag, std::string_view("</textField>").size(), "</textFeld>");
  std::ofstream(project, std::ios::binary | std::ios::trunc) << xml;

  const fs::path build = home_ / "build";
  const fs::path wrapper = build / "node-standin/node-standin";
  fs::create_directories(wrapper.parent_path());
  std::ofstream(wrapper) << "#!/bin/sh\nstatus=0\n'" << VZ_BUILD_DIR << "/node-standin/node-standin' \"$@\" || status=$?\n"
                         << "echo 'Desktop notifications are not available' >&2\nexit $status\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  auto session = launch(tree / "scripts/sample-session.sh", {}, build);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->waitForOutputsClosed(90s)) << session->standardError();
  const std::string err = session->standardError();
  const std::size_t secondLineEnd = err.find('\n', err.find('\n') + 1);
  EXPECT_TRUE(err.starts_with("The stand-in node stopped (exit status 1) before it said where it listens:\n")) << err;
  EXPECT_NE(err.substr(0, secondLineEnd).find("Failed to read xml"), std::string::npos) << err;
  EXPECT_EQ(err.find("within"), std::string::npos) << err;
  EXPECT_EQ(session->standardOutput().find("Starting the operator application"), std::string::npos);
}

}  // namespace
