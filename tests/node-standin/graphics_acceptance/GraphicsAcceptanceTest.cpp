// Graphics over the output, end to end: the node plays clips through the
// engine to a recording, and the recording shows the graphics drawn over them.
// - Packages given with --graphics: two image items arriving with their
//   in-animations over two chained clips (a white banner pushed in, a red
//   square faded in).
// - Effect, shape and clock items over a clip whose left half is black and
//   right half white: the blur softens the edge under it only, the radial
//   ellipse is red at its centre, the triangle green, the clock's hands turn.
// - A project opened with --graphics-project and played through REST: a
//   folder ticker crawling the folder's files in name order while files come
//   and go, and a feed ticker on a local feed server.
// - Both options at once: the packages and the opened project in one output.
// - Media items over looping clips: a looping movie, a sound (its tone heard
//   in the recording), a live input and a looping image sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <thread>

#include "foundation/geometry/GradientCustom.h"
#include "foundation/text/CVNJSONUtilities.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "graphics/items/media/CVNBackgroundEffectItem.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/CVNCGZiraItem.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "node-standin/graphics/ProjectItemKinds.h"
#include "node-standin/media/MediaLibrary.h"
#include "platform/application/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/MediaFixtures.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/node-standin/graphics_acceptance/NodeRecordingTest.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using namespace std::chrono_literals;
using testing_support::shellQuoted;
using ItemRef = std::shared_ptr<graphics::items::CVNCGItem>;
using acceptance::describe;
using acceptance::near;
using acceptance::Picture;
using acceptance::pixelPerFrame;
using acceptance::pixelsPerFrame;
using acceptance::Rgb;
constexpr Rgb kClipA{0x20, 0x40, 0xC0};
constexpr Rgb kClipB{0x20, 0xC0, 0x40};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr int kTolerance = 8;
using acceptance::kHdColours;
constexpr int kWidth = 1920;
constexpr int kBright = 200;

// The rectangle (x, y, width, height) of frame `n`; the whole frame by default.
Picture frameAt(const fs::path& recording, std::size_t n, std::array<int, 4> crop = {0, 0, kWidth, 1080}) {
  const auto& [x, y, width, height] = crop;
  return {width, testing_support::commandOutput(
                     "ffmpeg -v error -i " + shellQuoted(recording) + " -vf \"select=eq(n\\," + std::to_string(n) +
                     "),crop=" + std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(x) + ":" +
                     std::to_string(y) + "\" -frames:v 1 -pix_fmt rgb24 -f rawvideo -")};
}

// The leftmost column of a band with a level of kBright or more; -1 when none.
int leftmostBrightColumn(const std::string& band) {
  int leftmost = -1;
  for (std::size_t i = 0; i < band.size(); ++i) {
    const int column = static_cast<int>(i % kWidth);
    if (static_cast<unsigned char>(band[i]) >= kBright && (leftmost < 0 || column < leftmost)) leftmost = column;
  }
  return leftmost;
}

// signalstats' YMAX in the text box (160–860, 80–240) of frame `n`; -1 when unreadable.
int textBoxYMax(const fs::path& recording, std::size_t n) {
  const std::string text = testing_support::commandOutput(
      "ffmpeg -v error -i " + shellQuoted(recording) + " -vf \"select=eq(n\\," + std::to_string(n) +
      "),crop=700:160:160:80,signalstats,metadata=print:key=lavfi.signalstats.YMAX:file=-\" -f null -");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(YMAX=(\d+))"))) return -1;
  return std::stoi(match[1]);
}

// The first index from `from` whose pixel is near `colour`; the size when none.
std::size_t firstNear(const std::vector<Rgb>& pixels, const Rgb& colour, std::size_t from = 0) {
  while (from < pixels.size() && !near(pixels[from], colour)) ++from;
  return from;
}

// A pixel of the recording expected in a colour at a frame.
struct Check {
  std::size_t frame;
  const std::vector<Rgb>& pixels;
  Rgb expected;
  const char* where;
};

// Each check, its frame named by its offset from `origin` (called `name`).
void expectColours(std::span<const Check> checks, std::size_t origin, const char* name) {
  for (const Check& check : checks) {
    EXPECT_TRUE(near(check.pixels[check.frame], check.expected))
        << check.where << " at " << name << "+" << check.frame - origin << ": " << describe(check.pixels[check.frame])
        << ", not " << describe(check.expected);
  }
}

