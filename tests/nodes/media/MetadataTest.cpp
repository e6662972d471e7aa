// Clip metadata: rows from a node's metadata, display names from the shipped
// resource tables, archives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "nodes/media/Metadata.h"
#include "nodes/media/MetadataFilter.h"
#include "nodes/media/MetadataResources.h"
#include "nodes/media/NodeModelErrors.h"
#include "platform/application/Bundle.h"
#include "platform/plist/KeyedArchive.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using ::testing::IsEmpty;
using ::testing::Not;

// The resources as they ship, in the source tree (__FILE__ may be relative to
// the build folder when the compiler cache rewrites paths).
std::filesystem::path shippedResources() {
  return std::filesystem::path(VZ_SOURCE_DIR) / "nodes" / "media" / "resources";
}

// Makes the shipped resources (or another folder) the main bundle for one test.
class ScopedMainBundle {
 public:
  // Sets the process-wide main bundle, which the lookups without a table argument read. Scopes
  // should follow one another and not nest, because the destructor sets null and does not bring
  // back an earlier bundle.
  explicit ScopedMainBundle(const std::filesystem::path& folder) {
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(folder));
  }
  // Runs on early returns as well, so a failed ASSERT does not leave this folder as the main
  // bundle for the next test.
  ~ScopedMainBundle() { platform::Bundle::setMainForTesting(nullptr); }
};

// Builds a row with the four keys that Metadata reads and writes. The values are plain text, so
// tests for mistyped rows have to build their own dictionary.
Dictionary metadataRow(const char* type, const char* clipID, const char* key, const char* value) {
  return Dictionary{{"Type", type}, {"ClipInfoUniqueID", clipID}, {"Key", key}, {"Value", value}};
}

TEST(MetadataFilter, NodeMetadataBecomesOneRowPerKey) {
  const Dictionary nodeMetadata{
      {"Title", "News"},
      {"Rating", 3},
      {"Gain", 0.5},
      {"Live", true},
      {"Created", platform::Date(std::chrono::seconds(0))},
      {"Tags", Array{"a"}},
  };
  // Rows come out sorted by key, whatever the order above. Numbers are written with six decimals,
  // so 3 becomes "3.000000", and a boolean counts as a number, so true becomes "1.000000". Dates
  // and arrays get "Unknow" as both type and value; that spelling is part of the expected data.
  EXPECT_EQ(MetadataFilter::metadataDictArrayWithNodeMetadataDictionary(nodeMetadata, "CLIP-1"),
            (std::vector<Dictionary>{
                metadataRow("Unknow", "CLIP-1", "Created", "Unknow"),
                metadataRow("NSNumber", "CLIP-1", "Gain", "0.500000"),
                metadataRow("NSNumber", "CLIP-1", "Live", "1.000000"),
                metadataRow("NSNumber", "CLIP-1", "Rating", "3.000000"),
                metadataRow("Unknow", "CLIP-1", "Tags", "Unknow"),
                metadataRow("NSString", "CLIP-1", "Title", "News"),
            }));
  EXPECT_THAT(MetadataFilter::metadataDictArrayWithNodeMetadataDictionary({}, "CLIP-1"), IsEmpty());
}

TEST(MetadataFilter, DisplayNamesReplaceMappedKeys) {
  const MetadataNameTable names{{"title", "Title"}, {"artist", "Artist"}, {"author", "Artist"}};
  // "reel" has no entry in the table, so it keeps its own key and its value is not lost.
  EXPECT_EQ(MetadataFilter::metaDataDictionaryWithDatabaseMetadataDictionary(
                Dictionary{{"title", "News"}, {"reel", "R1"}}, names),
            (Dictionary{{"Title", "News"}, {"reel", "R1"}}));
  // Two keys with one display name leave one entry: the later key's.
  EXPECT_EQ(MetadataFilter::metaDataDictionaryWithDatabaseMetadataDictionary(
                Dictionary{{"artist", "A"}, {"author", "B"}}, names),
            (Dictionary{{"Artist", "B"}}));
}

