// Per-clip graphics as the application drives them: a project opened with
// --graphics-project, five chained clips whose values go to the node as clip
// attributes (pladditems, then plreplaceitematindex as the Attributes pane
// sends an edit), and the recording of the paced output read back on every
// frame of every clip, its first and last included: which text the title
// shows (by how far it reaches to the right), which picture the logo and the
// reel show, whether the badge the file hides shows. The frames that mix two
// clips show the values of the clip coming in. A clip's movie is opened and
// its first pictures decoded when the engine takes the clip, so the reel shows
// it from the clip's first frame, as the clip's text and picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "tests/common/MediaFixtures.h"
#include "tests/node-standin/graphics_acceptance/NodeRecordingTest.h"

namespace standin::clip_graphics {
namespace {

namespace fs = std::filesystem;
using acceptance::describe;
using acceptance::near;
using acceptance::Rgb;
using platform::Dictionary;
using platform::Value;
using testing_support::shellQuoted;

constexpr int kWidth = 1920, kHeight = 1080;
using acceptance::kHdColours;
// The title's box (rows from the top) and the band its letters cover: white, 96 px, from x = 100.
constexpr int kTitleLeft = 100, kTitleTop = 800, kBandTop = 830, kBandHeight = 50;
// The logo: red in the file (the node's media also hold a green one), 200 × 200, its middle here.
constexpr std::pair<int, int> kLogoMiddle{1700, 200};
// The badge: blue, 200 × 200, hidden in the file.
constexpr std::pair<int, int> kBadgeMiddle{1100, 200};
// The reel: a movie, yellow in the file (the node's media also hold a cyan one), 320 × 180.
constexpr std::pair<int, int> kReelMiddle{360, 290};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kCyan{0, 255, 255};
constexpr std::pair<int, int> kCorner{20, 20};
// The middle of the Photo item's photo (writeShowPackage).
constexpr std::pair<int, int> kPhotoMiddle{1500, 900};
constexpr int kTolerance = 14;
// The last clip's cross fade: a second.
constexpr std::size_t kCrossFadeFrames = 25;

// What the title shows, by its right edge: the file's "I", "MMMM", eight W and twelve W.
enum class Title { FileText, FourM, EightW, TwelveW, None };

Title titleOfRightEdge(int edge) {
  if (edge < 0) return Title::None;
  if (edge < kTitleLeft + 150) return Title::FileText;
  if (edge < kTitleLeft + 700) return Title::FourM;
  if (edge < kTitleLeft + 1050) return Title::EightW;
  return Title::TwelveW;
}

const char* nameOf(Title title) {
  switch (title) {
    case Title::FileText: return "the file's I";
    case Title::FourM: return "MMMM";
    case Title::EightW: return "eight W";
    case Title::TwelveW: return "twelve W";
    case Title::None: return "no title";
  }
  return "?";
}

// The rightmost column of a band with a grey level of 200 or more; -1 when none.
int rightmostBrightColumn(const std::string& band) {
  int rightmost = -1;
  for (std::size_t i = 0; i < band.size(); ++i) {
    const int column = static_cast<int>(i % kWidth);
    if (static_cast<unsigned char>(band[i]) >= 200 && column > rightmost) rightmost = column;
  }
  return rightmost;
}

struct Row {
  const char* name;
  Rgb colour;                       // the clip's picture, told apart in the corner
  Dictionary attributes;            // sent with pladditems
  Dictionary editedWhileBeforePlays;  // sent as the clip before it plays (empty: none)
  Title title;
  std::optional<Rgb> logo;  // none: hidden
  bool badgeShown;
  Rgb reel;
};

// A 1080p25 project file's head named `title`, up to where its items begin.
std::string projectHead(const std::string& title) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<CGProject title=\"" + title +
         "\" collectAssets=\"false\" width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" "
         "interlaced=\"false\" uniqueID=\"" + title + "\" xsdVersion=\"2.5\" cgVersion=\"\"><pauseFrames/><items>";
}

class ClipGraphicsTableTest : public acceptance::NodeRecordingTest {
 protected:
  // A still clip of `colour`, three seconds unless told; `numbered`: each of its pictures tells its number by
  // where a white square lies on the row kNumberRow (numberOfPicture).
  void makeClip(const std::string& name, const Rgb& colour, int seconds = 3, bool numbered = false) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", colour[0], colour[1], colour[2]);
    const std::string filter =
        numbered ? " -f lavfi -i color=c=white:s=20x20:r=25 -filter_complex " +
                       shellQuoted("[0][1]overlay=x=" + std::to_string(kFirstNumberColumn) + "+n*" +
                                   std::to_string(kNumberStep) + ":y=" + std::to_string(kNumberRow - 10) +
                                   ":shortest=1," + kHdColours)
                 : std::string(" -vf ") + kHdColours;
    ASSERT_TRUE(testing_support::runCommand(std::string("ffmpeg -v error -y -f lavfi -i color=c=0x") + hex +
                                            ":s=1920x1080:r=25:d=" + std::to_string(seconds) + filter +
                                            " -colorspace bt709 -c:v libx264 -preset ultrafast -crf 10 " +
                                            shellQuoted(media_ / name)));
  }
  // The number of a numbered clip's picture from its row kNumberRow; -1 for none.
  static int numberOfPicture(const std::string& row) {
    const int right = rightmostBrightColumn(row);
    if (right < kFirstNumberColumn) return -1;
    return (right - 19 - kFirstNumberColumn + kNumberStep / 2) / kNumberStep;
  }
  static constexpr int kNumberRow = 110, kFirstNumberColumn = 60, kNumberStep = 30;