// The frames of the recording the mixer rendered, in order. A frame it had none ready for in time goes
// out black (a loaded machine renders late); the video under the graphics, seen at (x, y) where it is
// never black, never is. Frame n of what follows is the n-th rendered frame, so the checks follow the
// project's clock.
std::vector<std::size_t> renderedFrames(const fs::path& recording, int x = 8, int y = 8) {
  const std::vector<Rgb> corner = pixelPerFrame(recording, x, y);
  std::vector<std::size_t> rendered;
  for (std::size_t n = 0; n < corner.size(); ++n) {
    if (!near(corner[n], {0, 0, 0})) rendered.push_back(n);
  }
  return rendered;
}

// The recording's sound, 16-bit stereo, in output frames of `frameSamples`
// samples: each frame's RMS level in dBFS (-200 for digital silence).
std::vector<double> soundLevelPerFrame(const fs::path& recording, std::size_t frameSamples) {
  const std::string bytes = testing_support::commandOutput("ffmpeg -nostdin -v error -i " + shellQuoted(recording) +
                                                           " -vn -f s16le -acodec pcm_s16le -ac 2 -");
  const std::size_t frameBytes = frameSamples * 4;
  std::vector<double> levels;
  for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    double sum = 0;
    for (std::size_t i = at; i < at + frameBytes; i += 2) {
      std::int16_t sample = 0;
      std::memcpy(&sample, bytes.data() + i, 2);
      sum += double(sample) * sample;
    }
    levels.push_back(sum > 0 ? 10 * std::log10(sum / (frameSamples * 2) / (32768.0 * 32768.0)) : -200);
  }
  return levels;
}

// The pixels of the rendered frames only.
std::vector<Rgb> rendered(const std::vector<Rgb>& pixels, const std::vector<std::size_t>& frames) {
  std::vector<Rgb> kept;
  for (std::size_t n : frames) {
    if (n < pixels.size()) kept.push_back(pixels[n]);
  }
  return kept;
}

// The colours of the looping image sequence, five frames each: a picture every 0.2 s of the project's
// clock, round again every 2 s.
const std::vector<Rgb> kSequenceColours{{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 0, 255}, {255, 255, 255},
                                        {255, 128, 0}, {128, 0, 128}, {128, 128, 128}, {0, 128, 128}, {128, 64, 0}};

// The sequence's picture in each pixel (-1 for none): the project's clock as the frame shows it.
std::vector<int> sequencePictures(const std::vector<Rgb>& pixels) {
  std::vector<int> pictures;
  for (const Rgb& pixel : pixels) {
    const auto found =
        std::find_if(kSequenceColours.begin(), kSequenceColours.end(), [&](const Rgb& c) { return near(pixel, c); });
    pictures.push_back(found == kSequenceColours.end() ? -1 : static_cast<int>(found - kSequenceColours.begin()));
  }
  return pictures;
}

// The first index from `from` showing picture `n`; the size when none.
std::size_t firstShowing(const std::vector<int>& pictures, int n, std::size_t from) {
  while (from < pictures.size() && pictures[from] != n) ++from;
  return from;
}

// The luma of the `w` × `h` region at (x, y), rows from the top, of frame `n`; empty when unreadable.
std::string regionLuma(const fs::path& recording, std::size_t n, int x, int y, int w, int h) {
  return testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) + " -vf \"select=eq(n\\," +
                                        std::to_string(n) + "),crop=" + std::to_string(w) + ":" + std::to_string(h) +
                                        ":" + std::to_string(x) + ":" + std::to_string(y) +
                                        ",format=gray\" -frames:v 1 -f rawvideo -");
}

class GraphicsAcceptanceTest : public acceptance::NodeRecordingTest {
 protected:
  static void SetUpTestSuite() { registerProjectItemKinds(); }

