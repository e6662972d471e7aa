// The node-standin program as a process: the shut-down signals reach the
// main run loop and the technical log file gets its last line, an output
// that cannot be made stops the node before it listens, one that fails while
// it runs is said in its status and exit, and an earlier recording at the
// output's path is kept; a SIGTERM ends it at once while its workers decode.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/NodeLineClient.h"
#include "tests/nodes/NodeStandinProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

class NodeProgramTest : public ::testing::Test {
 protected:
  std::unique_ptr<testing_support::ChildProcess> start(
      std::vector<std::string> extra, const testing_support::ChildProcess::Environment& environment = {}) {
    const auto binary = testing_support::NodeStandinProcess::findBinary();
    if (!binary) return nullptr;
    std::vector<std::string> argv{binary->string(), "--listen", "127.0.0.1:0", "--media", media_.path().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string error;
    auto process = testing_support::ChildProcess::start(argv, environment, &error);
    EXPECT_NE(process, nullptr) << error;
    return process;
  }

  // The exit code; -1 when it did not exit on its own.
  static int exitCode(testing_support::ChildProcess& process) {
    const std::optional<int> status = process.exitStatus();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // The port in the node's first line.
  static std::uint16_t portOf(testing_support::ChildProcess& node) {
    if (!node.waitForOutput("\n", false, 10s)) return 0;
    const std::string line = node.standardOutput().substr(0, node.standardOutput().find('\n'));
    return static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }

  testing_support::TemporaryDirectory media_;
};

// The processor time (in clock ticks) each of the node's workers has used so far.
std::map<pid_t, long> workerTicks(pid_t pid) {
  std::map<pid_t, long> ticks;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.find("standin.work") == std::string::npos) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stol(field);
      if (i == 15) system = std::stol(field);
    }
    ticks[static_cast<pid_t>(std::stol(task.path().filename().string()))] = user + system;
  }
  return ticks;
}

// The lines of the technical log files in `folder` (one a day), oldest first.
std::vector<std::string> technicalLogLines(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// Each signal stops the node cleanly, and the technical log file gets every
// line to the last: it is written on a queue that the end of the process
// would otherwise cut short.
TEST_F(NodeProgramTest, StopsCleanlyOnEachShutdownSignal) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    testing_support::TemporaryDirectory logs;
    auto node = start({"-technicalLogFolderPath", logs.path().string()});
    if (!node) GTEST_SKIP() << "node-standin not built";
    ASSERT_TRUE(node->waitForOutput("listening on 127.0.0.1:", false, 60s)) << node->standardError();
    ASSERT_TRUE(node->signalAndWaitForExit(signal, 60s)) << name << "\n" << node->standardError();
    EXPECT_EQ(exitCode(*node), 0) << name;
    EXPECT_NE(node->standardError().find(std::string("stopping on ") + name), std::string::npos)
        << node->standardError();
    const std::vector<std::string> lines = technicalLogLines(logs.path());
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_TRUE(lines.back().ends_with("\t\tstopped, exit status 0\r")) << name << ": " << lines.back();
    const std::string stopping = std::string("\t\tstopping on ") + name + "\r";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&stopping](const std::string& line) { return line.ends_with(stopping); }))
        << name;
  }
}

