// The sample session started twice, as the operator starts it: the sample
// playlist is made the first time only, so what the operator saved stays.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "nodes/playlist/PlaylistDocumentFormat.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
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
  std::unique_ptr<testing_support::ChildProcess> startSession() {
    std::string error;
    auto session = testing_support::ChildProcess::start(
        {"/bin/bash", std::string(VZ_SOURCE_DIR) + "/scripts/sample-session.sh", VZ_BUILD_DIR},
        {{"HOME", home_.path().string()},
         {"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         {"XDG_STATE_HOME", (home_ / "state").string()},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""},
         {"QT_QPA_PLATFORM", "offscreen"}},
        &error);
    EXPECT_TRUE(session) << error;
    if (session) {
      EXPECT_TRUE(session->waitForOutput("Starting the operator application", false, 90s))
          << session->standardOutput() << session->standardError();
    }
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

}  // namespace