  // A 1920 × 1080 clip at 25 frames a second of `colour` through the video filter `filter` (none when empty),
  // with silence.
  void makeClip(const std::string& name, const std::string& colour, int seconds, const std::string& filter = "") {
    ASSERT_TRUE(testing_support::makeFileOnce(
        "ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=1920x1080:r=25:d=" + std::to_string(seconds) +
            " -f lavfi -i anullsrc=r=48000:cl=stereo -t " + std::to_string(seconds) + " -vf " +
            (filter.empty() ? std::string() : filter + ",") + kHdColours +
            " -colorspace bt709 -c:v libx264 -preset ultrafast -tune fastdecode -crf 10 -pix_fmt yuv420p -c:a pcm_s16le",
        media_ / name));
  }
  static ItemRef imageItem(const fs::path& picture, foundation::Rect frame) {
    auto image = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGImageItem>(frame);
    image->setURL(picture);
    return image;
  }
  static ItemRef readItem(const std::string& xml, foundation::Rect frame) {
    pugi::xml_document document;
    document.load_string(xml.c_str());
    auto made = graphics::items::CVNCGItemFactory::itemFromXMLElement(document.first_child(), nullptr);
    EXPECT_TRUE(made.ok()) << xml;
    if (!made.ok()) return nullptr;
    made.value()->setFrame(frame);
    return made.value();
  }

  // A 1920 × 1080, 25.00 progressive project of `items`, each staying for good once on.
  std::shared_ptr<graphics::projects::CVNCGProjectDocument> writePackage(const fs::path& package,
                                                                       const std::vector<ItemRef>& items) {
    auto project = graphics::projects::CVNCGProjectDocument::create();
    project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25.0, false));
    project->setDuration(60);
    for (const auto& item : items) item->setStayForever(true);
    project->insertItems(items, 0);
    EXPECT_TRUE(project->saveToURL(package, graphics::projects::kXMLCGProjectType,
                                   graphics::projects::DocumentBase::SaveOperation::Save)
                    .ok());
    EXPECT_TRUE(testing_support::runCommand("xmllint --noout --schema " +
                                            shellQuoted(fs::path(VZ_PROJECT_SCHEMAS_DIR) / "CGProject_2_5.xsd") + " " +
                                            shellQuoted(package / "project.xml")));
    return project;
  }

  // The banner and the square, both on from 0.5 s, with their in-animations, and the looping sequence
  // from 0 s, which shows the project's clock.
  fs::path writeBannerPackage() {
    const auto animated = [](ItemRef item, std::int32_t type, std::int32_t option, double duration) {
      item->setBeginTime(0.5);
      const auto in = item->inAnimation();
      in->setType(type);
      in->setOption(option);
      in->setDuration(duration);
      return item;
    };
    const fs::path package = folder_ / "P.cg3";
    writePackage(package, {animated(imageItem(makePicture("banner.png", "color=c=white:s=700x160"),
                                              {{160, 840}, {700, 160}}),
                                    graphics::items::kBasicAnimationTypePush, 8, 0.5),
                           animated(imageItem(makePicture("square.png", "color=c=red:s=320x180"),
                                              {{1400, 800}, {320, 180}}),
                                    graphics::items::kBasicAnimationTypeFade, 0, 1.0),
                           sequenceItem()});
    return package;
  }

  // The looping sequence of kSequenceColours, five frames a picture, at (964, 916) from the top.
  ItemRef sequenceItem() {
    const fs::path shots = folder_ / "shots";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < kSequenceColours.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "shot_%04zu.png", i);
      char colour[16];
      std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", kSequenceColours[i][0], kSequenceColours[i][1],
                    kSequenceColours[i][2]);
      EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
                                              ":s=64x64 -frames:v 1 " + shellQuoted(shots / name)));
    }
    using namespace graphics::items;
    auto sequence = CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{900, 100}, {128, 128}});
    sequence->setURL(shots / "shot_0000.png");
    sequence->setLoop(true);
    sequence->setFramesPerImage(5);
    return sequence;
  }

  // A project of media items, 1920 × 1080 at 25.00, progressive, every item from 0 s for good: a looping
  // movie (1 s yellow, 1 s cyan), a 1 kHz sound, the live source "Cam 1" and the looping sequence.
  fs::path writeMediaPackage() {
    const fs::path movie = folder_ / "yellow_cyan.mov";
    EXPECT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i color=c=yellow:s=1280x720:r=25:d=1 -f lavfi -i color=c=cyan:s=1280x720:r=25:d=1 "
        "-filter_complex concat=n=2:v=1:a=0," + std::string(kHdColours) +
        " -colorspace bt709 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shellQuoted(movie)));
    const fs::path sound = folder_ / "tone.wav";
    EXPECT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2\" "
        "-c:a pcm_s16le " + shellQuoted(sound)));
    using namespace graphics::items;
    auto movieItem = CVNCGItem::createWithFrame<CVNCGMovieItem>({{100, 600}, {640, 360}});
    movieItem->setURL(movie);
    movieItem->setLoop(true);
    auto soundItem = CVNCGItem::createWithFrame<CVNCGSoundItem>({{0, 0}, {10, 10}});
    soundItem->setURL(sound);
    auto liveItem = CVNCGItem::createWithFrame<CVNCGZiraItem>({{1180, 600}, {640, 360}});
    liveItem->setZiraSourceName("Cam 1");
    const std::vector<std::shared_ptr<CVNCGItem>> items{movieItem, soundItem, liveItem, sequenceItem()};
    for (const auto& item : items) item->setBeginTime(0);
    const fs::path package = folder_ / "Media.cg3";
    writePackage(package, items);
    return package;
  }

  graphics::items::testing::ScopedItemDefaults defaults_;
};

