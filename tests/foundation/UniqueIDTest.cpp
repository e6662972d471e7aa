// Unique IDs and the media-file identity hashes.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "foundation/digests/FileUniqueIDHash.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/digests/MediaIdentityHash.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/TemporaryDirectory.h"

namespace foundation {
namespace {

using namespace std::chrono;

// Five groups of four capitals or digits joined by hyphens, so a match is 5 * 4 + 4 = 24
// characters long. The tests use regex_match, which must consume the whole string, so extra text
// at either end fails.
const std::regex kIdentityHashForm("[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}");

// Adds the time of day to midnight of the given day on the system clock, whose calendar days are
// UTC. No local time zone enters, so the dates come out the same on every machine. Minutes and
// seconds default to zero.
platform::Date dateOf(year_month_day day, hours h, minutes m = {}, seconds s = {}) {
  return platform::Date(sys_days{day} + h + m + s);
}

// Everything but the file name is fixed here. The pinned hashes and the XML size of 413 bytes
// depend on these exact keys and values, so a change to any of them means new expected values in
// the tests that use them.
platform::Dictionary clipDictionary(const std::string& fileName) {
  platform::Dictionary dictionary;
  dictionary["filename"] = platform::Value(fileName);
  dictionary["fileSize"] = platform::Value(std::int64_t{1234567});
  dictionary["creationDate"] = platform::Value(dateOf(year{2024} / 3 / 1, hours{12}, minutes{34}, seconds{56}));
  dictionary["lastModificationDate"] = platform::Value(dateOf(year{2024} / 3 / 2, hours{1}));
  return dictionary;
}

// Checks the form of each ID and that none of 1000 calls in a row gives one already seen.
TEST(UniqueID, IsAnUpperCaseVersion4UuidAndNeverRepeats) {
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, A or B, which
  // are the values the RFC variant bits 10xx allow. The letters are listed in capitals only, so a
  // lower-case ID fails.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = GenerateUniqueID::generateUniqueID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // insert reports false in second when the ID is already in the set, which is how a repeat
    // shows up.
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

// The hashes below were computed outside this code base from the XML bytes
// shown (AES-128-CBC under MD5("7419") with a zero IV, SHA-1, mod 36), so they
// pin the whole computation that playout nodes repeat.
TEST(IdentityHash, MatchesIndependentlyComputedValues) {
  // The XML after its standard header and document type.
  const std::string expectedBody =
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>creationDate</key>\n\t<date>2024-03-01T12:34:56Z</date>\n"
      "\t<key>fileSize</key>\n\t<integer>1234567</integer>\n"
      "\t<key>filename</key>\n\t<string>clip.mov</string>\n"
      "\t<key>lastModificationDate</key>\n\t<date>2024-03-02T01:00:00Z</date>\n"
      "</dict>\n</plist>\n";
  // Checks the serialised bytes before any hash. If the writer changes, these assertions fail
  // first and point at the XML rather than at the encryption or digest steps. The keys are
  // expected in byte order, which puts fileSize before filename because a capital S sorts below a
  // small n.
  const std::string xml = platform::writePropertyList(platform::Value(clipDictionary("clip.mov"))).value();
  // 413 is 25 * 16 + 13, so this XML ends three bytes short of an AES block. The longer name in
  // the table below adds exactly those three characters and reaches 416 = 26 * 16, which exercises
  // the aligned case.
  ASSERT_EQ(xml.size(), 413u) << xml;
  ASSERT_TRUE(xml.ends_with(expectedBody)) << xml;

  struct Case {
    const char* fileName;
    const char* hash;
  };
  const Case cases[] = {
      {"clip.mov", "XIQF-D9AK-Y93W-ZI15-J99Y"},     // 413 XML bytes: padded
      {"clip123.mov", "E48E-5C38-GSQ4-C6DB-W5BX"},  // 416 XML bytes: block-aligned, not padded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cryptedHashStringWithDictionary(clipDictionary(c.fileName)), c.hash) << c.fileName;
  }
}

// Repeats the hash for equal dictionaries and then changes one value, to show that the result
// depends on the content and not on the particular dictionary object.
TEST(IdentityHash, IsStableAndSensitiveToEveryEntry) {
  const std::optional<std::string> hash = cryptedHashStringWithDictionary(clipDictionary("clip.mov"));
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), kIdentityHashLength);
  EXPECT_TRUE(std::regex_match(*hash, kIdentityHashForm)) << *hash;
  EXPECT_EQ(cryptedHashStringWithDictionary(clipDictionary("clip.mov")), hash);

