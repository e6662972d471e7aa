// The projects playback controller: its list, playback on a manual clock,
// loading time-outs, per-clip graphics settings and its messages.
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"

#include <atomic>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/media/CVNCGAttribute.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::projects::render {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using ProjectList = CVNCGProjectsPlaybackController::ProjectList;

// A text item that records what the controller asks of it. Text laid out ahead for a clip goes to
// `prepared_` and `clipTexts_`, while `text_` is the text on air, so a test can tell the two
// apart. Nothing is really drawn: a test decides when a text counts as drawn by adding it to
// `drawn_`.
class TextItem : public items::CVNCGItem, public items::ProjectTextItem {
 public:
  using CVNCGItem::CVNCGItem;
  bool isPublishable() const override { return true; }
  std::string text() const override { return text_; }
  std::string defaultText() const override { return "Default"; }
  void setText(const std::string& text, bool = true) override { text_ = text; }
  void rebuildTextField() override {}
  // Leaves `text_` alone on purpose. `prepared_` keeps every request in order, while `clipTexts_`
  // keeps the latest text for each clip, which is what readiness is judged by.
  void prepareTextForClip(const std::string& clipID, const std::string& text) override {
    prepared_.push_back(text);
    clipTexts_[clipID] = text;
  }
  // `at` throws for a clip this item was given no text for, so a controller that asked about such
  // a clip would fail the test instead of getting a quiet answer.
  bool isTextReadyForClip(const std::string& clipID) const override {
    return drawn_.contains(clipTexts_.at(clipID));
  }
  void releaseTextForClip(const std::string& clipID) override { released_.push_back(clipID); }
  std::string text_ = "Default";
  std::vector<std::string> prepared_;
  std::map<std::string, std::string> clipTexts_;
  // Holds texts, not clip IDs: inserting "Hello" makes every clip whose text is "Hello" ready, and
  // leaves one waiting on "Default" unready.
  std::set<std::string> drawn_;
  std::vector<std::string> released_;
};

// The file counterpart of the text item above: `url_` is the file on air, `prepared_` and
// `released_` log what was made ready and let go ahead of that. Preparing a file does not change
// `url_`, so a value that goes on air too early shows up in `fileURL()`.
class FileItem : public items::CVNCGItem, public items::CVNCGAssetItem {
 public:
  using CVNCGItem::CVNCGItem;
  bool isPublishable() const override { return true; }
  std::string assetWrapperID() const override { return {}; }
  std::optional<std::filesystem::path> fileURL() const override { return url_; }
  std::optional<std::filesystem::path> defaultFileURL() const override { return defaultURL_; }
  void setFileURL(std::optional<std::filesystem::path> url) override { url_ = std::move(url); }
  // Keeps the file only, not the clip, so tests tell the clips apart by the order of their
  // preparations.
  void prepareFileForClip(const std::string&, const std::filesystem::path& url) override { prepared_.push_back(url); }
  void releaseFileForClip(const std::string& clipID) override { released_.push_back(clipID); }
  std::string assetUniqueID() const override { return {}; }
  std::optional<std::filesystem::path> url_;
  std::vector<std::filesystem::path> prepared_;
  std::vector<std::string> released_;
  // The file the project file gives the item, which a clip that names none falls back to. Empty
  // means the project file gives none, and falling back then clears the item's file.
  std::optional<std::filesystem::path> defaultURL_;
};

// A real image item that counts the decodes it starts.
class CountingImageItem : public items::CVNCGImageItem {
 public:
  using CVNCGImageItem::CVNCGImageItem;
  // Atomic so that the count is right whichever thread starts a decode while the test reads it.
  std::atomic<int> decodes{0};

 protected:
  // Counts first and then hands over to the real decode, so the picture still becomes ready by
  // itself. A decode is counted when it starts, whether or not it finishes.
  void startDecode(const DecodeRef& decode, std::stop_token stop) override {
    ++decodes;
    CVNCGImageItem::startDecode(decode, std::move(stop));
  }
};

// One whose clips' pictures fill its budget with a 32 x 32 picture, as a 4K photo fills a real one.
class OnePictureBudgetImageItem final : public CountingImageItem {
 public:
  using CountingImageItem::CountingImageItem;

 protected:
  // Counted in pixels: 32 * 32 = 1024, exactly one picture of the size the tests make. A second,
  // different picture has no room until the first is let go.
  std::size_t preparedPixelBudget() const override { return 32 * 32; }
};

// Plays all three of the controller's partners at once: the delegate told of insertions, the
// sender of web socket messages and the output the projects play to. Tests read the recorded calls
// and set `outputting` and `outputStarts` to choose how the output behaves.
struct Recorder : CVNCGProjectsPlaybackControllerDelegate, CVNCGProjectWebSocketDelegate, CVNCGOutputPlaybackController {
  std::string closedCaptionProjectUniqueID() const override { return captionsID; }
  void projectsPlaybackControllerDidInsertProjects(CVNCGProjectsPlaybackController&, const std::vector<ProjectRef>&,
                                                   const std::vector<std::size_t>& indexes) override {
    // One entry for each call, holding the indexes the projects really got, which can differ from
    // those asked for.
    inserted.push_back(indexes);
  }
  void sendWebSocketMessageWithJSONDictionary(const Dictionary& message, const std::string& path,
                                              const std::vector<std::string>& protocols) override {
    // Only messages on the "projects" path are kept, so tests can count them without others in
    // between. The protocol check below covers every path.
    if (path == "projects") messages.push_back(message);
    EXPECT_EQ(protocols.size(), 1u);
  }
  bool isOutputting() const override { return outputting; }
  // Assigns and returns in one step: a start that succeeds leaves the output running, and one that
  // is refused leaves `outputting` false, so a later start tries again.
  bool startOutput() override { return outputting = outputStarts; }