  // A camera's photo, 24 megapixels of fine detail that take a good part of a second to decode on a loaded
  // machine, `centre` (a colour ffmpeg knows) filling its middle third: a 200 × 200 logo shows it at its middle.
  fs::path makePhoto(const std::string& name, const std::string& centre) {
    const fs::path photo = media_ / name;
    EXPECT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 -vf drawbox=x=2000:y=1333:w=2000:h=1334:"
        "color=" + centre + ":t=fill -q:v 2 " + shellQuoted(photo)));
    return photo;
  }

  // A movie of `colour` at `path`, two seconds.
  void makeMovie(const fs::path& path, const char* colour) {
    ASSERT_TRUE(testing_support::runCommand(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour +
                                            ":s=640x360:r=25:d=2 -vf " + kHdColours +
                                            " -colorspace bt709 -c:v libx264 -preset ultrafast " + shellQuoted(path)));
  }

  // "Lower": a published title whose file says "I", a published red logo, a published blue badge the file
  // hides and a published looping yellow reel, all on for good once started.
  fs::path writePackage() {
    const auto base = [](const std::string& id, int x, int top, int width, int height, bool hidden = false) {
      return "<uniqueID>" + id + "</uniqueID><displayName>" + id + "</displayName><origin x=\"" + std::to_string(x) +
             "\" y=\"" + std::to_string(kHeight - top - height) + "\"/><size width=\"" + std::to_string(width) +
             "\" height=\"" + std::to_string(height) +
             "\"/><beginTime>0.000000</beginTime><holdDuration>5.000000</holdDuration><stayForever>true</stayForever>"
             "<stopDelay>0.000000</stopDelay><locked>false</locked><hidden>" +
             (hidden ? "true" : "false") +
             "</hidden><published>true</published><flipHorizontal>false</flipHorizontal><flipVertical>false</flipVertical>"
             "<keepAspectRatio>false</keepAspectRatio>";
    };
    const fs::path red = makePicture("red.png", "color=c=red:s=200x200");
    const fs::path blue = makePicture("blue.png", "color=c=blue:s=200x200");
    const fs::path yellow = folder_ / "yellow.mov";
    makeMovie(yellow, "yellow");
    const auto image = [&](const std::string& element, const fs::path& picture) {
      return element + "<imagePath>" + picture.string() +
             "</imagePath><premultiplyByAlpha>true</premultiplyByAlpha><originalPath/><relativePath/><assetID/>";
    };
    const fs::path package = folder_ / "Lower.cg3";
    fs::create_directories(package);
    std::ofstream(package / "project.xml")
        << projectHead("Lower") << "<textField>"
        << base("Title", kTitleLeft, kTitleTop, 1700, 160)
        << "<fontName>DejaVu Sans Bold</fontName><fontSize>96</fontSize>"
           "<fillColor red=\"255\" green=\"255\" blue=\"255\" alpha=\"255\"/>"
           "<strokeColor red=\"0\" green=\"0\" blue=\"0\" alpha=\"0\"/><strokeWidth>0</strokeWidth>"
           "<hTextAlign>left</hTextAlign><vTextAlign>top</vTextAlign><text xml:space=\"preserve\">I</text>"
           "<shrink>false</shrink><autoresizeTextBox>false</autoresizeTextBox></textField><image>"
        << image(base("Logo", kLogoMiddle.first - 100, kLogoMiddle.second - 100, 200, 200), red) << "</image><image>"
        << image(base("Badge", kBadgeMiddle.first - 100, kBadgeMiddle.second - 100, 200, 200, true), blue)
        << "</image><movie>" << base("Reel", kReelMiddle.first - 160, kReelMiddle.second - 90, 320, 180)
        << "<moviePath>" << yellow.string()
        << "</moviePath><originalPath/><relativePath/><loop>true</loop><assetID/>"
           "<continueOnPause>false</continueOnPause><allowSmartResize>false</allowSmartResize>"
           "<premultiplyByAlpha>false</premultiplyByAlpha><invertFieldOrder>false</invertFieldOrder></movie>"
           "</items><smiles/><thumbnail/></CGProject>\n";
    return package;
  }

  // The clip of row `index` as the application sends it, its attributes added to the clip's own.
  Dictionary clipOf(std::size_t index, const Dictionary& attributes) const {
    Dictionary made = clip("clip" + std::to_string(index) + ".mov", index);
    Dictionary values = *made["clipInfoAttributes"].dictionary();
    for (const auto& [name, value] : attributes) values[name] = value;
    made["clipInfoAttributes"] = Value(std::move(values));
    return made;
  }

  // "Show": one published image item, "Photo", the file's red picture at 2400 x 1350 from (300, 300), a still
  // zoomed in past the output's corner: a camera photo is decoded at half its size (3000 x 2000), so the
  // item's picture budget holds only two clips' photos at once.
  fs::path writeShowPackage() {
    const fs::path red = makePicture("red.png", "color=c=red:s=200x200");
    const fs::path package = folder_ / "Show.cg3";
    fs::create_directories(package);
    std::ofstream(package / "project.xml")
        << projectHead("Show") << "<image><uniqueID>Photo</uniqueID>"
           "<displayName>Photo</displayName><origin x=\"300\" y=\"-570\"/><size width=\"2400\" height=\"1350\"/>"
           "<beginTime>0.000000</beginTime><holdDuration>5.000000</holdDuration><stayForever>true</stayForever>"
           "<stopDelay>0.000000</stopDelay><locked>false</locked><hidden>false</hidden><published>true</published>"
           "<flipHorizontal>false</flipHorizontal><flipVertical>false</flipVertical><keepAspectRatio>false"
           "</keepAspectRatio><imagePath>"
        << red.string()
        << "</imagePath><premultiplyByAlpha>true</premultiplyByAlpha><originalPath/><relativePath/><assetID/></image>"
           "</items><smiles/><thumbnail/></CGProject>\n";
    return package;
  }

  // A camera's photo as makePhoto makes it, made once for the build folder; `progressive` as many cameras and
  // editors save them, which decodes whole whatever size it is shown at.
  fs::path makeShowPhoto(const std::string& name, const std::string& centre, bool progressive = false) {
    const fs::path photo = media_ / name;
    const fs::path baseline = progressive ? folder_ / ("baseline-" + name) : photo;
    EXPECT_TRUE(testing_support::makeFileOnce(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 -vf drawbox=x=2000:y=1333:w=2000:h=1334:"
        "color=" + centre + ":t=fill -q:v 2",
        baseline));
    if (progressive) {
      EXPECT_TRUE(testing_support::runCommand("jpegtran -progressive -outfile " + shellQuoted(photo) + " " +
                                              shellQuoted(baseline)));
    }
    return photo;
  }

  // Waits until the newest frame of `recording` shows `colour` at `point`; false after a minute.
  bool waitForNewestFrame(const fs::path& recording, std::pair<int, int> point, const Rgb& colour) const {
    const auto giveUpAt = platform::Clock::current().now() + std::chrono::seconds(60);
    while (platform::Clock::current().now() < giveUpAt) {
      const std::optional<Rgb> pixel = acceptance::newestPixel(recording, point.first, point.second);
      if (pixel && near(*pixel, colour, kTolerance)) return true;
    }
    return false;
  }

  // A clip as the recording shows it: its colour in the corner, the colour its picture shows in the middle of
  // an item, and how many frames it has.
  struct ShownClip {
    Rgb corner;
    Rgb picture;
    std::size_t leastFrames;
    std::size_t mostFrames = std::numeric_limits<std::size_t>::max();
  };

  // Every frame of each clip in the recording, told apart by its corner, its first and last among them,
  // shows the clip's picture at `item`.
  void expectEveryFrameShowsItsPicture(const fs::path& recording, std::pair<int, int> item,
                                       const std::vector<ShownClip>& clips) {
    const std::vector<std::vector<Rgb>> pixels = acceptance::pixelsPerFrame(recording, {kCorner, item});
    ASSERT_FALSE(pixels[0].empty()) << log();
    for (std::size_t i = 0; i < clips.size(); ++i) {
      std::vector<std::size_t> frames;
      for (std::size_t n = 0; n < pixels[0].size(); ++n) {
        if (near(pixels[0][n], clips[i].corner, kTolerance)) frames.push_back(n);
      }
      EXPECT_GE(frames.size(), clips[i].leastFrames) << "clip " << i << " is not in the recording\n" << log();
      EXPECT_LE(frames.size(), clips[i].mostFrames) << "clip " << i << " is in the recording\n" << log();
      std::string wrong;
      std::size_t wrongFrames = 0;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const Rgb& shown = pixels[1][frames[k]];
        if (near(shown, clips[i].picture, 40)) continue;
        if (++wrongFrames <= 8)
          wrong += "\n  frame " + std::to_string(k) + " of " + std::to_string(frames.size()) + ": picture " +
                   describe(shown) + ", not " + describe(clips[i].picture);
      }
      EXPECT_EQ(wrongFrames, 0u) << "clip " << i << wrong << "\n" << log();
    }
  }
};