// The banner is pushed in from 0.5 s to 1.0 s and the square faded in from 0.5 s to 1.5 s of the project's
// clock, over clip A and then clip B. A loaded machine renders frames late, or leaves an output slot out
// and repeats the last picture, so the checks follow the clock the sequence shows rather than count frames.
TEST_F(GraphicsAcceptanceTest, TheProjectsItemsArriveOverTheVideoWithTheirInAnimations) {
  makeClip("A.mov", "0x2040C0", 2);
  makeClip("B.mov", "0x20C040", 2);
  startNode({"--graphics", writeBannerPackage().string()});
  playToTheEnd({"A.mov", "B.mov"}, {8, 8});

  const std::vector<std::size_t> frames = renderedFrames(recording_);
  const auto pixels = pixelsPerFrame(recording_, {{960, 540}, {1560, 190}, {964, 916}});
  const std::vector<Rgb> centre = rendered(pixels[0], frames);
  const std::vector<Rgb> square = rendered(pixels[1], frames);
  const std::vector<int> picture = sequencePictures(rendered(pixels[2], frames));
  ASSERT_EQ(centre.size(), square.size());
  ASSERT_EQ(picture.size(), square.size());
  // P, the project's start; 0.2 s (picture 1), before the animations; 1.0 s (picture 5), the banner in and
  // the square on its way; 1.8 s (picture 9), both in.
  const std::size_t p = firstShowing(picture, 0, 0);
  const std::size_t at02 = firstShowing(picture, 1, p);
  const std::size_t at10 = firstShowing(picture, 5, at02);
  const std::size_t at18 = firstShowing(picture, 9, at10);
  // Clip B, which follows clip A's two seconds, under both a while.
  const std::size_t b = firstNear(centre, kClipB, at18);
  ASSERT_LT(b + 35, centre.size()) << "clip B from rendered frame " << b << " of " << centre.size() << ", P at " << p
                                   << "\n" << log();
  const Check checks[] = {
      {at02, centre, kClipA, "centre"}, {at02, square, kClipA, "square"}, {at18, square, kRed, "square"},
      {b + 10, centre, kClipB, "centre"}, {b + 10, square, kRed, "square"}, {b + 35, square, kRed, "square"},
  };
  expectColours(checks, p, "P");
  // Half-way through its fade the square shows neither the clip nor its own red.
  EXPECT_FALSE(near(square[at10], kClipA) || near(square[at10], kRed)) << "square at 1.0 s: " << describe(square[at10]);
  // The banner is bright where the text goes once it is in; only the video shows there at first.
  EXPECT_LT(textBoxYMax(recording_, frames[at02]), 200);
  EXPECT_GE(textBoxYMax(recording_, frames[at10]), 200);
  EXPECT_GE(textBoxYMax(recording_, frames[b + 10]), 200);
}