  platform::Dictionary resized = clipDictionary("clip.mov");
  // One byte more than clipDictionary gives; the number of digits stays the same, so the XML keeps
  // its length and just one character differs.
  resized["fileSize"] = platform::Value(std::int64_t{1234568});
  EXPECT_NE(cryptedHashStringWithDictionary(resized), hash);
}

// A dictionary that cannot be written as XML leaves nothing to hash, and the caller gets an empty
// optional instead of a hash of partial data.
TEST(IdentityHash, UnwritableDictionaryGivesNone) {
  platform::Dictionary dictionary;
  dictionary["nothing"] = platform::Value();  // none cannot be serialised
  EXPECT_FALSE(cryptedHashStringWithDictionary(dictionary));
}

// Gives each test its own temporary folder, since GoogleTest builds a new fixture object for every
// TEST_F. Files of one test therefore cannot change the hashes seen by another.
class FileIdentityTest : public ::testing::Test {
 protected:
  // Creates the parent folders first, so relative paths such as a/clip.mov work. The stream is a
  // temporary that closes at the end of its statement, so the contents are on file before the path
  // is returned and hashed.
  std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& contents) {
    const std::filesystem::path path = folder_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  testing_support::TemporaryDirectory folder_;
};

// The result is the 24-character identity hash followed by the five characters -0000, which makes
// 29. A second call on the untouched file must agree, and a missing file gives no hash.
TEST_F(FileIdentityTest, FileUniqueIDHashOfAFileEndsInZeros) {
  const std::filesystem::path clip = writeFile("clip.mov", "frames");
  const std::optional<std::string> hash = FileUniqueIDHash::hashStringForFileAtPath(clip);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 29u);
  EXPECT_TRUE(std::regex_match(hash->substr(0, 24), kIdentityHashForm)) << *hash;
  EXPECT_EQ(hash->substr(24), "-0000");
  EXPECT_EQ(FileUniqueIDHash::hashStringForFileAtPath(clip), hash);

  EXPECT_FALSE(FileUniqueIDHash::hashStringForFileAtPath(folder_ / "missing.mov"));
}

// The attributes carry the same name, size and dates as clipDictionary, so the expected text is
// the first pinned hash with -0000 added. This ties the attribute route to the dictionary route.
TEST_F(FileIdentityTest, FileUniqueIDHashNeedsBothDatesAndTheSize) {
  FileItemAttributes complete;
  complete.name = "clip.mov";
  complete.modificationDate = dateOf(year{2024} / 3 / 2, hours{1});
  complete.creationDate = dateOf(year{2024} / 3 / 1, hours{12}, minutes{34}, seconds{56});
  complete.size = 1234567;
  EXPECT_EQ(FileUniqueIDHash::hashStringForAttributes(complete), "XIQF-D9AK-Y93W-ZI15-J99Y-0000");

  FileItemAttributes noCreation = complete;
  noCreation.creationDate.reset();
  FileItemAttributes noModification = complete;
  noModification.modificationDate.reset();
  FileItemAttributes noSize = complete;
  noSize.size.reset();
  // Each copy lacks exactly one attribute, so each of the three is shown to be required by itself.
  for (const FileItemAttributes& attributes : {noCreation, noModification, noSize}) {
    EXPECT_FALSE(FileUniqueIDHash::hashStringForAttributes(attributes));
  }
}

TEST_F(FileIdentityTest, UrlHashesNeedReadableFiles) {
  const std::filesystem::path clip = writeFile("clip.mov", "frames");
  const std::optional<std::string> hash = GenerateUniqueID::hashStringForFileAtURL(clip);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(std::regex_match(*hash, kIdentityHashForm)) << *hash;
  // The last five characters are cut off so that both sides are plain 24-character hashes. Without
  // the cut the strings would differ by length alone and the check would prove nothing.
  EXPECT_NE(hash, FileUniqueIDHash::hashStringForFileAtPath(clip)->substr(0, 24)) << "different dictionaries";

  EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURL({}));
  EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURL(folder_ / "missing.mov"));
  EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURLs({}));
  // One missing file voids the whole list; the readable clip beside it does not yield a partial
  // hash.
  EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURLs({clip, folder_ / "missing.mov"}));
}

// Both paths end in clip.mov, so they compete for one key and the later one replaces the earlier.
// The list of first and second must therefore hash like second alone, and adding other.mov, a new
// key, must change the result.
TEST_F(FileIdentityTest, UrlsHashKeyedByFileNameWithLaterNamesWinning) {
  const std::filesystem::path first = writeFile("a/clip.mov", "first");
  // The two clips hold 5 and 11 bytes, so they differ in size even if their file times coincide.
  const std::filesystem::path second = writeFile("b/clip.mov", "second take");
  const std::filesystem::path other = writeFile("b/other.mov", "other");

  const std::optional<std::string> both = GenerateUniqueID::hashStringForFileAtURLs({first, second});
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::regex_match(*both, kIdentityHashForm)) << *both;
  EXPECT_EQ(both, GenerateUniqueID::hashStringForFileAtURLs({second}));
  EXPECT_NE(both, GenerateUniqueID::hashStringForFileAtURLs({first}));
  EXPECT_NE(both, GenerateUniqueID::hashStringForFileAtURLs({second, other}));
}

}  // namespace
}  // namespace foundation