TEST_F(ClipGraphicsTableTest, EachClipShowsItsOwnTextTheFilesOrAnEditMadeWhileItWasNext) {
  const fs::path green = media_ / "green.png";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=0x00FF00:s=200x200 -frames:v 1 " +
                                          shellQuoted(green)));
  const fs::path cyan = media_ / "cyan.mov";
  ASSERT_NO_FATAL_FAILURE(makeMovie(cyan, "cyan"));
  const Row rows[] = {
      {"runs and sets a title, the logo's picture and the reel's movie", {0x30, 0x30, 0x30},
       {{"Lower: Runs During Clip", Value("Yes")}, {"Lower: Title", Value("WWWWWWWW")},
        {"Lower: Logo", Value(green.string())}, {"Lower: Reel", Value(cyan.string())}},
       {}, Title::EightW, kGreen, false, kCyan},
      {"sets nothing: the project runs on with the file's text, picture, movie and hidden badge", {0x20, 0x30, 0x60},
       {}, {}, Title::FileText, kRed, false, kYellow},
      {"sets only the title and shows the badge: the project stays on air", {0x20, 0x60, 0x30},
       {{"Lower: Title", Value("MMMM")}, {"Lower: Badge: Hidden", Value("No")}}, {}, Title::FourM, kRed, true,
       kYellow},
      {"hides the logo; its title given while the clip before plays", {0x70, 0x20, 0x20},
       {{"Lower: Logo: Hidden", Value("Yes")}}, {{"Lower: Title", Value("WWWWWWWWWWWW")}}, Title::TwelveW,
       std::nullopt, false, kYellow},
      {"sets nothing; a cross fade given while the clip before plays", {0x10, 0x20, 0x70}, {},
       {{"Transition", Value("Cross Fade")}, {"Transition Duration", Value("1")}}, Title::FileText, kRed, false,
       kYellow},
  };
  std::vector<Dictionary> clips;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", rows[i].colour));
    clips.push_back(clipOf(i, rows[i].attributes));
  }
  ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writePackage().string()}));
  ASSERT_NO_FATAL_FAILURE(playClips(clips));

  // Each edit as the pane sends it: the whole clip again, while the clip before is a second in (the node
  // has read it ahead by then).
  for (std::size_t i = 1; i < std::size(rows); ++i) {
    if (rows[i].editedWhileBeforePlays.empty()) continue;
    Dictionary values = rows[i].attributes;
    for (const auto& [name, value] : rows[i].editedWhileBeforePlays) values[name] = value;
    const std::string before = "P" + std::to_string(i - 1);
    ASSERT_TRUE(pollStatusUntil([&](const Value& status) {
      return status["clipPlaybackUniqueID"].stringOr("") == before && status["position"].realOr(0) >= 1;
    })) << rows[i].name << "\n" << log();
    const std::string text = platform::writePropertyList(Value(clipOf(i, values))).value();
    ASSERT_EQ(client_->command("plreplaceitematindex " + std::to_string(i) + " " + text), "OK\r\n") << rows[i].name;
  }
  ASSERT_NO_FATAL_FAILURE(endAfterClip("P" + std::to_string(std::size(rows) - 1), kCorner));
  EXPECT_NE(log().find("the clips after 'P3' are read again: 'P4' changed"), std::string::npos) << log();

  // Each frame's clip by its corner; a frame near none of them mixes two, and shows the values of the clip
  // fading in: the one that comes next in the recording.
  const std::vector<std::vector<Rgb>> pixels =
      acceptance::pixelsPerFrame(recording_, {kCorner, kLogoMiddle, kBadgeMiddle, kReelMiddle});
  const std::vector<std::string> bands = acceptance::bandPerFrame(recording_, kWidth, kBandTop, kBandHeight);
  ASSERT_FALSE(pixels[0].empty()) << log();
  ASSERT_EQ(bands.size(), pixels[0].size()) << log();
  std::map<std::size_t, std::vector<std::size_t>> framesOf;  // row -> its frames, in order
  std::vector<std::size_t> mixed;
  for (std::size_t n = 0; n < pixels[0].size(); ++n) {
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      if (near(pixels[0][n], rows[i].colour, kTolerance)) row = i;
    }
    if (row) {
      framesOf[*row].push_back(n);
    } else if (!near(pixels[0][n], {0, 0, 0}, kTolerance)) {
      mixed.push_back(n);
    }
  }
  // What a frame shows against what its row sets; empty when all is as set. A hidden item leaves the
  // clip's picture, as the frame's corner shows it. A clip's text, picture and movie are made ready when the
  // clip is taken, and on air from its first frame.
  const auto faults = [&](std::size_t n, const Row& row) {
    std::string found;
    const Title title = titleOfRightEdge(rightmostBrightColumn(bands[n]));
    if (title != row.title) found += std::string(" title ") + nameOf(title) + ", not " + nameOf(row.title) + ";";
    const Rgb& picture = pixels[0][n];
    if (!near(pixels[1][n], row.logo.value_or(picture), 40))
      found += " logo " + describe(pixels[1][n]) + ", not " + (row.logo ? describe(*row.logo) : "hidden") + ";";
    if (!near(pixels[2][n], row.badgeShown ? kBlue : picture, 40))
      found += " badge " + describe(pixels[2][n]) + ", not " + (row.badgeShown ? "shown" : "hidden") + ";";
    if (!near(pixels[3][n], row.reel, 40))
      found += " reel " + describe(pixels[3][n]) + ", not " + describe(row.reel) + ";";
    return found;
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::vector<std::size_t>& frames = framesOf[i];
    ASSERT_GE(frames.size(), 40u) << "the clip is not in the recording\n" << log();
    // Every frame of the clip, its first and last among them, and the frames that mix it in.
    std::vector<std::size_t> shown;
    for (const std::size_t n : mixed) {
      if (n < frames.front() && (i == 0 || n > framesOf[i - 1].back())) shown.push_back(n);
    }
    shown.insert(shown.end(), frames.begin(), frames.end());
    // The first frames of a cross fade hardly differ from the clip fading out, whose frames they seem to be:
    // there, from one frame on, the values may already be those of the clip fading in.
    const bool fadesOut = i + 1 < std::size(rows) && rows[i + 1].editedWhileBeforePlays.count("Transition") != 0;
    const std::size_t seeming = fadesOut ? kCrossFadeFrames + 1 - std::min(mixed.size(), kCrossFadeFrames) : 0;
    bool nextClipsValues = false;
    std::string wrong;
    std::size_t wrongFrames = 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const std::size_t n = shown[k];
      if (k + seeming >= shown.size()) nextClipsValues = nextClipsValues || faults(n, rows[i + 1]).empty();
      const std::string found = nextClipsValues ? faults(n, rows[i + 1]) : faults(n, rows[i]);
      if (found.empty()) continue;
      if (++wrongFrames <= 8) wrong += "\n  frame " + std::to_string(k) + " of " + std::to_string(shown.size()) + ":" + found;
    }
    EXPECT_EQ(wrongFrames, 0u) << wrong << "\n" << log();
  }
  // The cross fade of a second into the last clip; the other clips cut.
  EXPECT_GE(mixed.size(), 12u);
  EXPECT_LE(mixed.size(), kCrossFadeFrames);
}

