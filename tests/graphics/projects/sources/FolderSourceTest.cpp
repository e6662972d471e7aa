// The folder source on temporary folders: which files become entries and in
// which order, the next entry as files come and go, play-once, bounded and
// checked reading, the project file element and the REST bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "graphics/projects/sources/CVNCGFolderSource.h"
#include "graphics/projects/sources/FolderTextReading.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/projects/sources/SourceTitles.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using testing_support::runMainLoopUntil;

// Stands in for the project that owns the source. `newContent` only grows, so a test that waits
// for a later report must compare with a count taken before. `projectPath` stays empty until a
// test sets it, and the XML and REST tests set it before they create their source.
class CountingDelegate : public CVNCGFolderSourceDelegate {
 public:
  void folderSourceHasNewContentAvailable(CVNCGFolderSource&) override { ++newContent; }
  std::string cgProjectFilePath() const override { return projectPath; }
  std::atomic<int> newContent{0};
  std::string projectPath;
};

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is in the file when this returns.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FolderSourceTest : public ::testing::Test {
 protected:
  // Returns once the first inventory is in, so tests can read entries straight away. The wait is
  // for a count above zero that is not set back, so it holds for one start per test; a second one
  // on the same delegate would not wait.
  std::shared_ptr<CVNCGFolderSource> start(const fs::path& folder) {
    auto source = CVNCGFolderSource::initWithFolderPath(folder.string(), delegate);
    source->startSource();
    EXPECT_TRUE(runMainLoopUntil([&] { return delegate->newContent > 0; }, "the first inventory"));
    return source;
  }
  // Turns a missing entry into "(none)", so the end of the list can be compared like a title.
  std::string nextTitle(CVNCGFolderSource& source) {
    const auto entry = source.nextSourceItem(nullptr);
    return entry ? entry->title() : "(none)";
  }

  testing_support::TemporaryDirectory folder;
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
};

TEST_F(FolderSourceTest, TextFilesOnlyInNameOrder) {
  // Written out of order, and with numbers on purpose: a plain character comparison would put
  // "a10" before "a2", while the source has to give a, a2, a10, b.
  for (const char* name : {"b", "a", "a10", "a2"}) write(folder / (std::string(name) + ".txt"), name);
  // A folder with a text file's extension: the name alone must not make it an entry.
  fs::create_directory(folder / "folder.txt");
  write(folder / "picture.png", "not text");
  // Opening a pipe for reading blocks until something opens it for writing, so a source that tried
  // to read this one would hang.
  ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0644), 0);
  write(folder / "locked.txt", "secret");
  // Without read permission the file is left out of the list, and the last check below wants no
  // error for it either.
  fs::permissions(folder / "locked.txt", fs::perms::none);
  auto source = start(folder.path());
  std::vector<std::string> expected = {"a", "a2", "a10", "b"};
  // Permissions do not stop the superuser from reading.
  if (::geteuid() == 0) expected.push_back("locked");
  EXPECT_EQ(testing::titles(*source), expected);
  EXPECT_EQ(source->errorDescription(), std::nullopt);
}

TEST_F(FolderSourceTest, TheNextEntryFollowsTheLastShownNameEvenWhenItIsDeleted) {
  // The text differs from the name, so that string() and title() cannot be mistaken for each
  // other.
  for (const char* name : {"a", "a2", "a10", "b"}) write(folder / (std::string(name) + ".txt"), std::string("text ") + name);
  auto source = start(folder.path());
  const auto first = source->nextSourceItem(nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->string(), "text a");
  EXPECT_EQ(nextTitle(*source), "a2");
  // The entry shown last is the one deleted. The list becomes a, a10, b, and the next entry must
  // be a10, the first name after "a2". A position kept as an index would move from 1 to 2 and skip
  // to b.
  fs::remove(folder / "a2.txt");
  // Listing the titles does not move the position, so it can be polled here: the next pull still
  // gives a10.
  ASSERT_TRUE(runMainLoopUntil([&] { return testing::titles(*source).size() == 3; }, "the deleted entry gone"));
  EXPECT_EQ(nextTitle(*source), "a10");
  EXPECT_EQ(nextTitle(*source), "b");
  EXPECT_EQ(nextTitle(*source), "a");  // wraps around
  // The last pull gave "a", so without the reset "a2" would follow.
  source->reset();
  EXPECT_EQ(nextTitle(*source), "a");
}