TEST_F(GraphicsAcceptanceTest, EffectShapeAndClockItemsOverASplitClip) {
  makeClip("split.mov", "black", 4, "drawbox=x=960:y=0:w=960:h=1080:color=white:t=fill");
  using namespace graphics::items;
  auto blur = CVNCGItem::createWithFrame<CVNBackgroundEffectItem>({{860, 440}, {200, 200}});
  blur->setFilterName(kGaussianBlurFilterName);
  blur->setFilterInput(kBlurRadiusInputKey, Value(10.0));
  auto ellipse = CVNCGItem::createWithFrame<CVNShapeItem>({{200, 100}, {400, 300}});
  ellipse->setShapeType(kShapeTypeEllipse);
  ellipse->setFillType(kShapeFillRadialGradient);
  ellipse->fillGradient()->setGradient(*foundation::Gradient::withColors(
      {foundation::Color::calibratedRGB(1, 0, 0, 1), foundation::Color::calibratedRGB(0, 0, 1, 1)}, {0, 1}));
  auto triangle = CVNCGItem::createWithFrame<CVNShapeItem>({{1400, 100}, {300, 300}});
  triangle->setShapeType(kShapeTypePolygon);
  triangle->setPolygonSideCount(3);
  triangle->setFillColor(foundation::Color::calibratedRGB(0, 1, 0, 1));
  // The sheet's four quarters (dial, hour, minute and second hands) on a transparent ground: a black hand up
  // from each quarter's middle, and a grey ring round the dial. Black, as a white hand over the clip's white half
  // would turn unseen.
  const std::string hand = "between(mod(X,256),124,131)*between(mod(Y,256),24,127)";
  const std::string ring = "lt(X,256)*lt(Y,256)*between(hypot(X-128,Y-128),110,120)";
  const std::string grey = "'128*" + ring + "'";
  const std::string sheet = "color=c=black:s=512x512,format=rgba,geq=r=" + grey + ":g=" + grey + ":b=" + grey +
                            ":a='255*max(" + hand + "," + ring + ")'";
  auto clock = CVNCGItem::createWithFrame<CVNAnalogClockItem>({{1600, 700}, {256, 256}});
  clock->setURL(makePicture("sheet.png", sheet));
  const fs::path package = folder_ / "Effects.cg3";
  writePackage(package, {blur, ellipse, triangle, clock});
  startNode({"--graphics", package.string()});
  playToTheEnd({"split.mov"}, {1900, 8});

  // The clip's right half is white, clear of the items at its top.
  const std::vector<std::size_t> frames = renderedFrames(recording_, 1900, 8);
  const std::size_t p = firstNear(rendered(pixelPerFrame(recording_, 400, 830), frames), kRed);
  ASSERT_LT(p + 55, frames.size()) << "the ellipse's centre never turned red, or too late\n" << log();
  const Picture early = frameAt(recording_, frames[p + 5]);
  // Rows from the top: the blur covers rows 440–640 across the edge at x 960.
  for (const int x : {955, 965}) {
    const Rgb blurred = early.at(x, 540);
    EXPECT_TRUE(blurred[0] >= 40 && blurred[0] <= 215) << "(" << x << ", 540): " << describe(blurred);
  }
  struct Spot {
    int x, y;
    Rgb expected;
    int tolerance;
  };
  const Spot checks[] = {
      {950, 300, kBlack, 0}, {970, 300, kWhite, 0},       {400, 830, kRed, 16},
      {210, 690, kBlack, kTolerance}, {1595, 830, kGreen, kTolerance}, {1410, 690, kWhite, kTolerance},
  };
  for (const Spot& check : checks) {
    EXPECT_TRUE(near(early.at(check.x, check.y), check.expected, check.tolerance))
        << "(" << check.x << ", " << check.y << ") at P+5: " << describe(early.at(check.x, check.y)) << ", not "
        << describe(check.expected);
  }
  // Two seconds on, the second hand has turned 12 degrees.
  const std::array<int, 4> clockArea{1600, 124, 256, 256};
  const Picture clockEarly = frameAt(recording_, frames[p + 5], clockArea);
  const Picture clockLate = frameAt(recording_, frames[p + 55], clockArea);
  ASSERT_EQ(clockLate.bytes.size(), 256u * 256 * 3) << "no frame P+55";
  EXPECT_NE(clockEarly.bytes, clockLate.bytes);
}