// Short clips, each setting the reel to a movie of its own, the last setting none (the file's yellow one):
// each movie is opened when the engine takes its clip, several at once, and is on air from the clip's first
// frame to its last.
TEST_F(ClipGraphicsTableTest, EachShortClipShowsItsOwnMovieFromItsFirstFrame) {
  constexpr Rgb kMagenta{255, 0, 255};
  struct MovieRow {
    Rgb colour;         // the clip's picture, told apart in the corner
    const char* movie;  // as ffmpeg names it; none: the file's
    Rgb reel;
  };
  const MovieRow rows[] = {{{0x30, 0x30, 0x30}, "cyan", kCyan},
                           {{0x20, 0x30, 0x60}, "magenta", kMagenta},
                           {{0x20, 0x60, 0x30}, "blue", kBlue},
                           {{0x70, 0x20, 0x20}, nullptr, kYellow}};
  std::vector<Dictionary> clips;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", rows[i].colour, 2));
    Dictionary attributes;
    if (i == 0) attributes["Lower: Runs During Clip"] = Value("Yes");
    if (rows[i].movie) {
      const fs::path movie = media_ / (std::string(rows[i].movie) + ".mov");
      ASSERT_NO_FATAL_FAILURE(makeMovie(movie, rows[i].movie));
      attributes["Lower: Reel"] = Value(movie.string());
    }
    clips.push_back(clipOf(i, attributes));
  }
  ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writePackage().string()}));
  ASSERT_NO_FATAL_FAILURE(playClipsToTheEnd(clips, kCorner));

  // Each frame's clip by its corner, and what the reel shows there.
  const std::vector<std::vector<Rgb>> pixels = acceptance::pixelsPerFrame(recording_, {kCorner, kReelMiddle});
  ASSERT_FALSE(pixels[0].empty()) << log();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    std::size_t frames = 0, wrong = 0;
    std::string firstWrong;
    for (std::size_t n = 0; n < pixels[0].size(); ++n) {
      if (!near(pixels[0][n], rows[i].colour, kTolerance)) continue;
      if (!near(pixels[1][n], rows[i].reel, 40) && wrong++ == 0)
        firstWrong = "its frame " + std::to_string(frames) + " shows " + describe(pixels[1][n]);
      ++frames;
    }
    ASSERT_GE(frames, 40u) << "clip " << i << " is not in the recording\n" << log();
    EXPECT_EQ(wrong, 0u) << "clip " << i << ": of " << frames << " frames, " << wrong << " without the reel's "
                         << describe(rows[i].reel) << " (" << firstWrong << ")\n" << log();
  }
}