  std::string captionsID;
  std::vector<std::vector<std::size_t>> inserted;
  std::vector<Dictionary> messages;
  // Running from the outset, so a test that is not about the output can start projects without
  // starting it first.
  bool outputting = true;
  bool outputStarts = true;
};

// Gives each test a controller with its partners connected, a clock that moves only when told to,
// and a captured log. Work the controller queues on the main run loop waits for `drain()`, so a
// test chooses the moment at which it happens and can look at the state before and after.
class ProjectsPlaybackControllerTest : public ::testing::Test {
 protected:
  ProjectsPlaybackControllerTest() {
    controller_.setDelegate(&recorder_);
    controller_.setWebSocketDelegate(&recorder_);
    controller_.setPlaybackController(&recorder_);
  }
  // Takes the projects out and runs the queued work while the fixture's members still exist. Tasks
  // left in the shared main run loop would otherwise run during a later test, after this
  // controller is gone.
  ~ProjectsPlaybackControllerTest() override {
    for (const auto& project : controller_.projects()) controller_.removeCGProjectDocument(project);
    drain();
  }

  // A project of ten seconds; `ready` items are loaded at once.
  ProjectRef project(const std::string& name, bool ready = true) {
    // The other identifiers are derived from the name: "News" gets the ID "id-News", the path
    // "/projects/News.cg3" and a text item called "News text". Tests look projects and items up by
    // these, so changing the pattern breaks them.
    auto project = CVNCGProjectDocument::create();
    project->setUniqueID("id-" + name);
    project->setDisplayName(name);
    project->setFilePath("/projects/" + name + ".cg3");
    auto item = items::CVNCGItem::createWithFrame<TextItem>({{0, 0}, {10, 10}});
    item->setDisplayName(name + " text");
    item->setIsReadyForPlayback(ready);
    project->addItem(item);
    // A project with a duration of 0 is refused when started, so every project gets one that lets
    // it play.
    project->setDuration(10);
    return project;
  }

  ProjectList listOf(std::initializer_list<const char*> names) {
    ProjectList list;
    for (const char* name : names) list.push_back(project(name));
    return list;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& project : controller_.projects()) result.push_back(project->displayName());
    return result;
  }

  // Runs what is queued on the main run loop now, without waiting for work still going on in other
  // threads. Tests that decode pictures therefore wait for the loading first and drain afterwards.
  void drain() { platform::RunLoop::main().drainReadyTasks(); }

  // A published file item of `project` whose project file gives it `file`.
  std::shared_ptr<FileItem> fileItem(CVNCGProjectDocument& project, const std::string& name,
                                     std::optional<std::filesystem::path> file) {
    auto item = items::CVNCGItem::createWithFrame<FileItem>({{0, 0}, {10, 10}});
    item->setDisplayName(name);
    // Clip settings find their items among the published ones, by display name, so both are set
    // here.
    item->setIsPublished(true);
    // Keeps the item from holding up its project's loading.
    item->setIsReadyForPlayback(true);
    // Copied before the next line moves `file` away. In the other order the default would be taken
    // from a moved-from value.
    item->defaultURL_ = file;
    item->url_ = std::move(file);
    project.addItem(item);
    return item;
  }
  // A clip's settings of project "News": `items` its item values, `run` its "shouldRun" when given.
  static engine::items::ItemDictionary clip(Array items, std::optional<int> run = std::nullopt) {
    // The item values are always present, if only as an empty array, so `clip({})` names the
    // project but leaves each of its items unset.
    Dictionary project{{"projectName", Value("News")}, {"itemValues", Value(std::move(items))}};
    // Without `run` the key is left out instead of being set to 0, so the clip says nothing about
    // running the project.
    if (run) project["shouldRun"] = Value(*run);
    return {{"itemCGProjects", Value(Array{Value(std::move(project))})}};
  }

  // The order of these members matters. The log reads the user defaults held by the first one, the
  // clock override refers to the clock, and the controller keeps pointers to the recorder. Being
  // declared last, the controller is destroyed first, while everything it uses is still there.
  items::testing::ScopedItemDefaults defaults_;
  testing_support::CapturedTechnicalLog log_{defaults_.userDefaults()};
  platform::ManualClock clock_;
  // Puts the manual clock in place before the controller is built, and takes it out again only
  // after the controller is destroyed.
  platform::ScopedClockOverride clockOverride_{clock_};
  Recorder recorder_;
  std::shared_ptr<CVNCGCompositionRenderer> renderer_ = std::make_shared<CVNCGCompositionRenderer>(nullptr);
  CVNCGProjectsPlaybackController controller_{renderer_};
};

