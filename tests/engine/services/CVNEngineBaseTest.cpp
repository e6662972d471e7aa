// CVNEngineBase's class services against files made with ffmpeg at test time:
// the media information dictionary against ffprobe, the reasons of files no
// reader opens, thumbnails through the work queue, the device lists and the
// texts of clip end behaviours.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/CVNEngineBase.h"
#include "engine/services/MediaInformation.h"
#include "media/readers/StandardAssetReaders.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/FilesOfEachKind.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using engine::CVNEngineBase;
using media::MediaURL;
using testing_support::shellQuoted;

// Turns the engine's callback and main queue services into checks a test can make in a straight
// line. Each test starts a service, the main loop runs until the answer has arrived, and only then
// are the results compared. Every test gets its own folder, defaults and log capture, while the
// registered readers are shared by the whole suite.
class CVNEngineBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media::registerStandardAssetReaders(); }

  // The dictionary a load hands to its completion, which must come on the main queue.
  std::optional<platform::Dictionary> loadInfo(const MediaURL& url) {
    // Empty means "no answer yet", which an answered but empty dictionary would not be. If the
    // wait runs out, the caller gets the empty value and stops at its own ASSERT.
    std::optional<platform::Dictionary> info;
    bool onMain = false;
    CVNEngineBase::loadInfoDictionaryForURL(url, [&](const platform::Dictionary& answer) {
      // Asked inside the callback, because only there does it tell which queue delivered the
      // answer.
      onMain = platform::DispatchQueue::main().isCurrent();
      info = answer;
    });
    // EXPECT rather than ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return info.has_value(); }, "the information"));
    EXPECT_TRUE(onMain);
    return info;
  }

  // The output options drop section wrappers and keys, so one entry comes back as its bare value
  // and a newline. That is why the field order is compared with a newline at its end, while
  // std::stod simply stops before it.
  std::string probe(const std::filesystem::path& file, const std::string& entries) {
    return testing_support::commandOutput("ffprobe -v error " + entries + " -of default=nw=1:nk=1 " +
                                          shellQuoted(file));
  }

  // The order matters: the defaults file lies in the folder and the log capture is built on the
  // defaults. Destruction runs the other way, so the folder goes last.
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
};

TEST_F(CVNEngineBaseTest, TheInformationOfAMovieMatchesFFprobe) {
  const auto file = folder_.path() / "interlaced.mov";
  // The sine input is mapped twice, which gives the two audio streams counted below. The
  // interlacing flags with the top field first give the field order, and the time code is the one
  // read back.
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=r=48000 -t 2 -map 0:v -map 1:a "
      "-map 1:a -c:v mpeg2video -flags +ilme+ildct -top 1 -c:a pcm_s16le -timecode 10:00:00:00 " +
      shellQuoted(file)));
  const auto info = loadInfo(MediaURL::fileURLWithPath(file));
  ASSERT_TRUE(info);
  // The fallbacks in this test differ from the expected values, true where false is wanted and -1
  // where 2 is, so a missing key fails instead of passing unnoticed.
  const platform::Value item(*info);
  ASSERT_TRUE(item[engine::kItemIsValidMediaFileKey].booleanOr(false)) << item.describe();
  EXPECT_EQ(item[engine::kItemURLKey].stringOr(""), file.string());
  // The tolerance is a little over one frame, which lasts 0.04 s at 25 frames a second.
  EXPECT_NEAR(item[engine::kItemDurationKey].realOr(0), std::stod(probe(file, "-show_entries format=duration")), 0.05);
  EXPECT_NEAR(item[engine::kItemFrameRateKey].realOr(0), 25.0, 1e-6);
  // Confirms that the file itself is top field first, so a mismatch on the next check lies in the
  // engine's reading and not in the made movie.
  EXPECT_EQ(probe(file, "-select_streams v -show_entries stream=field_order"), "tt\n");
  EXPECT_EQ(item[engine::kItemFieldOrderKey].integerOr(-1), 2) << "top field first";
  EXPECT_EQ(item[engine::kItemMediaFileDisplayWidthKey].realOr(0), 352);
  EXPECT_EQ(item[engine::kItemMediaFileDisplayHeightKey].realOr(0), 288);
  EXPECT_EQ(item[engine::kItemNumberOfAudioStreamsKey].integerOr(0), 2);
  EXPECT_TRUE(item.contains(engine::kItemAudioCodecKey));
  EXPECT_TRUE(item.contains(engine::kItemVideoCodecKey));
  EXPECT_FALSE(item[engine::kItemIsStillImageKey].booleanOr(true));
  EXPECT_FALSE(item[engine::kItemIsSoundOnlyKey].booleanOr(true));
  // For a local file the key is left out altogether, not set to false.
  EXPECT_FALSE(item.contains(engine::kItemIsStreamedKey));
  EXPECT_EQ(item[engine::kItemTimeCodeFirstTimeCodeKey].stringOr(""), "10:00:00:00");
  EXPECT_EQ(item[engine::kItemTimeCodeFramePerSecondKey].integerOr(0), 25);
  EXPECT_FALSE(item[engine::kItemTimeCodeIsDropFrameKey].booleanOr(true));
  EXPECT_TRUE(item.contains(engine::kItemMediaFileLastModificationDateKey));
}