// The first clip's picture is a camera's photo, slow to decode: the clip waits for it as for its own first
// pictures and shows it from its first frame. So does another photo after a clip, and each clip after a photo
// shows the project file's own picture from its first frame, however large the photo before it.
TEST_F(ClipGraphicsTableTest, ACameraPhotoIsOnAirFromItsClipsFirstFrameAndTheFilesPictureFromTheNext) {
  constexpr Rgb kMagenta{255, 0, 255};
  struct PhotoRow {
    const char* name;
    Rgb colour;  // the clip's picture, told apart in the corner
    int seconds;
    std::optional<fs::path> photo;  // none: the file's red logo
    Rgb logo;
  };
  const PhotoRow rows[] = {
      {"the first clip, of two seconds, runs the project with a photo", {0x30, 0x30, 0x30}, 2,
       makePhoto("first.jpg", "0x00FF00"), kGreen},
      {"three seconds of the file's picture", {0x20, 0x30, 0x60}, 3, std::nullopt, kRed},
      {"two seconds of another photo", {0x20, 0x60, 0x30}, 2, makePhoto("later.jpg", "0xFF00FF"), kMagenta},
      {"the file's picture again", {0x70, 0x20, 0x20}, 3, std::nullopt, kRed},
  };
  std::vector<Dictionary> clips;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", rows[i].colour, rows[i].seconds));
    Dictionary attributes;
    if (i == 0) attributes["Lower: Runs During Clip"] = Value("Yes");
    if (rows[i].photo) attributes["Lower: Logo"] = Value(rows[i].photo->string());
    clips.push_back(clipOf(i, attributes));
  }
  ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writePackage().string()}));
  ASSERT_NO_FATAL_FAILURE(playClipsToTheEnd(clips, kCorner));

  std::vector<ShownClip> shown;
  for (const PhotoRow& row : rows) shown.push_back({row.colour, row.logo, static_cast<std::size_t>(row.seconds * 20)});
  expectEveryFrameShowsItsPicture(recording_, kLogoMiddle, shown);
}