TEST(MetadataFilter, WithoutADisplayNameTableEveryKeyStays) {
  testing_support::TemporaryDirectory empty;
  // This overload takes no table and looks in the main bundle, which is an empty folder here. The
  // folder is declared before the bundle, so the bundle is reset before the folder is removed.
  ScopedMainBundle bundle(empty.path());
  const Dictionary metadata{{"title", "News"}};
  EXPECT_EQ(MetadataFilter::metaDataDictionaryWithDatabaseMetadataDictionary(metadata), metadata);
}

TEST(Metadata, NewMetadataAndRowsWithBadValues) {
  Metadata empty;
  EXPECT_EQ(empty.row(), metadataRow("", "", "", ""));
  EXPECT_EQ(empty.storedLabel(), "");

  Metadata metadata = Metadata::fromRow(metadataRow("NSString", "CLIP-1", "title", "News"));
  EXPECT_EQ(metadata.row(), metadataRow("NSString", "CLIP-1", "title", "News"));

  // fromRow has no way to report an error: mistyped values and the missing clip ID turn into empty
  // strings, and the good key is kept.
  Metadata bad = Metadata::fromRow(Dictionary{{"Type", 3}, {"Key", "title"}, {"Value", Array{}}});
  EXPECT_EQ(bad.row(), metadataRow("", "", "title", ""));
}

TEST(Metadata, LabelComesFromTheDisplayNameTable) {
  const MetadataNameTable names{{"title", "Title"}};
  Metadata metadata;
  metadata.setKey("title");
  // Asking for the label also stores the answer, which storedLabel() returns afterwards without a
  // table.
  EXPECT_EQ(metadata.label(names), "Title");
  EXPECT_EQ(metadata.storedLabel(), "Title");
  metadata.setKey("unmapped");
  // An unmapped key gives none, while an empty key gives an empty string, so callers can tell a
  // missing name from missing metadata.
  EXPECT_EQ(metadata.label(names), std::nullopt);
  metadata.setKey("");
  EXPECT_EQ(metadata.label(names), "");
}

TEST(Metadata, LabelReadsTheMainBundleAndIsNoneWithoutIt) {
  Metadata metadata;
  metadata.setKey("title");
  {
    // The inner block ends this bundle's scope before the second one is set up. Without it, both
    // objects would be alive at once.
    ScopedMainBundle bundle(shippedResources());
    EXPECT_EQ(metadata.label(), "Title");
  }
  testing_support::TemporaryDirectory empty;
  ScopedMainBundle bundle(empty.path());
  // The "Title" found earlier is not reused: the lookup runs again and finds no table.
  EXPECT_EQ(metadata.label(), std::nullopt);
}

TEST(MetadataResources, ShippedTablesLoadAndAgree) {
  auto names = loadMetadataResource(kMetadataToDisplayNameResource, shippedResources());
  auto defaults = loadMetadataResource(kMetadataToDisplayNameDefaultResource, shippedResources());
  auto show = loadMetadataResource(kMetadataToShowResource, shippedResources());
  ASSERT_TRUE(names.ok()) << names.error().describe();
  ASSERT_TRUE(defaults.ok()) << defaults.error().describe();
  ASSERT_TRUE(show.ok()) << show.error().describe();

  const MetadataNameTable nameTable = metadataNameTable(*names);
  EXPECT_THAT(nameTable, Not(IsEmpty()));
  // Entries that are not text are dropped when the typed table is built, so equal sizes prove that
  // nothing was dropped.
  EXPECT_EQ(nameTable.size(), names->size());  // every entry is text
  EXPECT_EQ(metadataNameTable(*defaults), nameTable);
  const MetadataShowTable showTable = metadataShowTable(*show);
  EXPECT_EQ(showTable.size(), show->size());  // every entry is a boolean
  // The check goes one way: a key in the show table needs a display name, but a named key may be
  // absent from the show table.
  for (const auto& [key, shown] : showTable) EXPECT_TRUE(nameTable.contains(key)) << key;
}

