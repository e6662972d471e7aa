// The project package: "project.xml" written byte for byte and read back,
// the schemas, the item factory, read errors, Save and Save As with the
// "Assets" folder, asset names, revert and the watch on the package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "graphics/projects/document/ProjectSchemaValidation.h"
#include "platform/files/Files.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using testing::ProjectTest;
using testing::TestImageItem;
using testing::TestLiveItem;

// Compared byte for byte with the written text, so spacing, attribute order and the final line
// break all count. The ampersand of the title is escaped, the pause at 12.3456 seconds is rounded
// to three decimals (12.346), and empty lists still get their elements. There is no displayWidth,
// because it equals the width. The text starts right after the opening parenthesis: a line break
// there would fail the comparison.
constexpr const char* kProjectFixture = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<CGProject title="News &amp; Weather" collectAssets="false" width="1920" height="1080" framesPerSeconds="29.97" interlaced="true" uniqueID="PROJ-1" xsdVersion="2.5" cgVersion="">
    <pauseFrames>
        <PauseFrame displayName="Break" timeInSeconds="12.346" />
    </pauseFrames>
    <items />
    <smiles />
    <thumbnail />
</CGProject>
)";

// A package holding `xml` as "project.xml" (or under `member`).
fs::path writePackage(const fs::path& package, const std::string& xml, const std::string& member = "project.xml") {
  fs::create_directories(package);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the path is returned. Binary mode keeps the bytes as given.
  std::ofstream(package / member, std::ios::binary) << xml;
  return package;
}

// The given attributes follow the fixed ones in the same start tag, so they must not repeat one of
// those: a doubled attribute is malformed XML. Without an xsdVersion among them the file counts as
// an old one.
std::string projectXML(const std::string& attributes, const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject width=\"1920\" height=\"1080\" "
         "framesPerSeconds=\"25.00\" interlaced=\"true\" uniqueID=\"P\" " +
         attributes + ">" + children + "</CGProject>\n";
}

// The ID serves as display name too, and both go in unescaped, so pass plain text only. The
// element name is what the item factory goes by.
std::string itemElement(const char* name, const char* uniqueID) {
  return std::string("<") + name + "><uniqueID>" + uniqueID + "</uniqueID><displayName>" + uniqueID +
         "</displayName></" + name + ">";
}

// Keeps the order of the items, so comparing the result checks their order as well as which ones
// are there.
std::vector<std::string> uniqueIDsOf(const ItemList& items) {
  std::vector<std::string> ids;
  for (const ItemRef& item : items) ids.push_back(item->uniqueID());
  return ids;
}

class ProjectPackageTest : public ProjectTest {
 protected:
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. On failure the
  // test goes on with an empty string.
  std::string written(const CVNCGProjectDocument& document) {
    auto data = document.dataOfType(kXMLCGProjectType);
    EXPECT_TRUE(data.ok());
    return data.ok() ? *data : std::string();
  }

  // Returns the document even when reading failed, with the failure already recorded, so callers
  // need no null check. The error is only looked at when the expectation fails.
  std::shared_ptr<CVNCGProjectDocument> opened(const fs::path& package) {
    auto document = CVNCGProjectDocument::create();
    platform::Status status = document->readFromURL(package, kXMLCGProjectType);
    EXPECT_TRUE(status.ok()) << status.error().describe();
    return document;
  }
};

