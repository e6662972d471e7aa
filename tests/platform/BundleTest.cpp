/*
 * Checks how a Bundle reads the Info.plist of a folder, looks up files and translated texts there,
 * and finds the folder that goes with an executable. The tests write small property lists and
 * files under a temporary folder, build a Bundle on it and compare its answers. Missing or wrongly
 * typed data is expected to come back as an empty value, as the key that was asked for, or as no
 * path. The diagnostic handler and the replaced main bundle belong to the whole process, so the
 * fixture clears both when a test ends.
 */
#include "platform/application/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/Diagnostics.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The two version keys hold different values, 2.1 and 2104, so that reading one for the other
// would show. Channels is an integer, for the lookup whose result is not text.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>ch.example.player</string>
	<key>CFBundleName</key>
	<string>Player</string>
	<key>CFBundleShortVersionString</key>
	<string>2.1</string>
	<key>CFBundleVersion</key>
	<string>2104</string>
	<key>Channels</key>
	<integer>4</integer>
</dict>
</plist>
)";

void writeText(const fs::path& path, std::string_view text) {
  // An ofstream does not create missing folders, so they must exist before the file is opened. The
  // unnamed stream closes at the end of its statement, before a test goes on to read the file.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class BundleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The handler set by the malformed-file test refers to a local vector of that test, which is
    // gone by now, so it must not stay installed.
    setDiagnosticHandler(nullptr);
    Bundle::setMainForTesting(nullptr);
  }

  testing_support::TemporaryDirectory root_;
};

TEST_F(BundleTest, ReadsInfoDictionaryAndFindsResources) {
  const fs::path folder = root_ / "Player.resources";
  writeText(folder / "Info.plist", kInfoPlist);
  writeText(folder / "logo.png", "png");
  writeText(folder / "fonts" / "Title.ttf", "ttf");
  // This file really exists, so the lookups that try to leave the folder cannot come back empty
  // just because nothing is there.
  writeText(root_ / "outside.txt", "not part of the bundle");

  const Bundle bundle(folder);
  EXPECT_EQ(bundle.resourcesPath(), folder);
  EXPECT_EQ(bundle.bundleIdentifier(), "ch.example.player");
  EXPECT_EQ(bundle.name(), "Player");
  EXPECT_EQ(bundle.version(), "2104");
  EXPECT_EQ(bundle.shortVersionString(), "2.1");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Channels"), Value(4));
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("Missing").isNone());
  EXPECT_EQ(bundle.infoDictionary().size(), 5u);

  const std::string absoluteName = (root_ / "outside").string();
  // The last four lookups would reach outside.txt if name and extension were simply joined to the
  // folder. In "outside./../../outside.txt" the first ".." cancels "outside." and the second
  // leaves the bundle. An absolute name would replace the folder altogether in a path join. The
  // array keeps a bare pointer into absoluteName, so that string must outlive it.
  struct Case {
    const char* name;
    const char* extension;
    std::optional<fs::path> expected;
  } cases[] = {
      {"logo", "png", folder / "logo.png"},
      {"logo", ".png", folder / "logo.png"},
      {"logo.png", "", folder / "logo.png"},
      {"fonts/Title", "ttf", folder / "fonts" / "Title.ttf"},
      {"logo", "jpg", std::nullopt},
      {"", "png", std::nullopt},
      {"../outside", "txt", std::nullopt},
      {"fonts/../../outside", "txt", std::nullopt},
      {"outside", "./../../outside.txt", std::nullopt},
      {absoluteName.c_str(), "txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.extension);
    EXPECT_EQ(bundle.pathForResource(c.name, c.extension), c.expected);
  }
}

TEST_F(BundleTest, LooksUpTextsInTheDefaultStringTableWithTheKeyAsFallback) {
  const fs::path folder = root_ / "Player.resources";
  writeText(folder / "Localizable.strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Disk full</key><string>Disque plein</string><key>Count</key><integer>3</integer></dict></plist>
)");
  const Bundle bundle(folder);
  EXPECT_EQ(bundle.localizedStringForKey("Disk full"), "Disque plein");
  EXPECT_EQ(bundle.localizedStringForKey("Not translated"), "Not translated");
  EXPECT_EQ(bundle.localizedStringForKey("Count"), "Count") << "a value that is not text";
  EXPECT_EQ(Bundle(root_ / "none").localizedStringForKey("Disk full"), "Disk full") << "no table";
}