// A slideshow: clips each setting the logo to a picture of their own, the engine taking several of them at
// once (it reads seconds ahead), the last setting nothing. Every clip shows its own picture from its first
// frame to its last, whether the pictures are small or camera photos, distinct or named again; and its own
// title, where the clips set one each. Cut from the
// full table to keep the run short: eight pictures (five already take more clips than the engine reads
// ahead), 3 s clips (2 s ones wait as long and hold the same pictures), and a full-screen photo on a 2160
// output (the slideshow benchmark measures it).
TEST_F(ClipGraphicsTableTest, EveryClipOfASlideshowShowsItsOwnPictureFromItsFirstFrame) {
  constexpr Rgb kWhite{255, 255, 255}, kMagenta{255, 0, 255};
  struct Picture {
    std::string centre;  // as ffmpeg names it
    Rgb colour;
  };
  const Picture pictures[] = {{"0x00FF00", kGreen},  {"0xFF00FF", kMagenta}, {"0x0000FF", kBlue},
                              {"0xFFFF00", kYellow}, {"0x00FFFF", kCyan},    {"0xFFFFFF", kWhite}};
  // The clips' own colours, told apart in the corner.
  const Rgb corners[] = {{0x30, 0x30, 0x30}, {0x20, 0x30, 0x60}, {0x20, 0x60, 0x30},
                         {0x70, 0x20, 0x20}, {0x10, 0x20, 0x70}, {0x60, 0x60, 0x20}};
  struct Show {
    const char* name;
    bool photos;
    int seconds;
    std::vector<std::size_t> picturesOfClips;  // into `pictures`, one a clip; the last clip sets none
    bool titles = false;                       // each clip sets a title of its own, in turn
  };
  const std::pair<const char*, Title> titles[] = {
      {"MMMM", Title::FourM}, {"WWWWWWWW", Title::EightW}, {"WWWWWWWWWWWW", Title::TwelveW}};
  const Show shows[] = {
      {"five small pictures and titles, 1 s clips", false, 1, {0, 1, 2, 3, 4}, true},
      {"two small pictures named in turn, 1 s clips", false, 1, {0, 1, 0, 1, 0}},
      {"five 24-megapixel photos, 2 s clips", true, 2, {0, 1, 2, 3, 4}},
  };
  for (std::size_t s = 0; s < std::size(shows); ++s) {
    const Show& show = shows[s];
    SCOPED_TRACE(show.name);
    const fs::path recording = folder_.path() / ("show" + std::to_string(s) + ".mkv");
    std::vector<Dictionary> clips;
    for (std::size_t i = 0; i <= show.picturesOfClips.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", corners[i], show.seconds));
      Dictionary attributes;
      if (i == 0) attributes["Lower: Runs During Clip"] = Value("Yes");
      if (i < show.picturesOfClips.size()) {
        const Picture& shown = pictures[show.picturesOfClips[i]];
        const std::string name = "slide" + shown.centre + (show.photos ? ".jpg" : ".png");
        const fs::path file = media_ / name;
        if (show.photos) {
          makePhoto(name, shown.centre);
        } else {
          ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + shown.centre +
                                                  ":s=200x200 -frames:v 1 " + shellQuoted(file)));
        }
        attributes["Lower: Logo"] = Value(file.string());
        if (show.titles) attributes["Lower: Title"] = Value(titles[i % std::size(titles)].first);
      }
      clips.push_back(clipOf(i, attributes));
    }
    ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writePackage().string()}, "1080p25", recording));
    ASSERT_NO_FATAL_FAILURE(playClipsToTheEnd(clips, kCorner));

    const std::vector<std::vector<Rgb>> pixels = acceptance::pixelsPerFrame(recording, {kCorner, kLogoMiddle});
    ASSERT_FALSE(pixels[0].empty()) << log();
    const std::vector<std::string> bands =
        show.titles ? acceptance::bandPerFrame(recording, kWidth, kBandTop, kBandHeight) : std::vector<std::string>();
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const bool setsOne = i < show.picturesOfClips.size();
      const Rgb logo = setsOne ? pictures[show.picturesOfClips[i]].colour : kRed;
      const Title title = setsOne ? titles[i % std::size(titles)].second : Title::FileText;
      std::vector<std::size_t> frames;
      for (std::size_t n = 0; n < pixels[0].size(); ++n) {
        if (near(pixels[0][n], corners[i], kTolerance)) frames.push_back(n);
      }
      ASSERT_GE(frames.size(), static_cast<std::size_t>(show.seconds * 20))
          << "clip " << i << " is not in the recording\n" << log();
      std::string wrong;
      std::size_t wrongFrames = 0;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const Rgb& shown = pixels[1][frames[k]];
        std::string found;
        if (!near(shown, logo, 40)) found += " logo " + describe(shown) + ", not " + describe(logo) + ";";
        const Title titled = show.titles ? titleOfRightEdge(rightmostBrightColumn(bands[frames[k]])) : title;
        if (show.titles && titled != title)
          found += std::string(" title ") + nameOf(titled) + ", not " + nameOf(title) + ";";
        if (found.empty()) continue;
        if (++wrongFrames <= 8)
          wrong += "\n  frame " + std::to_string(k) + " of " + std::to_string(frames.size()) + ":" + found;
      }
      EXPECT_EQ(wrongFrames, 0u) << "clip " << i << wrong << "\n" << log();
    }
  }
}