TEST_F(GraphicsAcceptanceTest, FolderAndFeedTickersOfAnOpenedProjectCrawl) {
  const fs::path texts = folder_ / "texts";
  fs::create_directories(texts);
  for (const char* name : {"b", "a", "a10", "a2"}) std::ofstream(texts / (std::string(name) + ".txt")) << name;
  testing_support::HttpCaptureServer feeds(
      R"([{"status": 200, "headers": {"Content-Type": "application/rss+xml"}, "body": "<?xml version=\"1.0\"?>)"
      R"(<rss version=\"2.0\"><channel><title>Wire</title><link>{origin}</link><description>Wire</description>)"
      R"(<item><title>Feed headline</title><description>Feed text</description></item></channel></rss>"}])");
  ASSERT_FALSE(feeds.baseUrl().empty());
  const auto ticker = [](const std::string& xml, foundation::Rect frame) {
    ItemRef item = readItem(xml, frame);
    if (!item) return item;
    auto* text = dynamic_cast<graphics::items::CVNCGTextItem*>(item.get());
    text->setFillColor(foundation::Color::calibratedWhite(1, 1));
    text->setTextFontName("DejaVu Sans Bold");
    text->setFontSize(50);
    item->setIsPublished(true);
    return item;
  };
  const ItemRef folderTicker = ticker("<watchFolderTicker><speed>250</speed><watchFolderPath>" + texts.string() +
                                          "</watchFolderPath></watchFolderTicker>",
                                      {{0, 40}, {1920, 80}});
  const ItemRef feedTicker =
      ticker("<webFeedTicker><speed>250</speed><feedURL>" + feeds.baseUrl() + "/feed.xml</feedURL></webFeedTicker>",
             {{0, 160}, {1920, 80}});
  ASSERT_TRUE(folderTicker && feedTicker);
  folderTicker->setUniqueID("FolderTicker");
  feedTicker->setUniqueID("FeedTicker");
  const fs::path package = folder_ / "Tickers.cg3";
  const std::string projectID = writePackage(package, {folderTicker, feedTicker})->uniqueID();
  startNode({"--web", "127.0.0.1:0", "--graphics-project", package.string()});
  EXPECT_NE(rest("POST", "/v1.1/projects/" + projectID + "/play").find("true"), std::string::npos);

  // The folder's entries in name order as the item shows them to web clients; files written and removed follow.
  const auto titles = [&] {
    const Value item = foundation::CVNJSONUtilities::containerWithJSONData(
        rest("GET", "/v1.1/projects/" + projectID + "/items/" + folderTicker->uniqueID()));
    std::vector<std::string> shown;
    if (const platform::Array* content = item["Content"].array()) {
      for (const Value& entry : *content) shown.push_back(entry["Title"].stringOr(""));
    }
    return shown;
  };
  const auto waitForTitles = [&](const std::vector<std::string>& expected) {
    const auto giveUpAt = platform::Clock::current().now() + 20s;
    while (titles() != expected && platform::Clock::current().now() < giveUpAt) std::this_thread::sleep_for(200ms);
    return titles();
  };
  using Titles = std::vector<std::string>;
  EXPECT_EQ(waitForTitles({"a", "a2", "a10", "b"}), (Titles{"a", "a2", "a10", "b"})) << log();
  std::ofstream(texts / "c.txt") << "c";
  EXPECT_EQ(waitForTitles({"a", "a2", "a10", "b", "c"}), (Titles{"a", "a2", "a10", "b", "c"}));
  fs::remove(texts / "a2.txt");
  EXPECT_EQ(waitForTitles({"a", "a10", "b", "c"}), (Titles{"a", "a10", "b", "c"}));
  ASSERT_TRUE(feeds.waitForRequests(1));
  EXPECT_EQ(feeds.requests().front().header("User-Agent"), "CVNFeedParser");
  // Long enough a crawl for the checks below, on the project's clock, which moves a frame for each frame the
  // output records: a busy machine records the paced output far slower than real time, a handful of frames
  // in what would be seconds of them.
  const auto elapsed = [&] {
    return foundation::CVNJSONUtilities::containerWithJSONData(rest("GET", "/v1.1/projects/" + projectID))
        ["elapsed_time"].realOr(0);
  };
  const auto crawlEndsAt = platform::Clock::current().now() + 300s;
  while (elapsed() < 5 && platform::Clock::current().now() < crawlEndsAt) std::this_thread::sleep_for(200ms);
  EXPECT_GE(elapsed(), 5) << "the project did not play five seconds\n" << log();
  stopNode();

  // Rows from the top: the folder ticker's band is 960–1040, the feed ticker's 840–920.
  const std::vector<std::string> folderBand = acceptance::bandPerFrame(recording_, kWidth, 960, 81);
  const std::vector<std::string> feedBand = acceptance::bandPerFrame(recording_, kWidth, 840, 81);
  ASSERT_EQ(folderBand.size(), feedBand.size());
  std::size_t p = 0;
  while (p < folderBand.size() && leftmostBrightColumn(folderBand[p]) < 0) ++p;
  ASSERT_LT(p + 20, folderBand.size()) << "the folder ticker never showed\n" << log();
  // 250 points a second at 25 frames a second: 10 pixels a frame to the left. (An output that repeats
  // pictures for want of new ones in time stalls the crawl: the log says what it lost.)
  std::string steps;
  bool even = true;
  for (std::size_t n = p + 10; n < p + 20; ++n) {
    const int step = leftmostBrightColumn(folderBand[n]) - leftmostBrightColumn(folderBand[n + 1]);
    even = even && std::abs(step - 10) <= 2;
    steps += " " + std::to_string(step);
  }
  EXPECT_TRUE(even) << "columns moved by" << steps << " from P+10 on\n" << log();
  bool feedShown = false;
  for (std::size_t n = p; n < std::min(p + 100, feedBand.size()) && !feedShown; ++n)
    feedShown = leftmostBrightColumn(feedBand[n]) >= 0;
  EXPECT_TRUE(feedShown) << "the feed ticker showed nothing within 100 frames of P";
}