TEST_F(ProjectsPlaybackControllerTest, InsertionIndexesPastTheEndAppend) {
  const struct {
    // Each case starts from the list A, B. Index 10 is past its end and becomes 2; 5 and 6 become
    // 2 and 3, since the first insertion has already made the list longer; 0 is valid and stays.
    std::vector<std::size_t> requested;
    std::vector<std::size_t> placed;
  } cases[] = {{{10}, {2}}, {{5, 6}, {2, 3}}, {{0}, {0}}};
  for (const auto& c : cases) {
    controller_.insertProjects(listOf({"A", "B"}), {0, 1});
    ProjectList added;
    for (std::size_t i = 0; i < c.requested.size(); ++i) added.push_back(project("N" + std::to_string(i)));
    // Forgets the insertion of A and B, so that the counts of one below belong to the insertion
    // under test.
    recorder_.inserted.clear();
    recorder_.messages.clear();
    controller_.insertProjects(added, c.requested);
    // One call and one message for the whole insertion, even when it adds two projects.
    ASSERT_EQ(recorder_.inserted.size(), 1u);
    EXPECT_EQ(recorder_.inserted[0], c.placed);
    ASSERT_EQ(recorder_.messages.size(), 1u);
    const Value message(recorder_.messages[0]);
    EXPECT_EQ(message["kind"], Value("insertion"));
    EXPECT_EQ(message["projects"].array()->size(), c.requested.size());
    // The message carries the corrected index, not the requested one, so remote clients see the
    // same positions as the delegate.
    EXPECT_EQ((*message["indexes"].array())[0], Value(static_cast<std::int64_t>(c.placed[0])));
    // Empties the list so that the next case starts from two projects again.
    for (const auto& project : controller_.projects()) controller_.removeCGProjectDocument(project);
  }
}

TEST_F(ProjectsPlaybackControllerTest, MovesAndOrdersByPath) {
  controller_.insertProjects(listOf({"A", "B", "C", "D"}), {0, 1, 2, 3});
  // The destination is counted in the list as it was before the move. Index 3 is in front of D;
  // with A and B taken out, that place is index 1 of C, D, which gives C, A, B, D.
  controller_.moveProjectsAtIndexes({0, 1}, 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "B", "D"}));
  // Projects named by path come first, in the order given. The unknown path is skipped, and C and
  // A, which are not named, follow in the order they already had.
  controller_.setProjectOrdersWithPaths({"/projects/D.cg3", "/projects/B.cg3", "/projects/none.cg3"});
  EXPECT_EQ(names(), (std::vector<std::string>{"D", "B", "C", "A"}));
  std::string error;
  // With four projects the highest destination is 4, which is the end of the list, so 5 is
  // refused.
  EXPECT_FALSE(controller_.moveProjectsWithUniqueIDs({"id-A"}, 5, &error));
  EXPECT_EQ(error, "invalid destination index (must be between 0 and 4)");
  // A single unknown ID refuses the whole move, although "id-A" exists and 0 is a valid
  // destination. The order checked below is therefore unchanged, and the error names only the
  // unknown IDs.
  EXPECT_FALSE(controller_.moveProjectsWithUniqueIDs({"id-A", "x", "y"}, 0, &error));
  EXPECT_EQ(error, "invalid uniqueIDs: x, y");
  EXPECT_EQ(names(), (std::vector<std::string>{"D", "B", "C", "A"}));
  // A path that is not found gives the largest signed 64-bit value, not the largest `std::size_t`.
  // Callers must compare with that value and not use the result as an index.
  EXPECT_EQ(controller_.indexOfProjectWithPath("/nowhere"), static_cast<std::size_t>(INT64_MAX));
}