TEST(MetadataResources, MissingAndMalformedResourcesAreErrors) {
  testing_support::TemporaryDirectory folder;
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before a resource is loaded from it.
  auto write = [&](const char* name, const char* text) { std::ofstream(folder / name) << text; };
  write("MetadataToDisplayName.plist", "<plist version=\"1.0\"><array/></plist>");
  write("MetadataToShow.plist", "<plist><dict><key>a</key>");
  write("MetadataToDisplayNameDefault.plist",
        "<plist version=\"1.0\"><dict><key>a</key><string>A</string><key>b</key><integer>2</integer></dict></plist>");

  // A code of nullopt means that loading is expected to succeed. An array at the top level and
  // text that breaks off are both malformed, and a name without a file is missing. The third file
  // loads although one of its entries is an integer, since entry types are checked later.
  struct Case {
    const char* name;
    std::optional<NodeModelErrorCode> code;
  };
  const Case cases[] = {
      {kMetadataToDisplayNameResource, NodeModelErrorCode::ResourceMalformed},
      {kMetadataToShowResource, NodeModelErrorCode::ResourceMalformed},
      {"NoSuchTable", NodeModelErrorCode::ResourceMissing},
      {kMetadataToDisplayNameDefaultResource, std::nullopt},
  };
  for (const Case& c : cases) {
    auto loaded = loadMetadataResource(c.name, folder.path());
    EXPECT_EQ(loaded.ok(), !c.code) << c.name;
    if (c.code && !loaded.ok()) {
      EXPECT_TRUE(loaded.error().is(kNodeModelErrorDomain, *c.code)) << c.name;
    }
  }
  // The mistyped entry is dropped from the typed table.
  auto defaults = loadMetadataResource(kMetadataToDisplayNameDefaultResource, folder.path());
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(metadataNameTable(*defaults), (MetadataNameTable{{"a", "A"}}));
  // Here the name table has an array at its top level. This function answers with an empty table
  // where loadMetadataResource would return an error.
  EXPECT_THAT(metadataDisplayNames(platform::Bundle(folder.path())), IsEmpty());
}

class MetadataArchive : public ::testing::Test {
 protected:
  void SetUp() override { Metadata::registerArchiveClass(registry_); }
  platform::KeyedArchiveRegistry registry_;
};

TEST_F(MetadataArchive, RoundTripsTheFourFieldsWithoutTheLabel) {
  Metadata metadata = Metadata::fromRow(metadataRow("NSNumber", "CLIP-1", "rating", "3.000000"));
  metadata.setLabel("Rating");
  platform::Result<std::string> bytes = platform::archivedData(metadata);
  ASSERT_TRUE(bytes.ok()) << bytes.error().describe();
  auto restored = platform::unarchiveAs<Metadata>(*bytes, registry_);
  ASSERT_TRUE(restored.ok()) << restored.error().describe();
  // The labels differ at this point, "Rating" against an empty string, so this check also requires
  // that comparing two Metadata objects leaves the label out.
  EXPECT_EQ(**restored, metadata);
  EXPECT_EQ((*restored)->storedLabel(), "");
}

TEST_F(MetadataArchive, MissingKeysReadEmptyAndMistypedKeysRefuse) {
  platform::Result<Value> archive = platform::archive(Metadata::fromRow(metadataRow("NSString", "C", "k", "v")));
  ASSERT_TRUE(archive.ok());
  // This reference points into the archive itself, so the later change to "Key" alters the
  // original. The copy without "Value" has to be made before that change, or it would be refused
  // as well.
  Dictionary& top = *(*archive->dictionary())["$top"].dictionary();

  Value withoutValue = *archive;
  (*withoutValue.dictionary())["$top"].dictionary()->erase("Value");
  auto restored = platform::unarchiveAs<Metadata>(withoutValue, registry_);
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ((*restored)->row(), metadataRow("NSString", "C", "k", ""));

  // A missing key was accepted above and read as empty, but a number where text belongs refuses
  // the whole archive. fromRow would have turned the same value into an empty string.
  top["Key"] = 12;
  auto refused = platform::unarchiveAs<Metadata>(*archive, registry_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().domain, platform::kKeyedArchiveErrorDomain);
}

}  // namespace
}  // namespace nodes