TEST_F(GraphicsAcceptanceTest, PackagesOnTheirOwnAndAnOpenedProjectShareTheOutput) {
  makeClip("A.mov", "0x2040C0", 2);
  makeClip("B.mov", "0x20C040", 2);
  const fs::path opened = folder_ / "Opened.cg3";
  // Rows from the top 880–980, clear of the banner and the square.
  auto blue = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNShapeItem>({{100, 100}, {200, 100}});
  blue->setFillColor(foundation::Color::calibratedRGB(0, 0, 1, 1));
  blue->setStrokeWidth(0);
  const std::string projectID = writePackage(opened, {blue})->uniqueID();
  startNode({"--graphics", writeBannerPackage().string(), "--graphics-project", opened.string(), "--web",
             "127.0.0.1:0"});
  EXPECT_NE(rest("POST", "/v1.1/projects/" + projectID + "/play").find("true"), std::string::npos);
  playToTheEnd({"A.mov", "B.mov"}, {8, 8});

  // Ten rendered frames into clip B (on a loaded machine the clips may play slower than the clock).
  const std::vector<std::size_t> frames = renderedFrames(recording_);
  const std::vector<Rgb> centre = rendered(pixelPerFrame(recording_, 960, 540), frames);
  const std::size_t b = firstNear(centre, kClipB) + 10;
  ASSERT_LT(b, centre.size()) << "clip B never showed\n" << log();
  const Picture picture = frameAt(recording_, frames[b]);
  EXPECT_TRUE(near(picture.at(960, 540), kClipB)) << describe(picture.at(960, 540));
  EXPECT_TRUE(near(picture.at(1560, 190), kRed)) << "the package's square: " << describe(picture.at(1560, 190));
  EXPECT_TRUE(near(picture.at(200, 930), kBlue)) << "the opened project's item: " << describe(picture.at(200, 930))
                                                 << "\n" << log();
}