TEST_F(ProjectsPlaybackControllerTest, RemovingUnknownIDsFailsEvenWithoutAPlaceForTheReason) {
  controller_.insertProjects(listOf({"A", "B", "C"}), {0, 1, 2});
  // A is made the caption project so that its removal can be seen to clear that role too.
  controller_.setClosedCaptionProject(controller_.projectAtIndex(0).get());
  std::string error;
  // Unlike a move, a removal does what it can: A goes although x and y are unknown, and the false
  // result reports only that some were missing. A caller must not read false as "nothing changed".
  EXPECT_FALSE(controller_.removeProjectsWithUniqueIDs({"id-A", "x", "y"}, &error));
  EXPECT_EQ(error, "Missing projects with uniqueIDs: x, y");
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(controller_.closedCaptionProject(), nullptr);
  // The removal is announced even though the call reports failure, because the list did change.
  EXPECT_EQ(Value(recorder_.messages.back())["kind"], Value("removal"));
  // Called without an error string: B is still removed and the result is still false.
  EXPECT_FALSE(controller_.removeProjectsWithUniqueIDs({"id-B", "z"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(controller_.removeProjectsWithUniqueIDs({"id-C"}, &error));
}

TEST_F(ProjectsPlaybackControllerTest, AProjectWaitingForItsConditionIsNotDrawnUntilItIsMet) {
  auto waiting = project("W");
  auto trigger = waiting->items().front();
  // The project waits for its own item to be hidden. The condition compares with the number 1,
  // which the boolean set below satisfies.
  auto condition = items::CVNCondition::initWithItem(trigger, "isHidden", Value(1), "Hidden");
  // The condition is offered as a possible one before it is selected as the one to wait for.
  waiting->addPossibleStartConditions({condition});
  waiting->setSelectedStartCondition(condition);
  controller_.addCGProjectDocument(waiting);
  drain();
  controller_.startProject(*waiting);
  // The start request is accepted, but the project waits instead of playing, and its items stay
  // out of the drawing list.
  EXPECT_EQ(waiting->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Waiting));
  EXPECT_TRUE(controller_.itemsToDraw().empty());
  // Changing the property is all it takes: once the queued work has run, the waiting project
  // starts without a second call to `startProject`.
  trigger->setIsHidden(true);
  drain();
  EXPECT_EQ(waiting->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  // The item is listed although it is now hidden, so this list tells which projects play and not
  // which items can be seen.
  EXPECT_EQ(controller_.itemsToDraw().size(), 1u);
}

TEST_F(ProjectsPlaybackControllerTest, ItemsNeverReadyStartTheProjectAfterFiveSecondsOnFullFieldsOnly) {
  // Its only item is not ready and nothing in this test makes it so, which leaves the time-out as
  // the one way to start.
  auto slow = project("Slow", false);
  controller_.insertProjects({slow}, {0});
  controller_.startProject(*slow);
  drain();
  EXPECT_EQ(slow->loadingStatus(), ProjectLoadingStatus::Loading);
  // At 4.9 seconds the limit of five is not reached, so this field changes nothing.
  clock_.advance(std::chrono::milliseconds(4900));
  controller_.compositionRendererDidRenderField(*renderer_, 0);
  // The clock now stands at 5.1 seconds, past the limit, but field 1 does not trigger the
  // time-out. Field 2 below does, with the clock unmoved, so the difference comes from the field
  // alone.
  clock_.advance(std::chrono::milliseconds(200));
  controller_.compositionRendererDidRenderField(*renderer_, 1);
  drain();
  EXPECT_EQ(log_.linesWith("loading timeout"), 0u);
  EXPECT_TRUE(controller_.itemsToDraw().empty());
  controller_.compositionRendererDidRenderField(*renderer_, 2);
  drain();
  // Logged once and with the names of the items waited for, which tells an operator what held the
  // project up.
  EXPECT_EQ(log_.linesWith("GRV: Project 'Slow' loading timeout. Waiting for items (Slow text)"), 1u);
  // After the time-out the project plays and its item is drawn, although the item never reported
  // itself ready.
  EXPECT_EQ(slow->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  EXPECT_EQ(controller_.itemsToDraw().size(), 1u);
}

TEST_F(ProjectsPlaybackControllerTest, AProjectWithAPictureStartsOnceThePictureIsDecodedWithoutTheTimeOut) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const std::filesystem::path still = folder / "still.png";
  // Makes a single red frame of 32 x 32 pixels, so the test needs the `ffmpeg` command and stops
  // here if it fails.
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x32 -frames:v 1 " +
                                          testing_support::shellQuoted(still)));
  auto pictured = project("Pictured");
  auto image = items::CVNCGItem::createWithFrame<items::CVNCGImageItem>({{0, 0}, {32, 32}});
  image->renderer().setDevice(device);
  // The project's text item is ready already, so this image is the only thing its loading waits
  // for.
  image->setIsReadyForPlayback(false);
  pictured->addItem(image);
  controller_.insertProjects({pictured}, {0});
  image->setURL(still);
  controller_.startProject(*pictured);
  // Nothing is drawn and the clock stands still: only the decoding can make it ready.
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  // The wait above ends the decoding; draining then runs whatever was queued on the main run loop,
  // before the next field is reported.
  drain();
  controller_.compositionRendererDidRenderField(*renderer_, 0);
  drain();
  EXPECT_EQ(pictured->loadingStatus(), ProjectLoadingStatus::Loaded);
  EXPECT_EQ(pictured->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  EXPECT_EQ(log_.linesWith("loading timeout"), 0u);
}

// The list is ordered top first, while drawing goes from back to front. "Top", at index 0,
// therefore has to come last among the items to draw, so that it covers "Bottom".
TEST_F(ProjectsPlaybackControllerTest, TheFirstProjectIsDrawnLast) {
  controller_.insertProjects(listOf({"Top", "Bottom"}), {0, 1});
  for (const auto& project : controller_.projects()) controller_.startProject(*project);
  drain();
  const auto drawn = controller_.itemsToDraw();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0]->displayName(), "Bottom text");
  EXPECT_EQ(drawn[1]->displayName(), "Top text");
  controller_.stopAllProjects();
  // Empty straight away: stopping takes the items out of the drawing list without waiting for the
  // run loop.
  EXPECT_TRUE(controller_.itemsToDraw().empty());
}

TEST_F(ProjectsPlaybackControllerTest, StartsThatCannotHappenAreLogged) {
  auto p = project("P");
  controller_.insertProjects({p}, {0});
  // The output is not running and will refuse to start, so the project has nothing to play to.
  recorder_.outputting = false;
  recorder_.outputStarts = false;
  controller_.startProject(*p);
  drain();
  EXPECT_EQ(log_.linesWith("GRV: Project 'P' not started: the output could not start"), 1u);
  // The request itself is taken back, so the project is not left asking to play and does not start
  // by itself once an output is there.
  EXPECT_EQ(p->requestedPlaybackStatus(), ProjectPlaybackStatus::Stopped);
  // The output would now start, which leaves the duration of 0 as the reason for the second
  // refusal.
  recorder_.outputStarts = true;
  p->setDuration(0);
  controller_.startProject(*p);
  EXPECT_EQ(log_.linesWith("Project Duration = 0.0"), 1u);
}