TEST_F(FolderSourceTest, PlayOnceStopsAtTheEndUntilALaterNameAppears) {
  write(folder / "a.txt", "a");
  write(folder / "b.txt", "b");
  auto source = start(folder.path());
  source->setPlayContentOnlyOnce(true);
  EXPECT_EQ(nextTitle(*source), "a");
  EXPECT_EQ(nextTitle(*source), "b");
  EXPECT_EQ(nextTitle(*source), "(none)");
  // Taken before the new file is written, so that reports from the first inventory cannot satisfy
  // the waits below.
  const int before = delegate->newContent;
  write(folder / "c.txt", "c");
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate->newContent > before && testing::titles(*source).size() == 3; }));
  // Playing goes on after "b", the last name shown. Entries already played do not come back with
  // the new one.
  EXPECT_EQ(nextTitle(*source), "c");
  // A changed file already listed is not listed twice.
  write(folder / "a.txt", "a again");
  // c.txt has already raised the count past `before`, so the rewritten a.txt needs a report beyond
  // that one.
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate->newContent > before + 1; }));
  EXPECT_EQ(testing::titles(*source), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FolderSourceTest, TextThatIsNotUTF8KeepsThePreviousTextAndReportsTheError) {
  write(folder / "only.txt", "good");
  auto source = start(folder.path());
  ASSERT_EQ(source->nextSourceItem(nullptr)->string(), "good");
  // No wait follows this write: the bad bytes must be noticed while the next entry is being handed
  // out. With one file in the folder, that entry is the same one again.
  write(folder / "only.txt", "bad \xff\xfe");
  std::optional<platform::Error> error;
  // The entry and the error come back together. A filled error therefore does not mean that there
  // is nothing to show.
  const auto entry = source->nextSourceItem(&error);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->string(), "good");
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription.find("not UTF-8"), std::string::npos);
}

TEST_F(FolderSourceTest, ReadingTakesRegularFilesOnlyAndAtMostTheLimit) {
  // One ASCII byte, then two-byte characters: the limit falls inside one.
  std::string big = "x";
  while (big.size() < 1024 * 1024) big += "\xc3\xa9";
  // The loop ends at 1,048,577 bytes: one for the "x" and two for each character after it, an odd
  // total.
  write(folder / "big.txt", big);
  write(folder / "small.txt", "small");
  // The target is a regular file that reads well, so a refusal can only be due to the link itself.
  fs::create_symlink(folder / "small.txt", folder / "link.txt");
  ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0644), 0);
  // The first byte announces a two-byte character, but "(" cannot continue one, so this is broken
  // in the middle and not merely cut off at the end.
  write(folder / "broken.txt", "\xc3(");

  const auto read = [&](const char* name) { return readUTF8TextFile((folder / name).string(), CVNCGFolderSource::kMaxTextBytes); };
  const auto bigText = read("big.txt");
  ASSERT_TRUE(bigText.ok());
  // Whole characters end at odd lengths here (1, 3, 5 and so on). A cut at the even limit would
  // split one, so the reader gives up one more byte instead of returning half a character or
  // failing.
  EXPECT_EQ(bigText->size(), CVNCGFolderSource::kMaxTextBytes - 1);
  EXPECT_EQ(*read("small.txt"), "small");
  for (const char* refused : {"link.txt", "pipe.txt", "broken.txt", "missing.txt"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(read(refused).ok());
  }
}