TEST_F(BundleTest, MissingFolderOrKeysGiveEmptyValues) {
  writeText(root_ / "partial" / "Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>Partial</string>"
            "<key>CFBundleVersion</key><integer>7</integer></dict></plist>");
  const Bundle partial(root_ / "partial");
  EXPECT_EQ(partial.name(), "Partial");
  EXPECT_EQ(partial.version(), "") << "a version that is not a string reads as missing";
  EXPECT_EQ(partial.bundleIdentifier(), "");

  const Bundle missing(root_ / "no such folder");
  EXPECT_EQ(missing.resourcesPath(), root_ / "no such folder");
  EXPECT_TRUE(missing.infoDictionary().empty());
  EXPECT_EQ(missing.name(), "");
  EXPECT_EQ(missing.pathForResource("Info", "plist"), std::nullopt);
}

// The first text breaks off in the middle of the XML; the second is well formed but has an array
// at its root instead of a dictionary.
TEST_F(BundleTest, MalformedInfoIsReportedAndReadsAsEmpty) {
  std::vector<std::string> warnings;
  setDiagnosticHandler([&](DiagnosticLevel, const std::string& message) { warnings.push_back(message); });
  for (const char* contents : {"<plist><dict><key>CFBundleName</key>", "<plist version=\"1.0\"><array/></plist>"}) {
    SCOPED_TRACE(contents);
    // Both rounds share the vector, so it is emptied to make the count of one apply to a single
    // bundle.
    warnings.clear();
    writeText(root_ / "broken" / "Info.plist", contents);
    const Bundle bundle(root_ / "broken");
    EXPECT_TRUE(bundle.infoDictionary().empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find((root_ / "broken").string()), std::string::npos) << warnings[0];
  }
}

TEST_F(BundleTest, FindsTheResourcesOfAnExecutable) {
  const fs::path buildTree = root_ / "build" / "bin" / "player";
  const fs::path installed = root_ / "usr" / "bin" / "player";
  const fs::path bare = root_ / "bare" / "player";
  writeText(buildTree, "");
  writeText(buildTree.parent_path() / "player.resources" / "Info.plist", kInfoPlist);
  writeText(installed, "");
  writeText(root_ / "usr" / "share" / "player" / "Info.plist", kInfoPlist);
  // This rival folder has an empty dictionary, so choosing it over player.resources would also
  // show as a missing version.
  writeText(root_ / "build" / "share" / "player" / "Info.plist", "<plist><dict/></plist>");
  writeText(bare, "");
  writeText(bare.parent_path() / "Info.plist", kInfoPlist);  // not a bundle: belongs to nothing

  const Bundle fromBuildTree = Bundle::forExecutable(buildTree);
  EXPECT_EQ(fromBuildTree.resourcesPath(), root_ / "build" / "bin" / "player.resources") << "build tree comes first";
  EXPECT_EQ(fromBuildTree.version(), "2104");

  const Bundle fromInstall = Bundle::forExecutable(installed);
  EXPECT_EQ(fromInstall.resourcesPath(), root_ / "usr" / "share" / "player");
  EXPECT_EQ(fromInstall.bundleIdentifier(), "ch.example.player");

  // With neither candidate folder present, the executable's own folder becomes the resources path,
  // but the Info.plist lying in it is not read.
  const Bundle fromBare = Bundle::forExecutable(bare);
  EXPECT_EQ(fromBare.resourcesPath(), root_ / "bare");
  EXPECT_TRUE(fromBare.infoDictionary().empty());
}

TEST_F(BundleTest, MainBundleIsTheRunningProgramsUnlessReplaced) {
  // On Linux this link names the running program, so the expected folder is worked out from
  // wherever the test binary was built.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  const std::shared_ptr<const Bundle> real = Bundle::main();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->resourcesPath(), Bundle::forExecutable(executable).resourcesPath());
  EXPECT_EQ(Bundle::main(), real) << "created once and shared";

  writeText(root_ / "Info.plist", kInfoPlist);
  auto replacement = std::make_shared<const Bundle>(root_.path());
  Bundle::setMainForTesting(replacement);
  EXPECT_EQ(Bundle::main(), replacement);
  EXPECT_EQ(Bundle::main()->name(), "Player");
  // Taking the replacement away must bring back the same shared object as before, not a newly
  // built one.
  Bundle::setMainForTesting(nullptr);
  EXPECT_EQ(Bundle::main(), real);
}

}  // namespace
}  // namespace platform