TEST_F(ProjectsPlaybackControllerTest, ClipSettingsApplyWhatTheyCanAndLogTheLastWarning) {
  auto news = project("News");
  auto file = items::CVNCGItem::createWithFrame<FileItem>({{0, 0}, {10, 10}});
  file->setDisplayName("Logo");
  file->setIsPublished(true);
  file->setIsReadyForPlayback(true);
  news->addItem(file);
  // `project()` adds its text item first, so `front()` is still "News text" after the file item
  // has been added.
  news->items().front()->setIsPublished(true);
  auto other = project("Other");
  controller_.insertProjects({news, other}, {0, 1});
  // Two entries name projects that do not exist, one before and one after the valid ones. The
  // first must not keep the settings after it from being applied, and only the second ends up in
  // the log.
  const Array attributes{
      Value(Dictionary{{"projectName", Value("Missing")}, {"shouldRun", Value(1)}}),
      Value(Dictionary{{"projectName", Value("News")},
                       {"shouldRun", Value(1)},
                       {"itemValues", Value(Array{Value(Dictionary{{"itemName", Value("News text")},
                                                                   {"itemStringValue", Value("Hello")},
                                                                   {"itemHiddenValue", Value(true)}}),
                                                  Value(Dictionary{{"itemName", Value("Logo")},
                                                                   {"itemPathValue", Value("/media/a.png")}})})}}),
      Value(Dictionary{{"projectName", Value("Other")}, {"shouldRun", Value(2)}}),
      Value(Dictionary{{"projectName", Value("Nowhere")}}),
  };
  controller_.applyResolvedSettings(Value(attributes), 10);
  drain();
  EXPECT_EQ(dynamic_cast<TextItem&>(*news->itemWithDisplayName("News text")).text(), "Hello");
  EXPECT_TRUE(news->itemWithDisplayName("News text")->isHidden());
  EXPECT_EQ(file->fileURL(), std::filesystem::path("/media/a.png"));
  EXPECT_EQ(news->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  // A "shouldRun" of 2 does not start the project, where 1 starts "News".
  EXPECT_EQ(other->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Stopped));
  EXPECT_EQ(log_.linesWith("GRV Attributes warning: project 'Nowhere' not found"), 1u);
  // Counts every attribute warning, so together with the check above it shows that the one for
  // "Missing" was not logged.
  EXPECT_EQ(log_.linesWith("GRV Attributes warning"), 1u);
}

TEST_F(ProjectsPlaybackControllerTest, AClipsAttributesResolveAgainstPublishedItemsAndDefaults) {
  auto news = project("News");
  news->items().front()->setIsPublished(true);
  controller_.insertProjects({news}, {0});
  // The default for "News" is not to run. It comes into play where a clip leaves the choice open.
  controller_.setDefaultGraphicAttributes(Value(Array{Value(Dictionary{{"projectName", Value("News")},
                                                                       {"shouldRun", Value(0)}})}));
  engine::items::ItemDictionary clip{
      {"itemCGProjects", Value(Array{Value(Dictionary{{"projectName", Value("News")}, {"shouldRun", Value(-1)}})})}};
  controller_.applySettingsForPlayerItem(clip, 30);
  const Array resolved = controller_.resolvedGraphicsAttributesFromGraphicAttibutes(
      controller_.currentItemGraphicAttributes());
  ASSERT_EQ(resolved.size(), 1u);
  // The clip's -1 gave way to the default's 0, so -1 means "use the default" and is not passed on.
  EXPECT_EQ(resolved[0]["shouldRun"], Value(0));
  // The clip named no items, yet the resolved settings list the published one in full, with its
  // default text and not hidden. What is applied later thus has a value for everything a clip
  // could have changed.
  EXPECT_EQ(resolved[0]["itemValues"], Value(Array{Value(Dictionary{{"itemName", Value("News text")},
                                                                      {"itemStringValue", Value("Default")},
                                                                      {"itemHiddenValue", Value(false)}})}));
  EXPECT_EQ(log_.linesWith("GRV Attributes warning"), 0u);
  // A clip that hides the item: resolved with it, and applied.
  const Value hides(Array{Value(Dictionary{
      {"projectName", Value("News")},
      {"itemValues", Value(Array{Value(Dictionary{{"itemName", Value("News text")}, {"itemHiddenValue", Value(true)}})})}})});
  // Only the value the clip gives is replaced. The text it leaves out is still filled in from the
  // item's default.
  EXPECT_EQ(controller_.resolvedGraphicsAttributesFromGraphicAttibutes(hides)[0]["itemValues"],
            Value(Array{Value(Dictionary{{"itemName", Value("News text")},
                                         {"itemStringValue", Value("Default")},
                                         {"itemHiddenValue", Value(true)}})}));
  // Applies the settings at once, with no separate preparation and no field needed, which is why
  // the item can be checked without draining.
  controller_.applySettingsForPlayerItem({{"itemCGProjects", hides}}, 30);
  EXPECT_TRUE(news->itemWithDisplayName("News text")->isHidden());
}

