// Stills the node cannot show are listed as the clips it cannot play are:
// invalid with reason 6, named once in its log with why. Their header tells
// at listing; a decode that fails for good (a thumbnail's) tells later, and
// clients then hear that the still became invalid. One whose data ends early
// is shown as far as it goes, and said in the log once per file and date.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/media/StillDecodeMemory.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/stills/StillPictures.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace testing_node {
namespace {

namespace fs = std::filesystem;

class StillListingTest : public NodeProtocolTest {
 protected:
  void SetUp() override {
    prober_ = probeMediaFile;
    thumbnail_ = nullptr;  // the node's own
  }

  std::size_t linesWith(const std::string& text) const {
    const std::vector<std::string> lines = logLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  Value info(TestClient& client, const char* name) {
    return client.query("fmmediaiteminfo " + folderID() + " " + itemID(name)).value_or(Value());
  }
};

TEST_F(StillListingTest, AStillItsHeaderRefusesIsListedInvalidWithItsReason) {
  ASSERT_TRUE(testing_support::makePngDeclaringSize(media_ / "lying.png", 100000, 100000));
  // A start of frame declaring 65000 lines of 65000 samples, its scan's header, and nothing after.
  const char startOfFrame[] = "\xFF\xD8\xFF\xC0\x00\x11\x08\xFD\xE8\xFD\xE8\x03"
                              "\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                              "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\xFF\xD9";
  std::ofstream(media_ / "huge.jpg", std::ios::binary) << std::string(startOfFrame, sizeof startOfFrame - 1);
  std::ofstream(media_ / "cut.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\x00\x00", 10);
  std::ofstream(media_ / "empty.gif", std::ios::binary) << std::string("GIF89a\0\0\0\0\0\0\0\x3B", 14);
  ASSERT_TRUE(testing_support::makeQuadrantsStill(media_ / "photo.jpg", 64, 48, {}));
  // Legal: fill bytes before its frame header, which lies behind 1.2 MiB of application segments.
  ASSERT_TRUE(testing_support::makeQuadrantsStill(media_ / "padded.jpg", 64, 48, {}));
  ASSERT_TRUE(testing_support::makeQuadrantsStill(media_ / "oldest-header.bmp", 640, 480,
                                                  {.format = testing_support::StillKind::Format::OldestBmp}));
  std::string segments;
  for (int i = 0; i < 20; ++i) segments += testing_support::jpegSegment(0xE1, std::string(65'000, 'x'));
  ASSERT_TRUE(testing_support::spliceIntoJpeg(media_ / "padded.jpg", segments, 4));
  startNode();
  TestClient client(server_->port());
  const struct {
    const char* name;
    std::string reason;
  } refused[] = {
      {"lying.png", "public.png image too large: 100000 × 100000 pixels"},
      {"huge.jpg", "public.jpeg image too large: 65000 × 65000 pixels"},
      {"cut.png", "damaged public.png image (Read Error)"},
      {"empty.gif", "damaged public.gif image (its header declares 0 × 0 pixels)"},
  };
  for (const auto& still : refused) {
    const Value clip = info(client, still.name);
    EXPECT_EQ(clip["clipInfoValidationStatus"], Value(kValidationStatusInvalid)) << still.name;
    EXPECT_EQ(clip["clipInfoInvalidReason"], Value(6)) << still.name;
    EXPECT_EQ(linesWith(std::string(still.name) + " is not playable (" + still.reason), 1u) << still.name;
    // Known already: refused at once, not decoded, not logged again.
    EXPECT_EQ(client.command("fmmediaitemthumbnail " + folderID() + " " + itemID(still.name) + " 0"), "ERROR\r\n");
    EXPECT_EQ(linesWith(still.name), 1u) << still.name;
  }

  for (const char* name : {"photo.jpg", "padded.jpg"}) {
    const Value photo = info(client, name);
    EXPECT_EQ(photo["clipInfoValidationStatus"], Value(kValidationStatusValid)) << name;
    EXPECT_EQ(photo["clipInfoVideoCodec"], Value(0x6A706567));  // 'jpeg'
    EXPECT_EQ(photo["clipInfoVideoCodecDescription"], Value("Photo - JPEG"));
    EXPECT_EQ(photo["clipInfoNaturalVideoSizeWidth"], Value(64.0)) << name;
    EXPECT_EQ(photo["clipInfoNaturalVideoSizeHeight"], Value(48.0)) << name;
  }
  // The oldest BMP header (16-bit sides, as image tools write it on request): listed at its size, its
  // thumbnail made.
  const Value oldest = info(client, "oldest-header.bmp");
  EXPECT_EQ(oldest["clipInfoValidationStatus"], Value(kValidationStatusValid));
  EXPECT_EQ(oldest["clipInfoVideoCodec"], Value(0x626D7020));  // 'bmp '
  EXPECT_EQ(oldest["clipInfoNaturalVideoSizeWidth"], Value(640.0));
  EXPECT_EQ(oldest["clipInfoNaturalVideoSizeHeight"], Value(480.0));
  const auto thumbnail = client.query("fmmediaitemthumbnail " + folderID() + " " + itemID("oldest-header.bmp") + " 0");
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_NE(thumbnail->data(), nullptr);
}

// A JPEG of a camera's size and a thousand scans: its thumbnail is refused from its markers before its
// decode starts, so even with the whole decoding memory held elsewhere the refusal comes, and it is listed
// invalid from then on. A JPEG cut short gives its thumbnail, and the log says so.
TEST_F(StillListingTest, AJpegPastTheScanLimitIsRefusedBeforeItsDecodeAndACutOneIsShownAndSaid) {
  ASSERT_TRUE(testing_support::makeManyScanJpeg(media_ / "scans.jpg", 6000, 4000, 1000));
  ASSERT_TRUE(testing_support::makeQuadrantsStill(media_ / "cut.jpg", 640, 480, {}));
  fs::resize_file(media_ / "cut.jpg", fs::file_size(media_ / "cut.jpg") / 2);
  startNode();
  TestClient client(server_->port());
  for (const char* name : {"scans.jpg", "cut.jpg"}) {
    EXPECT_EQ(info(client, name)["clipInfoValidationStatus"], Value(kValidationStatusValid)) << name;
  }

  std::optional<platform::Result<platform::media::StillDecodeMemory::Share>> held;
  held.emplace(platform::media::StillDecodeMemory::shared().take(platform::media::kStillDecodeMemoryBudget, "held",
                                                                 std::chrono::seconds(0)));
  ASSERT_TRUE(held->ok());
  EXPECT_EQ(client.command("fmmediaitemthumbnail " + folderID() + " " + itemID("scans.jpg") + " 0"), "ERROR\r\n");
  held.reset();
  EXPECT_EQ(info(client, "scans.jpg")["clipInfoValidationStatus"], Value(kValidationStatusInvalid));
  EXPECT_EQ(linesWith("scans.jpg is not playable (public.jpeg image refused: more than 500 scans"), 1u);

  // Said once per file and date, however often its thumbnail is asked for; again once it changed on disk.
  const std::string shownInPart =
      "thumbnail of " + (media_ / "cut.jpg").string() +
      " shown in part: public.jpeg image cut short: its data ends early, shown as far as it goes";
  const auto thumbnailOfCut = [&] {
    const auto thumbnail = client.query("fmmediaitemthumbnail " + folderID() + " " + itemID("cut.jpg") + " 0");
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_NE(thumbnail->data(), nullptr);
  };
  for (int asked = 0; asked < 3; ++asked) thumbnailOfCut();
  EXPECT_EQ(linesWith(shownInPart), 1u);
  fs::last_write_time(media_ / "cut.jpg", fs::last_write_time(media_ / "cut.jpg") - std::chrono::hours(1));
  EXPECT_EQ(client.command("fmmediafolderupdate " + folderID()), "OK\r\n");
  thumbnailOfCut();
  thumbnailOfCut();
  EXPECT_EQ(linesWith(shownInPart), 2u);
}

TEST_F(StillListingTest, AStillWhoseThumbnailFailsForGoodIsListedInvalidAfter) {
  ASSERT_TRUE(testing_support::makePngWithDamagedPixels(media_ / "damaged.png"));
  // A lossy frame declaring 2368 × 15256 pixels over 1,292 bytes: its header lists it, its data refuses it.
  ASSERT_TRUE(testing_support::copyDamagedHugeWebp(media_ / "damaged-huge.webp"));
  startNode();
  TestClient client(server_->port());
  const struct {
    const char* name;
    const char* reason;
  } stills[] = {
      {"damaged.png", "damaged public.png image"},
      {"damaged-huge.webp", "damaged public.webp image"},
  };
  for (const auto& still : stills) {
    SCOPED_TRACE(still.name);
    EXPECT_EQ(info(client, still.name)["clipInfoValidationStatus"], Value(kValidationStatusValid));
    std::string since = client.command("fmlastchangenumber " + folderID());
    since.resize(since.find('\r'));

    const std::string thumbnail = "fmmediaitemthumbnail " + folderID() + " " + itemID(still.name) + " 0";
    EXPECT_EQ(client.command(thumbnail), "ERROR\r\n");
    const Value changes = client.query("fmmediaitemschangessince " + folderID() + " " + since).value_or(Value());
    ASSERT_NE(changes.array(), nullptr);
    ASSERT_EQ(changes.array()->size(), 1u);
    EXPECT_EQ(changes.array()->front()["changeType"], Value("mediaItemChangeTypeBecameInvalid"));
    EXPECT_EQ(changes.array()->front()["mediaItemUniqueID"], Value(itemID(still.name)));
    const Value clip = info(client, still.name);
    EXPECT_EQ(clip["clipInfoValidationStatus"], Value(kValidationStatusInvalid));
    EXPECT_EQ(clip["clipInfoInvalidReason"], Value(6));

    EXPECT_EQ(client.command(thumbnail), "ERROR\r\n");
    EXPECT_EQ(linesWith(std::string(still.name) + " is not playable (" + still.reason), 1u);
    EXPECT_EQ(linesWith(still.name), 1u);
  }

  // Listed again, unchanged on disk: still invalid.
  EXPECT_EQ(client.command("fmmediafolderupdate " + folderID()), "OK\r\n");
  for (const auto& still : stills) {
    EXPECT_EQ(info(client, still.name)["clipInfoValidationStatus"], Value(kValidationStatusInvalid)) << still.name;
  }
}

}  // namespace
}  // namespace testing_node
}  // namespace standin