TEST_F(CVNEngineBaseTest, StillsAndSoundsSayWhatTheyAre) {
  testing_support::FilesOfEachKind files;
  ASSERT_TRUE(files.made());
  const auto still = loadInfo(MediaURL::fileURLWithPath(files.still));
  const auto sound = loadInfo(MediaURL::fileURLWithPath(files.sound));
  ASSERT_TRUE(still && sound);
  EXPECT_TRUE(platform::Value(*still)[engine::kItemIsStillImageKey].booleanOr(false));
  EXPECT_TRUE(platform::Value(*sound)[engine::kItemIsSoundOnlyKey].booleanOr(false));
  EXPECT_EQ(platform::Value(*sound)[engine::kItemNumberOfAudioStreamsKey].integerOr(0), 1);
}

TEST_F(CVNEngineBaseTest, URLsNoReaderOpensGiveTheirReason) {
  testing_support::FilesOfEachKind files;
  const struct {
    MediaURL url;
    std::int32_t reason;
  } rows[] = {
      {MediaURL::fileURLWithPath(folder_.path() / "missing.mov"), media::kValidationReasonFileNotFound},
      {MediaURL::fileURLWithPath(files.text), media::kValidationReasonFormatNotSupported},
      {MediaURL::URLWithString("gopher://127.0.0.1/clip"), media::kValidationReasonURLNotSupported},
  };
  for (const auto& row : rows) {
    // A failure still answers with a dictionary: the valid flag is false and the error key says
    // why.
    const auto info = loadInfo(row.url);
    ASSERT_TRUE(info) << row.url.absoluteString();
    const platform::Value item(*info);
    EXPECT_FALSE(item[engine::kItemIsValidMediaFileKey].booleanOr(true)) << row.url.absoluteString();
    EXPECT_EQ(item[engine::kItemValidationErrorKey].integerOr(0), row.reason) << row.url.absoluteString();
  }
}

TEST_F(CVNEngineBaseTest, ThumbnailsAnswerOnTheMainQueueAndFailuresFreeTheirSlots) {
  testing_support::FilesOfEachKind files;
  ASSERT_TRUE(files.made());
  struct Answer {
    bool called = false;
    bool onMain = false;
    media::ThumbnailDataRef data;
    // Starts at -1 so that the 0 expected later can only have come from the callback.
    std::int64_t bytesPerRow = -1;
  };
  // More failing jobs than slots: each must give its slot back.
  std::vector<Answer> answers(6);
  // Job 0 is the real movie and jobs 1 to 5 are missing files. If failures kept their slots, four
  // of them would fill the queue and the fifth would never answer, so the wait below would time
  // out. The vector has its full size beforehand, which keeps the captured references valid.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto path = i == 0 ? files.movie : folder_.path() / ("missing" + std::to_string(i) + ".mov");
    CVNEngineBase::thumbnailForURL(MediaURL::fileURLWithPath(path), {32, 24}, 0.1, false,
                                   [&answer = answers[i]](media::ThumbnailDataRef data, std::int64_t bytesPerRow) {
                                     answer = {true, platform::DispatchQueue::main().isCurrent(), std::move(data),
                                               bytesPerRow};
                                   });
  }
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return std::all_of(answers.begin(), answers.end(), [](const Answer& a) { return a.called; }); },
      "every thumbnail"));
  ASSERT_TRUE(answers[0].data);
  EXPECT_EQ(answers[0].data->bytes()[0], 0xFF) << "a JPEG";
  EXPECT_EQ(answers[0].bytesPerRow, 0);
  for (const auto& answer : answers) EXPECT_TRUE(answer.onMain);
  // A failure is told by null data, as its row size of 0 is the same as the JPEG's.
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].data, nullptr);
    EXPECT_EQ(answers[i].bytesPerRow, 0);
  }
  // The synchronous form makes the same kind of picture.
  const auto picture = CVNEngineBase::thumbnailForURL(MediaURL::fileURLWithPath(files.movie), {32, 24}, 0.1, false);
  ASSERT_TRUE(picture);
  // The second byte of a JPEG's opening marker, FF D8; the first was checked on the queued
  // picture.
  EXPECT_EQ(picture->bytes()[1], 0xD8);
  EXPECT_EQ(CVNEngineBase::thumbnailForURL(MediaURL::fileURLWithPath(files.text), {32, 24}, 0, false), nullptr);
}

