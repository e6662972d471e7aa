// Stills the node cannot show are listed as the clips it cannot play are:
// invalid with reason 6, named once in its log with why. Their header tells
// at listing; a decode that fails for good (a thumbnail's) tells later, and
// clients then hear that the still became invalid.
#include <gtest/gtest.h>

#include <fstream>

#include "node-standin/media/Thumbnailer.h"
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
    thumbnail_ = [](const fs::path& path, double seconds, std::stop_token stop) {
      return makeThumbnail(path, seconds, {}, kStillThumbnailTimeLimit, std::move(stop));
    };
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
  // A start of frame declaring 65000 lines of 65000 samples, and nothing after.
  const char startOfFrame[] = "\xFF\xD8\xFF\xC0\x00\x11\x08\xFD\xE8\xFD\xE8\x03"
                              "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9";
  std::ofstream(media_ / "huge.jpg", std::ios::binary) << std::string(startOfFrame, sizeof startOfFrame - 1);
  std::ofstream(media_ / "cut.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\x00\x00", 10);
  ASSERT_TRUE(testing_support::makeQuadrantsStill(media_ / "photo.jpg", 64, 48, {}));
  startNode();
  TestClient client(server_->port());
  const struct {
    const char* name;
    std::string reason;
  } refused[] = {
      {"lying.png", "public.png image too large: 100000 × 100000 pixels"},
      {"huge.jpg", "public.jpeg image too large: 65000 × 65000 pixels"},
      {"cut.png", "damaged public.png image (its header declares no picture size)"},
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

  const Value photo = info(client, "photo.jpg");
  EXPECT_EQ(photo["clipInfoValidationStatus"], Value(kValidationStatusValid));
  EXPECT_EQ(photo["clipInfoVideoCodec"], Value(0x6A706567));  // 'jpeg'
  EXPECT_EQ(photo["clipInfoVideoCodecDescription"], Value("Photo - JPEG"));
  EXPECT_EQ(photo["clipInfoNaturalVideoSizeWidth"], Value(64.0));
  EXPECT_EQ(photo["clipInfoNaturalVideoSizeHeight"], Value(48.0));
}

TEST_F(StillListingTest, AStillWhoseThumbnailFailsForGoodIsListedInvalidAfter) {
  ASSERT_TRUE(testing_support::makePngWithDamagedPixels(media_ / "damaged.png"));
  startNode();
  TestClient client(server_->port());
  EXPECT_EQ(info(client, "damaged.png")["clipInfoValidationStatus"], Value(kValidationStatusValid));
  std::string since = client.command("fmlastchangenumber " + folderID());
  since.resize(since.find('\r'));

  const std::string thumbnail = "fmmediaitemthumbnail " + folderID() + " " + itemID("damaged.png") + " 0";
  EXPECT_EQ(client.command(thumbnail), "ERROR\r\n");
  const Value changes = client.query("fmmediaitemschangessince " + folderID() + " " + since).value_or(Value());
  ASSERT_NE(changes.array(), nullptr);
  ASSERT_EQ(changes.array()->size(), 1u);
  EXPECT_EQ(changes.array()->front()["changeType"], Value("mediaItemChangeTypeBecameInvalid"));
  EXPECT_EQ(changes.array()->front()["mediaItemUniqueID"], Value(itemID("damaged.png")));
  const Value clip = info(client, "damaged.png");
  EXPECT_EQ(clip["clipInfoValidationStatus"], Value(kValidationStatusInvalid));
  EXPECT_EQ(clip["clipInfoInvalidReason"], Value(6));

  EXPECT_EQ(client.command(thumbnail), "ERROR\r\n");
  EXPECT_EQ(linesWith("damaged.png is not playable (damaged public.png image"), 1u);
  EXPECT_EQ(linesWith("damaged.png"), 1u);

  // Listed again, unchanged on disk: still invalid.
  EXPECT_EQ(client.command("fmmediafolderupdate " + folderID()), "OK\r\n");
  EXPECT_EQ(info(client, "damaged.png")["clipInfoValidationStatus"], Value(kValidationStatusInvalid));
}

}  // namespace
}  // namespace testing_node
}  // namespace standin