TEST_F(ProjectsPlaybackControllerTest, AClipThatLeavesAValueUnsetGivesTheItemItsProjectFilesOwn) {
  auto news = project("News");
  news->items().front()->setIsPublished(true);
  // A logo its project file gives a file, and a slot it gives none.
  auto logo = fileItem(*news, "Logo", "/media/logo.png");
  // Its default is empty, which tests the harder case: going back must remove the earlier clip's
  // file, not just swap it for another.
  auto slot = fileItem(*news, "Slot", std::nullopt);
  controller_.insertProjects({news}, {0});
  auto& text = dynamic_cast<TextItem&>(*news->itemWithDisplayName("News text"));
  // The first clip changes all three items, so that each has something to be put back by the next
  // one.
  controller_.applySettingsForPlayerItem(
      clip({Value(Dictionary{{"itemName", Value("Logo")}, {"itemPathValue", Value("/media/sponsor.png")},
                             {"itemHiddenValue", Value(true)}}),
            Value(Dictionary{{"itemName", Value("Slot")}, {"itemPathValue", Value("/media/slot.png")}}),
            Value(Dictionary{{"itemName", Value("News text")}, {"itemStringValue", Value("Hello")}})}),
      30);
  EXPECT_EQ(logo->fileURL(), std::filesystem::path("/media/sponsor.png"));
  EXPECT_TRUE(logo->isHidden());
  EXPECT_EQ(slot->fileURL(), std::filesystem::path("/media/slot.png"));
  EXPECT_EQ(text.text(), "Hello");
  // The next clip says nothing of them: each is as its project file has it.
  controller_.applySettingsForPlayerItem(clip({}), 30);
  EXPECT_EQ(logo->fileURL(), std::filesystem::path("/media/logo.png"));
  EXPECT_FALSE(logo->isHidden());
  // Without this reset, "/media/slot.png" from the first clip would stay on air under the second.
  EXPECT_EQ(slot->fileURL(), std::nullopt);
  EXPECT_EQ(text.text(), "Default");
  EXPECT_EQ(log_.linesWith("GRV Attributes warning"), 0u);
}

// A clip's settings in their three steps: its texts laid out and files made ready for it when the player
// takes it (the project file's own for what it leaves unset), its projects run when it starts, its values on
// air only when a field shows it, and once. Readiness is asked by clip; a clip that leaves lets go of what
// was made ready for it, and so does every clip when the engine stops.
TEST_F(ProjectsPlaybackControllerTest, AClipsFilesAreMadeReadyWhenTakenAndItsValuesGoOnAirWithTheFieldShowingIt) {
  auto news = project("News");
  news->items().front()->setIsPublished(true);
  auto logo = fileItem(*news, "Logo", "/media/logo.png");
  controller_.insertProjects({news}, {0});
  auto& text = dynamic_cast<TextItem&>(*news->itemWithDisplayName("News text"));
  const auto sponsor = clip({Value(Dictionary{{"itemName", Value("Logo")}, {"itemPathValue", Value("/media/sponsor.png")}}),
                             Value(Dictionary{{"itemName", Value("News text")}, {"itemStringValue", Value("Hello")}})},
                            1);
  // Clip A names its own file and text, while clip B names nothing and so gets the project file's
  // "/media/logo.png" and "Default" made ready. The recorded order, A and then B, follows these
  // two calls.
  controller_.prepareSettingsForClip("clip-A", sponsor);
  controller_.prepareSettingsForClip("clip-B", clip({}));
  EXPECT_EQ(logo->prepared_, (std::vector<std::filesystem::path>{"/media/sponsor.png", "/media/logo.png"}));
  EXPECT_EQ(text.prepared_, (std::vector<std::string>{"Hello", "Default"}));
  EXPECT_EQ(logo->fileURL(), std::filesystem::path("/media/logo.png"));
  EXPECT_EQ(text.text(), "Default") << "a text laid out ahead went on air";
  // One item that is not ready holds back the whole clip.
  EXPECT_FALSE(controller_.areSettingsReadyForClip("clip-A")) << "ready before its text was drawn";
  // Only "Hello" is drawn now, so clip A becomes ready while clip B, whose text is "Default", goes
  // on waiting.
  text.drawn_.insert("Hello");
  EXPECT_TRUE(controller_.areSettingsReadyForClip("clip-A"));
  EXPECT_FALSE(controller_.areSettingsReadyForClip("clip-B"));
  // A clip with no preparation has nothing to wait for. Answering false would hold back clips that
  // use no graphics.
  EXPECT_TRUE(controller_.areSettingsReadyForClip("clip-C")) << "a clip that set nothing";
  // This clip carries no playlist entry ID, so nobody can take its holdings over and they are
  // released at once.
  controller_.clipLeft("clip-B");
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"clip-B"}));
  EXPECT_EQ(text.released_, (std::vector<std::string>{"clip-B"}));

  // Starting a clip runs its projects, but its values are kept back until one of its fields is
  // shown. Otherwise the previous clip's last fields would carry the new clip's text and logo.
  controller_.startSettingsForPlayerItem("clip-A", sponsor, 30);
  drain();
  EXPECT_EQ(news->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  EXPECT_EQ(logo->fileURL(), std::filesystem::path("/media/logo.png")) << "on air before a field showed the clip";
  EXPECT_EQ(text.text(), "Default");
  // Values are matched by clip ID, so a field of a clip other than the one started changes
  // nothing.
  controller_.showSettingsForClip("clip-B");
  EXPECT_EQ(text.text(), "Default") << "another clip's field put this clip's values on air";
  controller_.showSettingsForClip("clip-A");
  EXPECT_EQ(logo->fileURL(), std::filesystem::path("/media/sponsor.png"));
  EXPECT_EQ(text.text(), "Hello");
  // A value a remote client sets later stays through the clip's later fields.
  text.setText("Remote");
  // A second field of the same clip does not apply its values again, which would overwrite the
  // remote client's text with "Hello".
  controller_.showSettingsForClip("clip-A");
  EXPECT_EQ(text.text(), "Remote");
  EXPECT_EQ(log_.linesWith("GRV Attributes warning"), 0u);
  controller_.stopAllProjects();
  // Clip B was released when it left and is not released a second time; the stop adds only clip A.
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"clip-B", "clip-A"}));
}