TEST_F(CVNEngineBaseTest, DeviceOutputsLeaveTheVirtualOutputOut) {
  const auto devices = pluginframework::CVNDeviceController::sharedDeviceController();
  devices->loadPluginsFromFolder(VZ_PLUGINS);
  ASSERT_TRUE(devices->createVirtualOutputWithName("Virtual Output", pluginframework::kHiddenVirtualOutputUniqueID, true));
  ASSERT_TRUE(devices->createVirtualOutputWithName("Program", "Program", true));
  // Sorted, so the comparison does not depend on the order in which outputs are listed.
  const auto names = [](const pluginframework::OutputList& outputs) {
    std::vector<std::string> ids;
    for (const auto& output : outputs) ids.push_back(output->uniqueID());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(names(CVNEngineBase::availableOutputs()), (std::vector<std::string>{"Program", "Virtual Output"}));
  EXPECT_EQ(names(CVNEngineBase::availableDeviceOutputs()), std::vector<std::string>{"Program"});
  EXPECT_EQ(CVNEngineBase::inputWithName("none"), nullptr);
  // The controller is shared, so the test shuts it down itself at the end.
  pluginframework::CVNDeviceController::quit();
}

TEST_F(CVNEngineBaseTest, ClipEndBehavioursHaveNamesAndOthersALogLine) {
  // The position is the value: 0 is "Normal" and 7 is "Cue Next".
  const char* names[] = {"Normal", "Stop", "Hold", "Chain", "Loop", "Color", "Image", "Cue Next"};
  for (std::int32_t value = 0; value < 8; ++value) {
    EXPECT_EQ(CVNEngineBase::stringFromClipEndBehaviour(value), std::optional<std::string>(names[value])) << value;
  }
  // The nearest values outside the range on either side. Each must log exactly one line, and the
  // capture is new for this test, so earlier lookups cannot add to the count.
  for (const std::int32_t value : {8, -1}) {
    EXPECT_EQ(CVNEngineBase::stringFromClipEndBehaviour(value), std::nullopt) << value;
    EXPECT_EQ(log_.linesWith("Missing string for clip End Behaviour " + std::to_string(value)), 1u) << value;
  }
}

TEST_F(CVNEngineBaseTest, OverlayLogosMustBeImagesThatLoad) {
  testing_support::FilesOfEachKind files;
  ASSERT_TRUE(files.made());
  // Text under an image's extension, so a check that went by the file name alone would wrongly
  // accept it.
  const auto fake = folder_.path() / "fake.png";
  std::filesystem::copy_file(files.text, fake);
  EXPECT_TRUE(CVNEngineBase::isValidOverlayLogoFileAtURL(MediaURL::fileURLWithPath(files.still)));
  EXPECT_FALSE(CVNEngineBase::isValidOverlayLogoFileAtURL(MediaURL::fileURLWithPath(files.movie)));
  EXPECT_FALSE(CVNEngineBase::isValidOverlayLogoFileAtURL(MediaURL::fileURLWithPath(fake)));
}

}  // namespace