// What an operator does to a show of camera photos while it plays, each clip setting the Photo item to a
// photo of its own, two of them at most held at once: every clip that plays shows its own photo from its first
// frame to its last, and none goes on air without it.
// - Play, stop, then cue the first clip and play it: the cued frame waits for its progressive photo, which
//   the clip after it had replaced, and goes on air with it.
// - While the first clip plays, the clips after it taken and their photos made ready, the second is removed:
//   it never airs. While the third plays, the fourth is skipped (two skips, as an operator skips from the third
//   to the fifth). What they held is let go at once, so the photos after them are made ready in their place.
// - While the first clip plays, the file the second names is rewritten (another photo, a new date): the
//   second shows the new photo, made ready again as it is now.
TEST_F(ClipGraphicsTableTest, EveryClipShowsItsOwnPhotoAfterACueASkipARemovalAndARewrite) {
  constexpr Rgb kMagenta{255, 0, 255}, kOrange{255, 128, 0}, kWhite{255, 255, 255};
  const Rgb corners[] = {{0x30, 0x30, 0x30}, {0x20, 0x30, 0x60}, {0x20, 0x60, 0x30}, {0x70, 0x20, 0x20},
                         {0x10, 0x20, 0x70}, {0x60, 0x60, 0x20}, {0x50, 0x20, 0x60}};
  const fs::path progressive = makeShowPhoto("progressive.jpg", "0x00FF00", true);
  const std::pair<fs::path, Rgb> photos[] = {{makeShowPhoto("green.jpg", "0x00FF00"), kGreen},
                                             {makeShowPhoto("magenta.jpg", "0xFF00FF"), kMagenta},
                                             {makeShowPhoto("blue.jpg", "0x0000FF"), kBlue},
                                             {makeShowPhoto("yellow.jpg", "0xFFFF00"), kYellow},
                                             {makeShowPhoto("cyan.jpg", "0x00FFFF"), kCyan},
                                             {makeShowPhoto("orange.jpg", "0xFF8000"), kOrange}};
  const fs::path white = makeShowPhoto("white.jpg", "0xFFFFFF");
  const auto command = [&](const std::string& line) { ASSERT_EQ(client_->command(line), "OK\r\n") << line; };
  const auto whenPlaying = [&](const std::string& clip, double position) {
    ASSERT_TRUE(pollStatusUntil([&](const Value& status) {
      return status["clipPlaybackUniqueID"].stringOr("") == clip && status["status"].stringOr("") == "PLAYING" &&
             status["position"].realOr(0) >= position;
    })) << log();
  };
  struct Show {
    const char* name;
    std::vector<std::pair<int, std::optional<fs::path>>> clips;  // seconds, and the photo set (none: the file's)
    std::function<void(const fs::path& recording)> whileItPlays;
    std::vector<ShownClip> shown;
  };
  const Show shows[] = {
      {"play, stop, cue the first clip and play",
       {{2, progressive}, {2, std::nullopt}},
       [&](const fs::path& recording) {
         ASSERT_NO_FATAL_FAILURE(whenPlaying("P1", 0.5));
         ASSERT_NO_FATAL_FAILURE(command("pbstop"));
         ASSERT_TRUE(pollStatusUntil([](const Value& status) { return status["status"].stringOr("") == "STOPPED"; }))
             << log();
         ASSERT_NO_FATAL_FAILURE(command("pbcueitem P0"));
         ASSERT_TRUE(waitForNewestFrame(recording, kCorner, corners[0])) << "the cued frame never came\n" << log();
         ASSERT_NO_FATAL_FAILURE(command("pbplay"));
       },
       {{corners[0], kGreen, 80}, {corners[1], kRed, 50}}},
      {"the second clip removed and the fourth skipped once their photos were made ready",
       {{2, photos[0].first},
        {1, photos[1].first},
        {1, photos[2].first},
        {1, photos[3].first},
        {1, photos[4].first},
        {1, photos[5].first},
        {1, std::nullopt}},
       [&](const fs::path&) {
         ASSERT_NO_FATAL_FAILURE(whenPlaying("P0", 1));
         ASSERT_NO_FATAL_FAILURE(command("plremoveitematindex 1"));
         ASSERT_NO_FATAL_FAILURE(whenPlaying("P2", 0.3));
         ASSERT_NO_FATAL_FAILURE(command("pbskiptonext"));
         ASSERT_NO_FATAL_FAILURE(command("pbskiptonext"));
       },
       {{corners[0], kGreen, 40},
        {corners[1], kMagenta, 0, 0},
        {corners[2], kBlue, 5},
        {corners[3], kYellow, 0},
        {corners[4], kCyan, 20},
        {corners[5], kOrange, 20},
        {corners[6], kRed, 20}}},
      {"the second clip's file rewritten while the first plays",
       {{2, photos[0].first}, {1, photos[1].first}, {1, std::nullopt}},
       [&](const fs::path&) {
         ASSERT_NO_FATAL_FAILURE(whenPlaying("P0", 1));
         fs::rename(white, photos[1].first);
         fs::last_write_time(photos[1].first, fs::file_time_type::clock::now());
       },
       {{corners[0], kGreen, 40}, {corners[1], kWhite, 20}, {corners[2], kRed, 20}}},
  };
  for (std::size_t s = 0; s < std::size(shows); ++s) {
    const Show& show = shows[s];
    SCOPED_TRACE(show.name);
    const fs::path recording = folder_.path() / ("show" + std::to_string(s) + ".mkv");
    std::vector<Dictionary> clips;
    for (std::size_t i = 0; i < show.clips.size(); ++i) {
      const auto& [seconds, photo] = show.clips[i];
      ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", corners[i], seconds));
      Dictionary attributes;
      if (i == 0) attributes["Show: Runs During Clip"] = Value("Yes");
      if (photo) attributes["Show: Photo"] = Value(photo->string());
      clips.push_back(clipOf(i, attributes));
    }
    ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writeShowPackage().string()}, "1080p25", recording));
    ASSERT_NO_FATAL_FAILURE(playClips(clips));
    ASSERT_NO_FATAL_FAILURE(show.whileItPlays(recording));
    ASSERT_NO_FATAL_FAILURE(endAfterClip("P" + std::to_string(clips.size() - 1), kCorner));
    EXPECT_EQ(log().find("went on air without its graphics"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(expectEveryFrameShowsItsPicture(recording, kPhotoMiddle, show.shown));
  }
}