// Without an mDNS daemon (its message bus not there) a node asked to announce itself says so in one line, in
// the operator's words, and the DNS-SD library's own warning does not reach its log.
TEST_F(NodeProgramTest, WithoutAnMDNSDaemonOneLineSaysTheNodeIsNotAnnounced) {
  const std::string noBus = "unix:path=" + (media_.path() / "no-bus").string();
  auto node = start({"--no-engine", "--bonjour"}, {{"DBUS_SYSTEM_BUS_ADDRESS", noBus}});
  if (!node) GTEST_SKIP() << "node-standin not built";
  ASSERT_TRUE(node->waitForOutput("not announced", true, 60s)) << node->standardError();
  ASSERT_TRUE(node->signalAndWaitForExit(SIGTERM, 60s)) << node->standardError();
  const std::string log = node->standardError();
  EXPECT_NE(log.find("node-standin: the node is not announced on the network: no mDNS daemon answers on this machine "
                     "(DNS-SD error -65537); clients reach it by its address\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("announced"), log.rfind("announced")) << log;
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
}

TEST_F(NodeProgramTest, OutputThatCannotBeMadeStopsTheNodeBeforeItListens) {
  auto node = start({"--output", (media_.path() / "missing-folder" / "out.mkv").string()});
  if (!node) GTEST_SKIP() << "node-standin not built";
  // Both pipes close when it ends; a node that listens would keep them open.
  EXPECT_FALSE(node->waitForOutput("listening on", false, 20s));
  ASSERT_TRUE(node->signalAndWaitForExit(0, 10s));
  EXPECT_EQ(exitCode(*node), 1);
  EXPECT_FALSE(node->standardError().empty());
}

// A recording that stops (here the disk is full from the first write) is a
// failed run: the status says so while the node plays on, and the exit status
// when it ends.
TEST_F(NodeProgramTest, ARecordingThatStoppedIsInTheStatusAndTheExitStatus) {
  auto node = start({"--display-mode", "PAL", "--output", "/dev/full"});
  if (!node) GTEST_SKIP() << "node-standin not built";
  ASSERT_TRUE(node->waitForOutput("listening on 127.0.0.1:", false, 60s)) << node->standardError();
  ASSERT_TRUE(node->waitForOutput("\n", false, 10s));
  const std::string line = node->standardOutput().substr(0, node->standardOutput().find('\n'));
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  ASSERT_TRUE(node->waitForOutput("the recording stopped", true, 60s)) << node->standardError();
  testing_support::NodeLineClient client(port);
  const std::optional<platform::Value> status = client.query("pbstatus");
  ASSERT_TRUE(status);
  EXPECT_NE((*status)["outputFailure"].stringOr("").find("No space left on device"), std::string::npos)
      << status->describe();
  ASSERT_TRUE(node->signalAndWaitForExit(SIGTERM, 60s)) << node->standardError();
  EXPECT_EQ(exitCode(*node), 2);
  EXPECT_NE(node->standardError().find("the output failed: the recording stopped"), std::string::npos)
      << node->standardError();
}

// Starting onto the recording a killed run left (readable up to where it
// stopped) keeps it beside the new one under a name of its own, and says so.
TEST_F(NodeProgramTest, KeepsTheRecordingAKilledRunLeft) {
  testing_support::TemporaryDirectory recordings;
  const std::filesystem::path recording = recordings / "take.mkv";
  const std::vector<std::string> arguments{"--display-mode", "PAL", "--output", recording.string()};
  auto killed = start(arguments);
  if (!killed) GTEST_SKIP() << "node-standin not built";
  ASSERT_TRUE(killed->waitForOutput("listening on 127.0.0.1:", false, 60s)) << killed->standardError();
  ASSERT_TRUE(killed->signalAndWaitForExit(SIGKILL, 60s));
  const platform::Result<std::string> left = platform::readFile(recording);
  ASSERT_TRUE(left.ok());

  auto node = start(arguments);
  const std::string said = "the earlier recording " + recording.string() + " is kept as ";
  // Logged after the line looked for, so that line is whole.
  ASSERT_TRUE(node->waitForOutput(") is up", true, 60s)) << node->standardError();
  const std::string log = node->standardError();
  const std::size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  const std::size_t from = at + said.size();
  const std::filesystem::path kept = log.substr(from, log.find('\n', from) - from);
  EXPECT_EQ(kept.parent_path(), recordings.path());
  EXPECT_EQ(kept.extension(), ".mkv");
  const platform::Result<std::string> keptContents = platform::readFile(kept);
  ASSERT_TRUE(keptContents.ok()) << keptContents.error().localizedDescription;
  EXPECT_EQ(*keptContents, *left);
  ASSERT_TRUE(node->signalAndWaitForExit(SIGTERM, 60s)) << node->standardError();
  EXPECT_EQ(exitCode(*node), 0) << node->standardError();
  // This run's own recording, a Matroska file, is where it was asked.
  const platform::Result<std::string> recorded = platform::readFile(recording);
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded->substr(0, 4), "\x1A\x45\xDF\xA3");
}

// A picture of a gigabyte takes its worker seconds: four of them hold every
// worker. A client that stays is served once the others leave, and SIGTERM
// ends the node at once, the decodes stopped.
TEST_F(NodeProgramTest, EndsOnSigtermAtOnceWhileItsWorkersDecodeAndServesAClientOnceTheOthersLeft) {
  if (!testing_support::makeQuadrantsPicture(media_ / "poster.png", 16000)) GTEST_SKIP() << "python3 is needed";
  ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y",
                                            media_ / "plain.jpg"));
  auto node = start({"--no-engine"});
  if (!node) GTEST_SKIP() << "node-standin not built";
  ASSERT_TRUE(node->waitForOutput("listening on 127.0.0.1:", false, 60s)) << node->standardError();
  const std::uint16_t port = portOf(*node);
  testing_support::NodeLineClient control(port);
  const std::optional<platform::Value> folders = control.query("fmmediafoldersuniqueids");
  ASSERT_TRUE(folders && folders->array() && !folders->array()->empty());
  const std::string folder = folders->array()->front().stringOr("");
  const std::optional<platform::Value> items = control.query("fmmediaitemsuniqueids " + folder);
  ASSERT_TRUE(items && items->array());
  std::map<std::string, std::string> itemNamed;  // file name to item ID
  for (const platform::Value& item : *items->array()) {
    const std::optional<platform::Value> info = control.query("fmmediaiteminfo " + folder + " " + item.stringOr(""));
    ASSERT_TRUE(info);
    itemNamed[std::filesystem::path((*info)["clipInfoAbsolutePathToMediaItem"].stringOr("")).filename()] =
        item.stringOr("");
  }
  ASSERT_EQ(itemNamed.size(), 2u);
  const std::string poster = "fmmediaitemthumbnail " + folder + " " + itemNamed["poster.png"] + " 0\n\r";

  // Four decodes under way: each worker has used processor time since they were asked for.
  std::vector<std::unique_ptr<testing_support::NodeLineClient>> browsers;
  auto startDecodes = [&] {
    const std::map<pid_t, long> before = workerTicks(node->pid());
    for (int i = 0; i < 4; ++i) {
      browsers.push_back(std::make_unique<testing_support::NodeLineClient>(port));
      browsers.back()->send(poster);
    }
    return testing_support::waitForCondition(
        [&] {
          const std::map<pid_t, long> now = workerTicks(node->pid());
          return now.size() == 4 && std::all_of(now.begin(), now.end(), [&](const auto& worker) {
                   const auto earlier = before.find(worker.first);
                   return worker.second - (earlier == before.end() ? 0 : earlier->second) >= 5;
                 });
        },
        "four decodes under way");
  };
  ASSERT_TRUE(startDecodes()) << node->standardError();
  testing_support::NodeLineClient staying(port);
  staying.setGuard(60s);
  staying.send("fmmediaitemthumbnail " + folder + " " + itemNamed["plain.jpg"] + " 0\n\r");
  browsers.clear();
  const platform::Result<platform::Value> plain = platform::readPropertyList(staying.readReply(true));
  ASSERT_TRUE(plain.ok() && plain->data()) << node->standardError();
  EXPECT_FALSE(plain->data()->empty());

  ASSERT_TRUE(startDecodes()) << node->standardError();
  const auto signalled = std::chrono::steady_clock::now();
  // A bound that only catches a hang; the node stops its work and exits within 2 s.
  ASSERT_TRUE(node->signalAndWaitForExit(SIGTERM, 30s)) << node->standardError();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  std::cout << "the node exited " << took.count() << " ms after SIGTERM, four decodes under way\n";
  RecordProperty("sigterm_exit_ms", static_cast<int>(took.count()));
  EXPECT_EQ(exitCode(*node), 0);
  EXPECT_NE(node->standardError().find("stopping on SIGTERM"), std::string::npos) << node->standardError();
}

}  // namespace
}  // namespace standin