// Over clips A and B, looping: the movie plays and loops in sync with the project's clock, the sequence
// steps a picture every five frames and starts again after ten, and the live input's test pattern moves.
// The output's sound still comes from the clips alone, so the sound item's level is not checked.
TEST_F(GraphicsAcceptanceTest, TheMovieTheSequenceAndTheLiveInputPlayOverTheVideo) {
  // The live input sends no tone of its own here: only the sound item's is heard.
  const std::string sources =
      "<array><dict><key>displayName</key><string>Cam 1</string><key>inputDisplayName</key><string>Fake Input "
      "1</string><key>enabled</key><integer>1</integer><key>inputSettings</key><dict><key>displayModeName</key>"
      "<string>1080p25</string><key>audioChannels</key><string>0</string></dict></dict></array>";
  makeClip("A.mov", "0x2040C0", 2);
  makeClip("B.mov", "0x20C040", 2);
  startNode({"--graphics", writeMediaPackage().string(), "-ZiraSources", sources});
  ASSERT_NO_FATAL_FAILURE(play({"A.mov", "B.mov"}, true));
  // Six seconds and more: A, B, A and B again.
  std::vector<std::string> clips;
  EXPECT_TRUE(pollStatusUntil([&](const Value& status) {
    const std::string clip = status["clipPlaybackUniqueID"].stringOr("");
    if (status["status"].stringOr("") == "PLAYING" && (clips.empty() || clips.back() != clip)) clips.push_back(clip);
    return clips.size() >= 4;
  })) << "the clips did not play twice";
  // The output trails the status by a few frames, which the checks below never reach: they read the project's
  // first 2.6 s and its 2 s tone, long recorded once the status is six seconds on. A recording cut short fails
  // them (the sequence's round, the tone's 50 frames).
  ASSERT_NO_FATAL_FAILURE(stopNode());

  const std::vector<std::size_t> frames = renderedFrames(recording_);
  const auto pixels = pixelsPerFrame(recording_, {{964, 916}, {420, 300}});
  const std::vector<Rgb> sequence = rendered(pixels[0], frames);
  const std::vector<Rgb> movie = rendered(pixels[1], frames);
  ASSERT_EQ(sequence.size(), movie.size());
  // P: the first frame of the sequence's picture 0, the project's start.
  // The sequence's picture in each frame (-1 for none) reads the project's clock: a picture every 0.2 s.
  // A loaded machine renders frames late and the clock then moves on in fewer of them, so the checks
  // follow the clock rather than count frames from P.
  const std::vector<int> picture = sequencePictures(sequence);
  // P, the project's start, then 0.4 s (picture 2), 1.4 s (picture 7), 2.0 s (picture 0 again) and 2.4 s.
  const std::size_t p = firstShowing(picture, 0, 0);
  const std::size_t at04 = firstShowing(picture, 2, p);
  const std::size_t at14 = firstShowing(picture, 7, at04);
  const std::size_t at24 = firstShowing(picture, 2, firstShowing(picture, 0, at14));
  ASSERT_LT(std::max(at24, at04 + 5), sequence.size()) << "the sequence did not go round once from frame " << p << " of "
                                       << sequence.size() << "\n" << node_->process->standardError();
  // Each picture for a while, then the next; after the tenth the first again.
  std::size_t outOfOrder = 0;
  while (++outOfOrder < at24 - p && (picture[p + outOfOrder] == picture[p + outOfOrder - 1] ||
                                      picture[p + outOfOrder] == (picture[p + outOfOrder - 1] + 1) % 10)) {
  }
  EXPECT_EQ(outOfOrder, at24 - p) << "picture " << picture[p + outOfOrder] << " at P+" << outOfOrder;
  constexpr Rgb kYellow{255, 255, 0};
  constexpr Rgb kCyan{0, 255, 255};
  const Check checks[] = {{at04, movie, kYellow, "movie"}, {at14, movie, kCyan, "movie"}, {at24, movie, kYellow, "movie"}};
  expectColours(checks, p, "P");
  // The live input's test pattern: bright and dark parts, moving (a loaded machine may show one of its
  // pictures twice, so five frames apart).
  const std::string live = regionLuma(recording_, frames[at04], 1180, 120, 640, 360);
  ASSERT_EQ(live.size(), 640u * 360u);
  const auto [darkest, brightest] = std::minmax_element(live.begin(), live.end(), [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  });
  EXPECT_GE(static_cast<unsigned char>(*brightest) - static_cast<unsigned char>(*darkest), 100);
  EXPECT_TRUE(live != regionLuma(recording_, frames[at04 + 5], 1180, 120, 640, 360)) << "the live picture stands still";
  // The sound item's 2 s tone (-9 dBFS RMS) from the project's start, over the clips' silence, then
  // silence. A loaded machine fills in for late frames with silent ones (black from the mixer, or the
  // last picture again in a slot the output left out), each rendered frame keeping its own sound; that
  // spreads the tone's frames out, so they are counted rather than timed: 50 whole frames at its
  // level, the first within 0.2 s of P (the sequence's first picture may come a few frames late), and
  // not a sound anywhere else.
  const std::vector<double> levels = soundLevelPerFrame(recording_, 48000 / 25);
  std::vector<std::size_t> sounding;
  for (std::size_t n = 0; n < levels.size(); ++n) {
    if (levels[n] > -60) sounding.push_back(n);
  }
  ASSERT_EQ(sounding.size(), 50u) << "frames with sound\n" << log();
  EXPECT_LE(std::max(sounding.front(), frames[p]) - std::min(sounding.front(), frames[p]), 5u)
      << "the tone's first frame " << sounding.front() << ", P's " << frames[p];
  for (std::size_t n : sounding) EXPECT_NEAR(levels[n], -9.03, 0.2) << "frame " << n;
}

}  // namespace
}  // namespace standin