// The clip after the one on air edited every half second while it waits, each edit naming another progressive
// camera photo, which takes about the half second to decode and upload: it goes on air within the bound from
// when it could first go, with an edit's photo or without one until it comes, never waiting for the edits to
// end.
TEST_F(ClipGraphicsTableTest, AClipEditedEveryHalfSecondWhileItWaitsGoesOnAirWithinTheBound) {
  const Rgb corners[] = {{0x30, 0x30, 0x30}, {0x20, 0x30, 0x60}, {0x20, 0x60, 0x30}};
  const fs::path first = makeShowPhoto("green.jpg", "0x00FF00");
  const std::pair<fs::path, Rgb> edits[] = {{makeShowPhoto("blue.jpg", "0x0000FF", true), kBlue},
                                            {makeShowPhoto("yellow.jpg", "0xFFFF00", true), kYellow},
                                            {makeShowPhoto("cyan.jpg", "0x00FFFF", true), kCyan}};
  const int seconds[] = {2, 2, 1};
  std::vector<Dictionary> clips;
  for (std::size_t i = 0; i < std::size(corners); ++i) {
    ASSERT_NO_FATAL_FAILURE(makeClip("clip" + std::to_string(i) + ".mov", corners[i], seconds[i], i == 0));
    Dictionary attributes;
    if (i == 0) attributes = {{"Show: Runs During Clip", Value("Yes")}, {"Show: Photo", Value(first.string())}};
    if (i == 1) attributes = {{"Show: Photo", Value(edits[0].first.string())}};
    clips.push_back(clipOf(i, attributes));
  }
  ASSERT_NO_FATAL_FAILURE(startNode({"--graphics-project", writeShowPackage().string()}));
  ASSERT_NO_FATAL_FAILURE(playClips(clips));
  ASSERT_TRUE(pollStatusUntil([](const Value& status) {
    return status["clipPlaybackUniqueID"].stringOr("") == "P0" && status["position"].realOr(0) >= 0.5;
  })) << log();
  // The operator's pace, not a wait for the node: an edit every half second until the clip is on air. The
  // first clip's own two seconds take far longer than that on a loaded machine (the paced output records
  // every frame, however slowly they come), so only the edits made once it has played out count: those made
  // while the second clip waited. Six seconds of them is far past the bound; before the bound held across
  // edits, the clip waited through all of them.
  constexpr int kMostWaitingEdits = 12;
  // Five minutes of edits at most, as long as the status is polled for.
  constexpr int kMostEdits = 600;
  int waitingEdits = 0;
  for (int edit = 0; edit < kMostEdits && waitingEdits < kMostWaitingEdits; ++edit) {
    const std::optional<Value> status = client_->query("pbstatus");
    ASSERT_TRUE(status) << log();
    if ((*status)["clipPlaybackUniqueID"].stringOr("") != "P0") break;
    if ((*status)["position"].realOr(0) >= seconds[0] - 0.2) ++waitingEdits;
    const Dictionary edited = clipOf(1, {{"Show: Photo", Value(edits[(edit + 1) % 3].first.string())}});
    const std::string text = platform::writePropertyList(Value(edited)).value();
    ASSERT_EQ(client_->command("plreplaceitematindex 1 " + text), "OK\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_LT(waitingEdits, kMostWaitingEdits) << "the clip waited for the edits to end\n" << log();
  ASSERT_NO_FATAL_FAILURE(endAfterClip("P2", kCorner));

  const std::vector<std::vector<Rgb>> pixels = acceptance::pixelsPerFrame(recording_, {kCorner, kPhotoMiddle});
  const std::vector<std::string> numberRows = acceptance::bandPerFrame(recording_, kWidth, kNumberRow, 1);
  std::vector<std::size_t> framesOf[std::size(corners)];
  for (std::size_t n = 0; n < pixels[0].size(); ++n) {
    for (std::size_t i = 0; i < std::size(corners); ++i) {
      if (near(pixels[0][n], corners[i], kTolerance)) framesOf[i].push_back(n);
    }
  }
  // What the first clip's frames are: its 50 pictures, each shown again where its own decoding ran late on a
  // busy machine, and its last held while the second clip could not go: for its graphics, 1.5 s at most, which
  // the paced output records at 25 frames a second at most, and for its own first pictures, decoded while the
  // first clip played. Only the last picture held is what the bound is about.
  std::vector<int> numbers;
  for (const std::size_t n : framesOf[0]) numbers.push_back(numberOfPicture(numberRows[n]));
  ASSERT_FALSE(numbers.empty()) << log();
  const int last = numbers.back();
  const std::size_t pictures = std::set<int>(numbers.begin(), numbers.end()).size();
  EXPECT_GE(pictures, static_cast<std::size_t>(seconds[0] * 20)) << "the first clip's numbered pictures\n" << log();
  const auto heldAtItsEnd = static_cast<std::size_t>(std::count(numbers.begin(), numbers.end(), last) - 1);
  // The engine's log says whether the second clip's own first pictures came before the first clip's end;
  // after it, the frames held for them are not the graphics' and the bound does not hold them.
  const std::string said = log();
  const auto lineWith = [&](const std::string& clip, const std::string& what) {
    for (std::size_t at = said.find("Player Item '" + clip + "'"); at != std::string::npos;
         at = said.find("Player Item '" + clip + "'", at + 1)) {
      const std::size_t end = said.find('\n', at);
      if (said.substr(at, end - at).find(what) != std::string::npos) return at;
    }
    return std::string::npos;
  };
  const std::size_t secondStartReady = lineWith("clip1", "did become ready for playback");
  const std::size_t firstEnded = lineWith("clip0", "did render all frames");
  const bool secondStartedInTime = secondStartReady < firstEnded;
  std::printf("the first clip: %zu frames, %zu of them its last picture held, %zu its others shown again, %d edits "
              "while the second waited%s\n",
              framesOf[0].size(), heldAtItsEnd, framesOf[0].size() - heldAtItsEnd - pictures, waitingEdits,
              secondStartedInTime ? "" : " (the second clip's first pictures came after its end)");
  if (secondStartedInTime) {
    EXPECT_LE(heldAtItsEnd, 40u) << "the second clip waited past the bound\n" << said;
  }
  ASSERT_GE(framesOf[1].size(), 40u) << "the second clip is not in the recording\n" << log();
  std::string wrong;
  std::size_t wrongFrames = 0;
  for (std::size_t k = 0; k < framesOf[1].size(); ++k) {
    const Rgb& shown = pixels[1][framesOf[1][k]];
    const auto isShown = [&](const auto& edited) { return near(shown, edited.second, 40); };
    if (near(shown, corners[1], 40) || std::any_of(std::begin(edits), std::end(edits), isShown)) continue;
    if (++wrongFrames <= 8)
      wrong += "\n  frame " + std::to_string(k) + " of " + std::to_string(framesOf[1].size()) + ": photo " +
               describe(shown) + ", not an edit's nor left out";
  }
  EXPECT_EQ(wrongFrames, 0u) << wrong << "\n" << log();
}

}  // namespace
}  // namespace standin::clip_graphics