TEST_F(ProjectPackageTest, AWrittenProjectMatchesTheFixtureReadsBackTheSameAndPassesItsSchema) {
  document_->setTitle("News & Weather");
  document_->setUniqueID("PROJ-1");
  document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 1920, 1080, 29.97, true));
  document_->addPauseFrame(CVNPauseFrame("Break", 12.3456));
  // This has to come before items are added, since the fixture holds an empty items element.
  EXPECT_EQ(written(*document_), kProjectFixture);

  document_->addItem(image("Logo"));
  auto live = items::CVNCGItem::createWithFrame<TestLiveItem>({{0, 0}, {1920, 1080}});
  document_->addItem(live);
  document_->setClosedCaptionItem(live);
  const fs::path package = folder_ / "News.cg3";
  ASSERT_TRUE(document_->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
  // Taken after the save, so the reopened document is compared with the state the save left,
  // captions item included.
  const std::string first = written(*document_);
  auto reopened = opened(package);
  EXPECT_EQ(written(*reopened), first);
  EXPECT_EQ(reopened->displayName(), "News") << "the package's extension is not part of the name";
  EXPECT_EQ(uniqueIDsOf(reopened->items()), uniqueIDsOf(document_->items()));

  // The quotes let the paths hold spaces. The validator's own messages are dropped, so the command
  // is printed on failure for running by hand. A missing xmllint gives a non-zero status too and
  // fails the test.
  const std::string command = "xmllint --noout --schema '" + (testing::schemaFolder() / "CGProject_2_5.xsd").string() +
                              "' '" + (package / "project.xml").string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(ProjectPackageTest, TheFormatIsWrittenAsStoredAndReadBackEqual) {
  struct Case {
    int width, displayWidth, height;
    double rate;
    bool interlaced;
    const char* rateText;
    bool writesDisplayWidth;
  };
  // Rates are written with two decimals, so 25 becomes "25.00". Only the last case stores 1440
  // columns shown as 1920, and only there is displayWidth written; in the others both widths are
  // equal and the attribute must be absent.
  const Case cases[] = {
      {1920, 1920, 1080, 29.97, true, "framesPerSeconds=\"29.97\"", false},
      {1920, 1920, 1080, 25, true, "framesPerSeconds=\"25.00\"", false},
      {1280, 1280, 720, 59.94, false, "framesPerSeconds=\"59.94\"", false},
      {1440, 1920, 1080, 50, false, "framesPerSeconds=\"50.00\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateText);
    auto document = CVNCGProjectDocument::create();
    auto mode = pluginframework::CVNDisplayMode::displayModeWithWidth(c.width, c.displayWidth, c.height, c.rate,
                                                                     c.interlaced);
    document->setDisplayMode(mode);
    const std::string xml = written(*document);
    EXPECT_NE(xml.find(c.rateText), std::string::npos) << xml;
    EXPECT_EQ(xml.find("displayWidth=") != std::string::npos, c.writesDisplayWidth) << xml;
    EXPECT_NE(xml.find(c.interlaced ? "interlaced=\"true\"" : "interlaced=\"false\""), std::string::npos);

    // The text before the rate, framesPerSeconds=" with its quote, is 18 characters long, so
    // substr(18, 5) cuts out "29.97" and the package is named "29.97.cg3". The four rates differ,
    // so no case writes over another's package.
    auto back = opened(writePackage(folder_ / (std::string(c.rateText).substr(18, 5) + ".cg3"), xml));
    EXPECT_TRUE(back->displayMode()->isEqualTo(*mode)) << back->displayMode()->name();
  }
}

TEST_F(ProjectPackageTest, TheSchemaFollowsTheFileVersionAndAFailureIsOnlyLogged) {
  // An empty version, as in a file without xsdVersion, selects the 1.5 schema.
  EXPECT_EQ(projectSchemaResourceName(""), "CGProject_1_5");
  EXPECT_EQ(projectSchemaResourceName("2.5"), "CGProject_2_5");

  // Smiles came after 1.5: a file without xsdVersion that holds them fails
  // the 1.5 schema, and its items are read all the same.
  const std::string old = projectXML("", "<items>" + itemElement("image", "A") + "</items><smiles/>");
  auto document = opened(writePackage(folder_ / "old.cg3", old));
  EXPECT_EQ(document->items().size(), 1u);
  EXPECT_EQ(log_.linesWith("may not be rendered as expected, (Some properties are unknow by this version)"), 1u);
  EXPECT_EQ(log_.linesWith("xsdError: "), 1u);

  // The same file declaring 2.5 is valid.
  opened(writePackage(folder_ / "new.cg3", projectXML("xsdVersion=\"2.5\"", "<items/><smiles/>")));
  // The log gathers lines over both opens, so a count still at one means the second file added no
  // schema error.
  EXPECT_EQ(log_.linesWith("xsdError: "), 1u);
}

// A timer item, as the timer class will register it.
class TestTimerItem : public items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // The same word as in the registration and in the element expected in the saved text.
  std::string CGItemTypeKey() const override { return "timer"; }
};

TEST_F(ProjectPackageTest, TheFactoryTakesItsNamesSkipsOthersAndReadsZiraAsALiveItem) {
  // Must come before the package is opened, or the timer element would be one more unknown name.
  items::CVNCGItemFactory::registerItemClass<TestTimerItem>("timer");
  const std::string xml = projectXML(
      "xsdVersion=\"2.5\"", "<items>" + itemElement("image", "A") + itemElement("futureThing", "X") +
                                itemElement("item", "B") + itemElement("zira", "L") + itemElement("timer", "T") +
                                "</items>");
  // Stored under the other member name, "xml", so this open also covers a package without
  // project.xml.
  auto document = opened(writePackage(folder_ / "p.cg3", xml, "xml"));
  const ItemList items = document->items();
  // "futureThing" and "item" are dropped without failing the read, and the others keep their
  // order.
  EXPECT_EQ(uniqueIDsOf(items), (std::vector<std::string>{"A", "L", "T"}));
  // An ASSERT, because the next lines index into the list and must not run on a shorter one.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NE(dynamic_cast<TestLiveItem*>(items[1].get()), nullptr);
  // No closedCaptionItemUniqueID: the live item gives the captions.
  EXPECT_EQ(document->closedCaptionItem(), items[1]);
  // It is written back as "live".
  EXPECT_NE(written(*document).find("<live>"), std::string::npos);
  EXPECT_EQ(written(*document).find("<zira>"), std::string::npos);
  // Timer items are no longer lost on the way through a save.
  EXPECT_NE(written(*document).find("<timer>"), std::string::npos);
}

// The failure reason is the fixed message; the description says why.
TEST_F(ProjectPackageTest, ReadErrorsCarryTheirMessagesAndSayWhy) {
  struct Case {
    const char* name;
    // Builds the package at the path it is given and returns the path to open. It runs only when
    // its case is reached.
    std::function<fs::path(const fs::path&)> make;
    const char* type;
    const char* reason;
    const char* why;  // in the description after the reason
  };
  const Case cases[] = {
      {"wrong type", [](const fs::path& p) { return writePackage(p, projectXML("", "")); }, "cg3",
       "Can't open project (wrong data type)", ""},
      {"malformed", [](const fs::path& p) { return writePackage(p, "<CGProject><items>"); }, kXMLCGProjectType,
       "Failed to read xml", ": line 1: "},
      {"broken tag",
       [](const fs::path& p) { return writePackage(p, "<?xml version=\"1.0\"?>\n<CGProject>\n<items><bad</items>\n"); },
       kXMLCGProjectType, "Failed to read xml", ": line 3: "},
      {"unreadable item",
       [](const fs::path& p) { return writePackage(p, projectXML("", "<items>" + itemElement("movie", "M") + "</items>")); },
       kXMLCGProjectType, "This version of Vantelio CG can't open this project. Please update to a newer version", ": "},
      {"plain file",
       [](const fs::path& p) {
         std::ofstream(p) << projectXML("", "");
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": the package is not a folder"},
      {"package linked to itself",
       [](const fs::path& p) {
         // Creating a link does not check its target, so it can name itself. Following it then
         // ends in the system's "too many levels" error.
         fs::create_symlink(p, p);
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": Too many levels of symbolic links"},
      {"linked member",
       [](const fs::path& p) {
         // The linked file is a valid project in a folder beside the package, so only the link
         // itself can be the reason for the refusal.
         const fs::path real = writePackage(p.string() + "-real", projectXML("", ""));
         fs::create_directories(p);
         fs::create_symlink(real / "project.xml", p / "project.xml");
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": project.xml is not a plain file of the package"},
      {"member linked to itself",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(p / "project.xml", p / "project.xml");
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": project.xml is not a plain file of the package"},
      {"member linked to an endless device",
       [](const fs::path& p) {
         fs::create_directories(p);
         // Reading this device never reaches an end, so the member has to be refused by its kind
         // before its contents are read.
         fs::create_symlink("/dev/zero", p / "project.xml");
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": project.xml is not a plain file of the package"},
      {"no members",
       [](const fs::path& p) {
         fs::create_directories(p / "Assets");
         return p;
       },
       kXMLCGProjectType, "Failed to read project", ": the package holds neither project.xml nor xml"},
      {"too many pause frames",
       [](const fs::path& p) {
         std::string pauses;
         // Counts from 0 through 10000, which makes 10001 pause frames, one over the limit.
         for (int i = 0; i <= 10000; ++i) pauses += "<PauseFrame timeInSeconds=\"1\"/>";
         return writePackage(p, projectXML("", "<pauseFrames>" + pauses + "</pauseFrames>"));
       },
       kXMLCGProjectType, "Failed to read project", ": it holds more than 10000 items or pause frames"},
      {"over 64 MiB",
       [](const fs::path& p) {
         writePackage(p, "");
         // The file must exist before it can be resized, hence the empty one written first. The
         // size is one byte past the limit: 67108864 + 1.
         fs::resize_file(p / "project.xml", 64u * 1024u * 1024u + 1);
         return p;
       },
       kXMLCGProjectType, "Failed to read xml", ": project.xml is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = CVNCGProjectDocument::create();
    // The case name is the folder name too, so names must stay unique in the table.
    platform::Status status = document->readFromURL(c.make(folder_ / c.name), c.type);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, "CG Project Error Domain");
    EXPECT_EQ(status.error().code, 0);
    const std::string& description = status.error().localizedDescription;
    // Only the beginning is compared, as the parser's or reader's own details may follow.
    EXPECT_TRUE(description.starts_with(std::string(c.reason) + c.why)) << description;
    // With no "why", a prefix check would let extra text pass, so the description must equal the
    // reason exactly.
    if (!*c.why) {
      EXPECT_EQ(description, c.reason);
    }
    EXPECT_EQ(status.error().userInfo.at("NSLocalizedFailureReason"), platform::Value(c.reason));
  }
}

TEST_F(ProjectPackageTest, AnItemErrorAfterTwoGoodItemsKeepsThem) {
  // The unreadable movie is third of four. Reading stops there, so A and B stay in the document
  // and C, though good, is not reached.
  const std::string xml = projectXML("", "<items>" + itemElement("image", "A") + itemElement("image", "B") +
                                             itemElement("movie", "M") + itemElement("image", "C") + "</items>");
  auto document = CVNCGProjectDocument::create();
  platform::Status status = document->readFromURL(writePackage(folder_ / "p.cg3", xml), kXMLCGProjectType);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().localizedDescription.starts_with(
      "This version of Vantelio CG can't open this project. Please update to a newer version: "))
      << status.error().localizedDescription;
  EXPECT_EQ(uniqueIDsOf(document->items()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(log_.linesWith("GRV: Error: the movie cannot be read"), 1u);
}

TEST_F(ProjectPackageTest, SaveKeepsTheIdentityAndTheAssetsAndSaveAsMakesANewProject) {
  auto picture = image("Picture");
  // The item names its asset before any such file exists; the first save has to succeed all the
  // same.
  picture->assetWrapperID_ = "pic.png";
  document_->addItem(picture);
  const fs::path first = folder_ / "First.cg3";
  ASSERT_TRUE(document_->saveToURL(first, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
  fs::create_directories(first / "Assets");
  // Put into the package from outside, between two saves in place. The next save has to carry it
  // over, though the document did not write it.
  std::ofstream(first / "Assets" / "pic.png") << "png";
  const std::string identity = document_->uniqueID();

  ASSERT_TRUE(document_->saveToURL(first, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
  EXPECT_EQ(document_->uniqueID(), identity);
  EXPECT_TRUE(fs::exists(first / "Assets" / "pic.png"));
  // A save points the item at the asset inside the package just saved to: here the first one,
  // after the Save As below the second.
  EXPECT_EQ(picture->fileURL_, first / "Assets" / "pic.png");
  EXPECT_FALSE(document_->isDocumentEdited());

  const fs::path second = folder_ / "Second.cg3";
  ASSERT_TRUE(document_->saveToURL(second, kXMLCGProjectType, DocumentBase::SaveOperation::SaveAs).ok());
  EXPECT_NE(document_->uniqueID(), identity);
  EXPECT_EQ(platform::readFile(second / "Assets" / "pic.png").value(), "png");
  EXPECT_EQ(picture->fileURL_, second / "Assets" / "pic.png");
  // Read back from disk, this shows that the new identity was written and not only set in memory.
  EXPECT_EQ(opened(second)->uniqueID(), document_->uniqueID());
  // Nothing of the temporary folders is left beside the packages.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);
}

TEST_F(ProjectPackageTest, OnlyAPlainFileInsideAssetsGivesAnAssetURL) {
  const fs::path package = writePackage(folder_ / "p.cg3", projectXML("", ""));
  fs::create_directories(package / "Assets" / "sub");
  std::ofstream(package / "Assets" / "pic.png") << "png";
  std::ofstream(folder_ / "outside.png") << "png";
  fs::create_symlink(folder_ / "outside.png", package / "Assets" / "link.png");
  auto document = opened(package);
  // "sub/../pic.png" does lead to the good file and is still refused, as names with parent steps
  // are not accepted. "link.png" leads to an existing file, but one outside the package.
  const std::pair<const char*, bool> cases[] = {
      {"pic.png", true}, {"", false},         {"missing.png", false}, {"../p.cg3/Assets/pic.png", false},
      {"..", false},     {"sub", false},      {"link.png", false},    {"sub/../pic.png", false},
  };
  for (const auto& [name, found] : cases) {
    SCOPED_TRACE(name);
    auto item = image("I");
    item->assetWrapperID_ = name;
    EXPECT_EQ(document->assetURLForItem(*item).has_value(), found);
  }
}

TEST_F(ProjectPackageTest, UnusableFormatsAndThumbnailsAreIgnored) {
  // Two unusable values in one file: a width of 70000 and a thumbnail that is not base64. Neither
  // may keep the project from opening.
  const std::string xml = "<?xml version=\"1.0\"?><CGProject width=\"70000\" height=\"1080\" "
                          "framesPerSeconds=\"25\" xsdVersion=\"2.5\"><thumbnail>not base64 !!</thumbnail></CGProject>";
  auto document = opened(writePackage(folder_ / "p.cg3", xml));
  EXPECT_TRUE(document->displayMode()->isEqualTo(*pluginframework::CVNDisplayMode::defaultDisplayMode()));
  EXPECT_EQ(log_.linesWith("is not usable; the default is used"), 1u);
  EXPECT_TRUE(document->previewData().empty());
  // Without a preview the size is still 16 by 9, not zero.
  EXPECT_EQ(document->previewImageSize(), (std::pair<std::size_t, std::size_t>{16, 9}));
}

TEST_F(ProjectPackageTest, RevertReadsThePackageAgain) {
  const fs::path package = writePackage(folder_ / "p.cg3", projectXML("", "<items>" + itemElement("image", "A") + "</items>"));
  auto document = opened(package);
  // Both additions live only in memory; the package on disk has item A and no pause frames, which
  // is what the revert must bring back.
  document->addItem(image("Added"));
  document->addPauseFrame(CVNPauseFrame("P", 1));
  ASSERT_TRUE(document->revertDocumentToSaved().ok());
  EXPECT_EQ(uniqueIDsOf(document->items()), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(document->pauseFrames().empty());
  EXPECT_EQ(log_.linesWith("GRV: Project 'p' reverted"), 1u);
}

class ChangeDelegate : public CVNCGProjectDelegate {
 public:
  void CGProjectDocumentContentDidChanged(CVNCGProjectDocument&) override { ++changes; }
  int changes = 0;
};

TEST_F(ProjectPackageTest, AChangeOnDiskReachesTheDelegateOnTheMainQueue) {
  const fs::path package = writePackage(folder_ / "p.cg3", projectXML("", ""));
  auto document = opened(package);
  ChangeDelegate delegate;
  document->setDelegate(&delegate);
  // Our own save is not news.
  ASSERT_TRUE(document->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
  // Called by hand, as no watch runs yet. Draining the main queue then delivers anything posted,
  // so a count of zero means no news and not news still waiting.
  document->presentedItemDidChange();
  drainMainQueue();
  EXPECT_EQ(delegate.changes, 0);

  // Started only after the save, so the file events of that save cannot be taken for the change
  // under test.
  document->startWatchingPackage();
  {
    // The inner block closes the stream, so the write is on its way to disk before the time is set
    // below; a later flush would overwrite that time. The added line break after the root element
    // keeps the XML well formed.
    std::ofstream(package / "project.xml", std::ios::app) << "\n";
  }
  // Moves the time five seconds on, so it differs from the saved one even where file times are
  // coarse.
  fs::last_write_time(package / "project.xml", fs::last_write_time(package / "project.xml") + std::chrono::seconds(5));
  EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return delegate.changes > 0; }, "the change"));
  document->stopWatchingPackage();
  // The delegate is a local declared after the document and is destroyed before it, so the
  // document must let go of the pointer first.
  document->setDelegate(nullptr);
}

}  // namespace
}  // namespace graphics::projects