// The engine drops the clips it read ahead at an edit and asks for them again: a clip left for a playlist
// entry hands its picture to the clip taken again for that entry, with nothing decoded again, and lets go
// of it only then, so nothing the new clip shares is stopped.
TEST_F(ProjectsPlaybackControllerTest, AClipAskedForAgainForItsPlaylistEntryFindsItsPictureReady) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const std::filesystem::path still = folder / "photo.png";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x32 -frames:v 1 " +
                                          testing_support::shellQuoted(still)));
  auto news = project("News");
  auto photo = items::CVNCGItem::createWithFrame<CountingImageItem>({{0, 0}, {32, 32}});
  photo->setDisplayName("Photo");
  photo->setIsPublished(true);
  photo->renderer().setDevice(device);
  news->addItem(photo);
  // The settings do not mention the logo, but its default file is prepared for each clip all the
  // same. Its `released_` list therefore shows exactly when a clip's holdings are let go.
  auto logo = fileItem(*news, "Logo", "/media/logo.png");
  controller_.insertProjects({news}, {0});
  auto entry = clip({Value(Dictionary{{"itemName", Value("Photo")}, {"itemPathValue", Value(still.string())}})});
  // The entry ID is what links a dropped clip to the one taken again, since their clip IDs differ.
  entry["playlistItemUniqueID"] = Value("entry-2");

  controller_.prepareSettingsForClip("clip-2", entry);
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  ASSERT_TRUE(controller_.areSettingsReadyForClip("clip-2"));
  ASSERT_EQ(photo->decodes, 1);
  // Because the clip has an entry ID, it is kept for a successor instead of being released now.
  controller_.clipLeft("clip-2");
  EXPECT_TRUE(logo->released_.empty()) << "let go before the change settled";
  // Same entry, new clip ID. The new clip has to take hold of the picture before the old one lets
  // go, or the picture would be dropped in between and need a second decode.
  controller_.prepareSettingsForClip("clip-2-again", entry);
  // Asked without waiting for any loading, so the picture must already have been there.
  EXPECT_TRUE(controller_.areSettingsReadyForClip("clip-2-again"));
  EXPECT_EQ(photo->decodes, 1) << "the picture was decoded again";
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"clip-2"}));
  // Lets any loading come to an end before the temporary folder and the items go away.
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
}

// The main player's stop lets go of what every clip held, the clip left for its playlist entry (dropped at an
// edit) and those it still held, and the projects play on: the next show's first clip finds the whole budget
// its own, its picture decoded at once, where it waited behind the stopped show's until two clips had started.
TEST_F(ProjectsPlaybackControllerTest, AStopLetsGoOfEveryClipsHoldingsAndTheNextShowsPictureIsMadeReadyAtOnce) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const auto still = [&](const std::string& name, const char* colour) {
    const std::filesystem::path file = folder / name;
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
                                            ":s=32x32 -frames:v 1 " + testing_support::shellQuoted(file)));
    return file;
  };
  // The two shows need different files: a picture they shared would need no new decode and would
  // hide a budget that is still taken up.
  const std::filesystem::path stoppedShows = still("stopped.png", "red");
  const std::filesystem::path nextShows = still("next.png", "blue");
  auto news = project("News");
  auto photo = items::CVNCGItem::createWithFrame<OnePictureBudgetImageItem>({{0, 0}, {32, 32}});
  photo->setDisplayName("Photo");
  photo->setIsPublished(true);
  photo->renderer().setDevice(device);
  photo->setIsReadyForPlayback(true);  // showing nothing yet, as the project file has it
  news->addItem(photo);
  auto logo = fileItem(*news, "Logo", "/media/logo.png");
  controller_.insertProjects({news}, {0});
  // Builds the settings of a clip that shows `file`, runs "News" and belongs to the given playlist
  // entry.
  const auto ofEntry = [](const std::filesystem::path& file, const std::string& entry) {
    auto dictionary = clip({Value(Dictionary{{"itemName", Value("Photo")}, {"itemPathValue", Value(file.string())}})}, 1);
    dictionary["playlistItemUniqueID"] = Value(entry);
    return dictionary;
  };
  // Started without having been prepared, so this clip has nothing to be released. That is why
  // "on-air" does not appear among the releases checked below.
  controller_.startSettingsForPlayerItem("on-air", ofEntry(stoppedShows, "entry-1"), 30);
  drain();
  ASSERT_EQ(news->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  // Both clips use the same file, so they share one decoded picture. That picture alone fills the
  // budget of 1024 pixels, and the count of decodes stays at 1.
  controller_.prepareSettingsForClip("read-ahead", ofEntry(stoppedShows, "entry-2"));
  controller_.prepareSettingsForClip("queued", ofEntry(stoppedShows, "entry-3"));
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  ASSERT_TRUE(controller_.areSettingsReadyForClip("read-ahead"));
  ASSERT_EQ(photo->decodes, 1);
  // Leaves the clip waiting for a successor for "entry-2", so the stop below meets both kinds of
  // holding: this one and that of "queued", which has not left.
  controller_.clipLeft("read-ahead");
  ASSERT_TRUE(logo->released_.empty());

  // Releases what the clips hold but does not stop the projects, unlike `stopAllProjects()`.
  controller_.mainPlayerStopped();
  // The player's removals of the clips it held come after its stop: each was let go once.
  controller_.clipLeft("queued");
  controller_.clipLeft("on-air");
  drain();
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"queued", "read-ahead"}));
  EXPECT_EQ(news->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));

  // Uses the entry ID "entry-1" again, as another show may, with a different picture.
  controller_.prepareSettingsForClip("next-show", ofEntry(nextShows, "entry-1"));
  // Checked before any wait, so the decode must have started within the call above. Had one clip
  // of the stopped show kept its picture, the budget would be full and the count would still be 1.
  EXPECT_EQ(photo->decodes, 2) << "the next show's picture waits behind the stopped show's";
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  EXPECT_TRUE(controller_.areSettingsReadyForClip("next-show"));
}