TEST_F(FolderSourceTest, ProjectFileElementFallsBackToTheRelativePath) {
  testing_support::TemporaryDirectory base;
  const fs::path package = base / "show.cvngraphics";
  fs::create_directories(package / "ticker");
  delegate->projectPath = package.string();
  // The source is not started: writing the element needs just the folder path and the project path
  // from the delegate.
  auto source = CVNCGFolderSource::initWithFolderPath((package / "ticker").string(), delegate);
  pugi::xml_document document;
  const pugi::xml_node element = source->XMLElement(document.append_child("item"));
  EXPECT_STREQ(element.name(), "watchFolderTicker");
  EXPECT_EQ(element.child("watchFolderPath").text().get(), (package / "ticker").string());
  EXPECT_STREQ(element.child("watchFolderRelativePath").text().get(), "ticker");
  // While the folder is still at its absolute path, that path is the one returned.
  EXPECT_EQ(CVNCGFolderSource::folderPathFromXMLElement(element, package.string()), (package / "ticker").string());

  // The package moved: the absolute path is stale, the relative one holds.
  const fs::path moved = base / "moved.cvngraphics";
  // The element is not written again. Its absolute path now names nothing, so "ticker" has to be
  // joined to the package path passed in.
  fs::rename(package, moved);
  EXPECT_EQ(CVNCGFolderSource::folderPathFromXMLElement(element, moved.string()), (moved / "ticker").string());
}

TEST_F(FolderSourceTest, RESTPathsMustBeFoldersOfTheProjectOrTheMediaFolders) {
  testing_support::TemporaryDirectory package, media, elsewhere;
  fs::create_directory(package / "ticker");
  fs::create_directory(media / "news");
  write(package / "file.txt", "x");
  delegate->projectPath = package.path().string();
  // These defaults are shared by the whole process, so the list is emptied again after the loop.
  // The checks in between are EXPECTs, which let a failing case still reach that line.
  platform::UserDefaults::standard().registerDefaults(
      {{"graphicsMediaFolders", platform::Value(platform::Array{platform::Value(media.path().string())})}});
  auto source = CVNCGFolderSource::initWithFolderPath("", delegate);
  // The refusal names where the folder may be.
  const std::string refused = "Path not allowed for WatchFolder 'watchFolderPath' property: it must name a folder "
                              "inside the project's package '" + package.path().string() +
                              "' or a folder of \"graphicsMediaFolders\": '" + media.path().string() + "'";
  struct Case {
    platform::Value value;
    std::string error;
  } cases[] = {
      {platform::Value((package / "ticker").string()), ""},
      {platform::Value((media / "news").string()), ""},
      {platform::Value(elsewhere.path().string()), refused},
      {platform::Value((package / "ticker" / ".." / ".." ).string()), refused},
      {platform::Value((package / "file.txt").string()), refused},
      {platform::Value(42), "Wrong type for 'watchFolderPath' property. Expected type 'string'"},
  };
  // The path with two ".." begins with the package's path as text but leads to its parent, so it
  // must be resolved before it is compared. file.txt lies inside the package and is refused
  // because it is not a folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.describe());
    platform::Dictionary dictionary{{"watchFolderPath", c.value}, {"other", platform::Value(1)}};
    std::string error;
    source->removeAppliableValuesFromRESTDictionary(dictionary, error);
    EXPECT_EQ(error, c.error);
    // The key is taken out whether the value was accepted or refused, so the error text is the one
    // sign of a refusal.
    EXPECT_EQ(dictionary.count("watchFolderPath"), 0u);
  }
  platform::UserDefaults::standard().registerDefaults({{"graphicsMediaFolders", platform::Value(platform::Array{})}});

  write(package / "ticker" / "one.txt", "1");
  // Applying checks the path again by itself: a refused one handed straight to it leaves the
  // folder path empty.
  source->applyValuesFromRESTDictionary({{"watchFolderPath", platform::Value(elsewhere.path().string())}});
  EXPECT_EQ(source->watchFolderPath(), "");
  // The source was never started in this test, so the accepted path alone has to bring in the
  // folder's entries.
  source->applyValuesFromRESTDictionary({{"watchFolderPath", platform::Value((package / "ticker").string())}});
  ASSERT_TRUE(runMainLoopUntil([&] { return testing::titles(*source).size() == 1; }, "the new folder's entries"));
  const auto representation = source->dictionaryRepresentation();
  ASSERT_TRUE(representation);
  EXPECT_EQ(*representation->at("watchFolderPath").string(), (package / "ticker").string());
  ASSERT_EQ(representation->at("Content").array()->size(), 1u);
  EXPECT_EQ(*representation->at("Content").array()->front().dictionary()->at("Title").string(), "one");
}

}  // namespace
}  // namespace graphics::projects