// A left clip no clip takes again is let go once the engine has read ahead again, at the second clip start
// after it left, or when the engine stops; a clip of no playlist entry at once.
TEST_F(ProjectsPlaybackControllerTest, ALeftClipNobodyTakesIsLetGoOnceSettledOrStopped) {
  auto news = project("News");
  news->items().front()->setIsPublished(true);
  auto logo = fileItem(*news, "Logo", "/media/logo.png");
  controller_.insertProjects({news}, {0});
  // An empty `entry` leaves the key out altogether, which makes a clip of no playlist entry.
  const auto ofEntry = [](std::string entry) {
    auto dictionary = clip({Value(Dictionary{{"itemName", Value("Logo")}, {"itemPathValue", Value("/media/a.png")}})});
    if (!entry.empty()) dictionary["playlistItemUniqueID"] = Value(std::move(entry));
    return dictionary;
  };
  // Each clip has its own entry, named like the clip, so none of them can take over from another.
  for (const char* id : {"taken", "removed", "later"}) controller_.prepareSettingsForClip(id, ofEntry(id));
  controller_.prepareSettingsForClip("unlisted", ofEntry(""));
  controller_.clipLeft("unlisted");
  // Held back for a successor, unlike "unlisted" just before it, which is released immediately.
  controller_.clipLeft("removed");
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"unlisted"}));
  // The first start after "removed" left. One start is not enough to let go, as a clip for the
  // same entry may still be asked for.
  controller_.startSettingsForPlayerItem("next", ofEntry("next"), 30);
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"unlisted"})) << "let go while the engine asks again";
  // Leaves between the two starts, so its own count begins here: the next start is the second for
  // "removed" but only the first for "later".
  controller_.clipLeft("later");
  controller_.startSettingsForPlayerItem("after-next", ofEntry("after-next"), 30);
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"unlisted", "removed"}));
  controller_.stopAllProjects();
  // The stop also releases "later", whose second start never came, and "taken", which never left.
  // "next" and "after-next" were started without being prepared and do not appear.
  EXPECT_EQ(logo->released_, (std::vector<std::string>{"unlisted", "removed", "later", "taken"}));
}

TEST_F(ProjectsPlaybackControllerTest, AttributeValuesReachTheirItemsByType) {
  using Attribute = items::CVNCGAttribute;
  auto text = items::CVNCGItem::createWithFrame<TextItem>({{0, 0}, {10, 10}});
  auto file = items::CVNCGItem::createWithFrame<FileItem>({{0, 0}, {10, 10}});
  auto plain = items::CVNCGItem::createWithFrame<items::CVNCGItem>({{0, 0}, {10, 10}});
  // Each case gives one value to one item under one attribute type. Only the first two match in
  // all three respects; the others must be passed over without changing an item, and without a
  // failure when there is no item at all.
  const struct {
    const char* name;
    items::CVNCGItem* item;
    std::uint64_t type;
    Value value;
    std::string text;                          // the text item's text afterwards
    std::optional<std::filesystem::path> url;  // the file item's file afterwards
  } cases[] = {
      {"text into a text item", text.get(), Attribute::kTextItem, Value("Hello"), "Hello", std::nullopt},
      {"a path into an asset item", file.get(), Attribute::kAssetItem, Value("/media/a.png"), "Default", "/media/a.png"},
      {"a number is skipped", text.get(), Attribute::kTextItem, Value(3), "Default", std::nullopt},
      {"no value is skipped", file.get(), Attribute::kAssetItem, Value(), "Default", std::nullopt},
      {"text type on an asset item", file.get(), Attribute::kTextItem, Value("x"), "Default", std::nullopt},
      {"asset type on a text item", text.get(), Attribute::kAssetItem, Value("/b.png"), "Default", std::nullopt},
      {"the project type", text.get(), Attribute::kProject, Value("x"), "Default", std::nullopt},
      {"an item of neither kind", plain.get(), Attribute::kTextItem, Value("x"), "Default", std::nullopt},
      {"no item", nullptr, Attribute::kTextItem, Value("x"), "Default", std::nullopt},
  };
  for (const auto& c : cases) {
    // Puts both items back, so that a value applied in one case cannot pass for the result of the
    // next.
    text->setText("Default");
    file->setFileURL(std::nullopt);
    auto attribute = std::make_shared<Attribute>(nullptr, c.item, c.type);
    attribute->setAttributeValue(c.value);
    // The null entry after the attribute is there in every case and has to be skipped.
    controller_.applyAttributesValue({attribute, nullptr});
    // Both items are checked whichever one the case is about, so a value that reaches the wrong
    // item is noticed too.
    EXPECT_EQ(text->text(), c.text) << c.name;
    EXPECT_EQ(file->fileURL(), c.url) << c.name;
  }
}

}  // namespace
}  // namespace graphics::projects::render
