// A project as remote clients see it: its JSON, the REST commands and
// property checks, the playlists' settings and its WebSocket messages.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "foundation/imaging/CGImageUtil.h"
#include "foundation/text/CVNJSONUtilities.h"
#include "platform/media/PixelBuffer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using testing::ProjectTest;

// One recorded send. The fields are copies, since the delegate call hands over references and the
// tests read them after it has returned.
struct Message {
  Dictionary body;
  std::string path;
  std::vector<std::string> protocols;
};

// Stands in for the web socket: a send only adds to the list, so a test can check how many
// messages went out, in which order and to which path.
class RecordingSocket : public CVNCGProjectWebSocketDelegate {
 public:
  void sendWebSocketMessageWithJSONDictionary(const Dictionary& message, const std::string& path,
                                              const std::vector<std::string>& protocols) override {
    sent.push_back({message, path, protocols});
  }
  std::vector<Message> sent;
};

// Stands in for the controller that runs projects. Each call becomes one word in a list, so
// comparing the list checks count and order together. Nothing here changes the project's playback
// status.
class RecordingRemote : public CVNDocumentRemoteControlDelegate {
 public:
  void startProject(CVNCGProjectDocument&) override { calls.push_back("start"); }
  void pauseProject(CVNCGProjectDocument&) override { calls.push_back("pause"); }
  void manualStopProject(CVNCGProjectDocument&) override { calls.push_back("stop"); }
  // The project comes as a pointer because null has a meaning: it stands for captions being
  // switched off.
  void setClosedCaptionProject(CVNCGProjectDocument* project) override {
    calls.push_back(project ? "captions on" : "captions off");
  }
  void closeProject(CVNCGProjectDocument&) override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

// A published text item whose "text" clients follow.
class PublishedText : public items::CVNCGItem, public items::ProjectTextItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "text"; }
  bool isPublishable() const override { return true; }
  std::vector<std::string> publishedKeys() const override { return {"text"}; }
  std::string text() const override { return text_; }
  // Stays the same whatever setText() stores, so a test can tell the default from the current
  // text.
  std::string defaultText() const override { return "Default"; }
  void setText(const std::string& text, bool = true) override {
    // The old value has to be taken before the member is overwritten, because the change notice
    // carries both. Its key is the one publishedKeys() names.
    const Value old(text_);
    text_ = text;
    didChangeValueForKey("text", old, Value(text_));
  }
  void rebuildTextField() override {}
  std::string text_ = "Default";
};

// A preview picture that decodes: 16 x 9 grey as JPEG.
platform::Data smallJPEG() {
  // 576 bytes, four per pixel, all 0x80, so red, green, blue and alpha are all 128. A row is 16 *
  // 4 = 64 bytes long.
  std::vector<std::uint8_t> pixels(16 * 9 * 4, 0x80);
  std::shared_ptr<platform::media::PixelBuffer> image;
  platform::media::PixelBuffer::createWithBytes(16, 9, platform::media::kPixelFormat32RGBA, pixels.data(), 16 * 4,
                                                nullptr, &image);
  // A failed pixel buffer gives empty data instead of a crash, so a test that needs the picture
  // checks for that first.
  return image ? foundation::CGImageUtil::bitmapImageDataForImage(image, {16, 9}, 0.5, nullptr) : platform::Data{};
}

// An item whose error and warning texts a test sets.
class ProblemItem : public items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::optional<std::string> errorDescription() const override { return error_; }
  std::optional<std::string> warningDescription() const override { return warning_; }
  // Works for both texts: the caller passes the member and the key that belongs to it, and the two
  // have to match. The member is set before the notice goes out, so whoever reads the description
  // in answer gets the new text. The old value is always reported as none.
  void setProblem(std::optional<std::string>& field, const char* key, std::string text) {
    field = std::move(text);
    didChangeValueForKey(key, Value(), Value(*field));
  }
  std::optional<std::string> error_;
  std::optional<std::string> warning_;
};

class ProjectRemoteTest : public ProjectTest {
 protected:
  // The fixed ID makes the message paths predictable: everything about the project itself goes to
  // "projects/P1".
  ProjectRemoteTest() {
    document_->setUniqueID("P1");
    document_->setWebSocketDelegate(&socket_);
    document_->setRemoteControlDelegate(&remote_);
  }
  // The recorders are members of this class and are destroyed before the base class's document_.
  // Clearing the delegates here keeps the document from holding pointers to recorders that are
  // gone.
  ~ProjectRemoteTest() override {
    document_->setWebSocketDelegate(nullptr);
    document_->setRemoteControlDelegate(nullptr);
  }

  // The item is already published when a test adds it, so addItem() alone is enough to announce it
  // to clients.
  std::shared_ptr<PublishedText> publishedText(const std::string& name) {
    auto item = items::CVNCGItem::createWithFrame<PublishedText>({{0, 0}, {10, 10}});
    item->setDisplayName(name);
    item->setIsPublished(true);
    return item;
  }

  RecordingSocket socket_;
  RecordingRemote remote_;
};

TEST_F(ProjectRemoteTest, JSONOfAProjectThatStaysOnAndWasNeverSaved) {
  // A project without an end gives -1 for both its duration and its remaining time, while the
  // formatted duration is still something other than the dashes.
  document_->setDuration(kProjectForeverDuration);
  const Value json(document_->JSONDictionary());
  // Counts all keys of the JSON, so adding or dropping one means changing this number too.
  EXPECT_EQ(json.dictionary()->size(), 21u);
  EXPECT_EQ(json["duration"], Value(-1.0));
  EXPECT_EQ(json["remaining_time"], Value(-1.0));
  EXPECT_NE(json["formatted_duration_time"], Value("--:--:--:--"));
  EXPECT_EQ(json["display_name"], Value("Untitled"));
  EXPECT_EQ(json["unique_id"], Value("P1"));
  // With no file yet the date is present but none, whereas errors and metadata are an empty array
  // and an empty dictionary.
  EXPECT_TRUE(json["file_modification_date"].isNone());
  EXPECT_EQ(json["errors"], Value(Array{}));
  EXPECT_EQ(json["metadata"], Value(Dictionary{}));
}

TEST_F(ProjectRemoteTest, JSONOfASavedProjectCarriesItsDateAndPublishedItems) {
  document_->addItem(publishedText("Title"));
  document_->addItem(image("Logo"));
  // The save is what gives the project its date; the test before this one shows the same key
  // without a value.
  ASSERT_TRUE(document_->saveToURL(folder_.path() / "Saved.cg3", kXMLCGProjectType, DocumentBase::SaveOperation::Save));
  const Value json(document_->JSONDictionary());
  ASSERT_TRUE(json["file_modification_date"].string());
  // The 'T' between day and time marks the date as ISO 8601 text, not a number.
  EXPECT_NE(json["file_modification_date"].string()->find('T'), std::string::npos);
  // Two items were added, but only the published text is listed.
  ASSERT_EQ(json["published_items"].array()->size(), 1u);
}

// No message means the values may be applied. The number 0 passes as a boolean, the text "on" does
// not. With both loop and cc_enabled wrong, the answer names cc_enabled; an unknown key beats a
// wrong type; several unknown keys share one message, sorted by name. The last row's metadata
// holds 70 * 1024 = 71,680 characters, which is over the limit.
TEST_F(ProjectRemoteTest, PropertyChecksLetTheLastFailureWin) {
  const struct {
    Dictionary values;
    std::optional<std::string> message;
  } cases[] = {
      {{{"loop", Value(true)}, {"cc_enabled", Value(0)}, {"metadata", Value(Dictionary{})}}, std::nullopt},
      {{{"loop", Value("yes")}}, "Property loop has to be boolean"},
      {{{"metadata", Value(Array{})}}, "Property metadata has to be dictionary"},
      {{{"loop", Value("yes")}, {"cc_enabled", Value("on")}}, "Property cc_enabled has to be boolean"},
      {{{"loop", Value("yes")}, {"title", Value(1)}}, "Property 'title' can't be updated"},
      {{{"title", Value(1)}, {"name", Value(1)}}, "Properties 'name, title' can't be updated"},
      {{{"metadata", Value(Dictionary{{"blob", Value(std::string(70 * 1024, 'x'))}})}},
       "Property metadata is too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_->canApplyValuesFromRESTDictionary(c.values), c.message);
  }
}

TEST_F(ProjectRemoteTest, AppliedValuesReachTheProjectAndTheController) {
  document_->applyValuesFromRESTDictionary(
      {{"loop", Value(true)}, {"metadata", Value(Dictionary{{"k", Value("v")}})}, {"cc_enabled", Value(true)}});
  // Metadata can be read as soon as the call returns. The loop flag and the captions are looked at
  // only after the main queue has run.
  EXPECT_EQ(document_->metadata(), (Dictionary{{"k", Value("v")}}));
  drainMainQueue();
  EXPECT_TRUE(document_->loop());
  // The caption setting arrives as a request to the controller, and as a single one.
  EXPECT_EQ(remote_.calls, std::vector<std::string>{"captions on"});
}

// With a duration of 10, position 25 becomes 10 and -3 becomes 0, while 4 stays as it is. Each
// scrub asks the controller to pause; a start follows only if the project was playing.
TEST_F(ProjectRemoteTest, ScrubbingIsHeldToTheDurationAndRestartsOnlyAPlayingProject) {
  document_->setDuration(10);
  const struct {
    ProjectPlaybackStatus status;
    double position;
    double expectTime;
    std::vector<std::string> calls;
  } cases[] = {
      {ProjectPlaybackStatus::Paused, 25, 10, {"pause"}},
      {ProjectPlaybackStatus::Paused, -3, 0, {"pause"}},
      {ProjectPlaybackStatus::Playing, 4, 4, {"pause", "start"}},
  };
  for (const auto& c : cases) {
    // The recorder is shared by all rows, so without this a row would also see the calls of the
    // rows before it.
    remote_.calls.clear();
    document_->setPlaybackStatus(c.status);
    ASSERT_TRUE(document_->scrubToPosition(c.position));
    drainMainQueue();
    EXPECT_DOUBLE_EQ(document_->currentTime(), c.expectTime);
    EXPECT_EQ(remote_.calls, c.calls);
  }
  // NaN cannot be held to a range by comparing, so it is refused and not clamped.
  EXPECT_FALSE(document_->scrubToPosition(std::nan("")));
  drainMainQueue();
  // The log shows the position asked for, 25.00, not the 10 it was held to.
  EXPECT_EQ(log_.linesWith("REST API REQUEST: SCRUB PROJECT 'Untitled' 25.00"), 1u);
}

TEST_F(ProjectRemoteTest, TransportCommandsAreLoggedAndReachTheController) {
  document_->playRESTCommand();
  document_->pauseRESTCommand();
  document_->stopRESTCommand();
  document_->closeRESTCommand();
  // The commands hand their work to the main queue, so the recorder is read only after the queue
  // has run. The calls keep the order of the commands.
  drainMainQueue();
  EXPECT_EQ(remote_.calls, (std::vector<std::string>{"start", "pause", "stop", "close"}));
  EXPECT_EQ(log_.linesWith("REST API REQUEST: PLAY PROJECT 'Untitled'"), 1u);
  EXPECT_EQ(log_.linesWith("REST API REQUEST: CLOSE PROJECT 'Untitled'"), 1u);
}

TEST_F(ProjectRemoteTest, TheStressTestRunsTwentyRoundsHoldingTwiceOnTheClock) {
  // The holds wait on this clock, so the test decides when each one ends and no real time is spent
  // waiting.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  // Longer than the furthest scrub, 50, which would otherwise be cut to the duration and spoil the
  // final check.
  document_->setDuration(60);
  std::atomic<bool> finished{false};
  // stressTest() blocks during its holds, so it needs a thread of its own while this one moves the
  // clock. The flag is atomic because both threads use it.
  std::thread soak([&] {
    document_->stressTest();
    finished = true;
  });
  int holds = 0;
  while (!finished) {
    // Waits for the next hold or for the end; without the second condition the pass after the last
    // hold would wait in vain. A failure breaks out instead of returning, as the thread must still
    // be joined.
    if (!testing_support::waitForCondition([&] { return clock.waiterCount() > 0 || finished; }, "a hold")) break;
    if (finished) break;
    // The count before the clock moves is the measure for both steps: after 1999 ms it must be
    // unchanged, and one more millisecond, 2000 in all, ends the hold.
    const std::size_t requests = log_.linesWith("REST API REQUEST");
    // A woken hold that is not over waits on without leaving the clock.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(clock.waiterCount(), 1u);
    EXPECT_EQ(log_.linesWith("REST API REQUEST"), requests);
    // The soak goes on in its own thread, so its next request has to be waited for. If the hold is
    // the last thing it does, no request follows and the finished flag ends the wait.
    clock.advance(std::chrono::milliseconds(1));
    if (!testing_support::waitForCondition(
            [&] { return log_.linesWith("REST API REQUEST") > requests || finished; }, "the hold's end")) {
      break;
    }
    ++holds;
  }
  // After a failure above, the soak still has to end before it can be joined.
  testing_support::waitForCondition([&] { return finished || (clock.advance(std::chrono::seconds(2)), false); });
  // Each try of the wait above moves the clock by two seconds and answers false, which lets any
  // remaining holds run out. Destroying a thread that was never joined would end the whole
  // program.
  soak.join();
  drainMainQueue();
  // Twenty rounds with two holds each.
  EXPECT_EQ(holds, 40);
  // A round makes two scrubs, one pause and one play. The recorder never sets the project playing,
  // so a scrub adds just a pause: four calls a round, 20 * 4 = 80.
  ASSERT_EQ(remote_.calls.size(), 80u);
  EXPECT_EQ(std::vector<std::string>(remote_.calls.begin(), remote_.calls.begin() + 4),
            (std::vector<std::string>{"pause", "pause", "start", "pause"}));
  EXPECT_EQ(log_.linesWith("REST API REQUEST: SCRUB PROJECT 'Untitled' 10.00"), 20u);
  EXPECT_EQ(log_.linesWith("REST API REQUEST: SCRUB PROJECT 'Untitled' 50.00"), 20u);
  EXPECT_EQ(log_.linesWith("REST API REQUEST: PAUSE PROJECT 'Untitled'"), 20u);
  EXPECT_EQ(log_.linesWith("REST API REQUEST: PLAY PROJECT 'Untitled'"), 20u);
  EXPECT_DOUBLE_EQ(document_->currentTime(), 50);
}

// Adding and unpublishing change the project's list and go to the project's path; the new text
// goes to the path ending in the item's own ID. None of this needs
// startObservingProjectForWSUpdates().
TEST_F(ProjectRemoteTest, PublishedItemMessagesGoToTheProjectAndTheItemPaths) {
  auto title = publishedText("Title");
  document_->addItem(title);
  title->setText("Hello");
  // The item stays in the project. To clients, losing its published flag is already a removal.
  title->setIsPublished(false);
  ASSERT_EQ(socket_.sent.size(), 3u);
  EXPECT_EQ(Value(socket_.sent[0].body)["kind"], Value("insertion"));
  EXPECT_EQ(socket_.sent[0].path, "projects/P1");
  EXPECT_EQ(socket_.sent[0].protocols, std::vector<std::string>{"v1.1.CGProjectMainUpdates"});
  EXPECT_EQ(Value(socket_.sent[1].body)["changes"], Value(Dictionary{{"text", Value("Hello")}}));
  EXPECT_EQ(socket_.sent[1].path, "projects/P1/" + title->uniqueID());
  EXPECT_EQ(Value(socket_.sent[2].body)["kind"], Value("removal"));
  EXPECT_EQ(socket_.sent[2].path, "projects/P1");
}

// A published item added since the save goes with the revert: clients hear
// one replacement instead of its removal, and the delegate is back afterwards.
TEST_F(ProjectRemoteTest, ARevertSendsOneReplacementAndNoRemovalOfItsPublishedItems) {
  // Saved while still empty, so that reverting has to drop the item added next.
  ASSERT_TRUE(document_->saveToURL(folder_.path() / "Reverted.cg3", kXMLCGProjectType,
                                   DocumentBase::SaveOperation::Save));
  document_->addItem(publishedText("Title"));
  ASSERT_EQ(document_->publishedItemList().size(), 1u);
  // Drops the insertion message, leaving only what the revert itself sends.
  socket_.sent.clear();
  ASSERT_TRUE(document_->revertDocumentToSaved());
  EXPECT_TRUE(document_->publishedItemList().empty());
  ASSERT_EQ(socket_.sent.size(), 1u);
  EXPECT_EQ(socket_.sent[0].body, document_->webSocketInfoDictionaryForProjectReversion());
  EXPECT_EQ(document_->webSocketDelegate(), &socket_);
}

TEST_F(ProjectRemoteTest, ObservedPropertiesAndMetadataAreSentOnlyWhileObserving) {
  // A change before observing starts sends nothing, and it makes the later setLoop(false) a real
  // change.
  document_->setLoop(true);
  EXPECT_TRUE(socket_.sent.empty());
  document_->startObservingProjectForWSUpdates();
  // Starting twice must not double the messages: the three changes below still give three.
  document_->startObservingProjectForWSUpdates();
  document_->setLoop(false);
  document_->setIsClosedCaptionEnabled(true);
  // Metadata travels as a message type of its own, not among the changes of the other two.
  document_->setMetadataObject(Value(3), "n");
  ASSERT_EQ(socket_.sent.size(), 3u);
  EXPECT_EQ(socket_.sent[0].body, document_->webSocketInfoDictionaryForProjectChanges({{"loop", Value(false)}}));
  EXPECT_EQ(Value(socket_.sent[1].body)["changes"], Value(Dictionary{{"cc_enabled", Value(true)}}));
  EXPECT_EQ(Value(socket_.sent[2].body)["type"], Value("project metadata"));
  document_->stopObservingProjectForWSUpdates();
  document_->setLoop(true);
  EXPECT_EQ(socket_.sent.size(), 3u);
}

// Each observed key, changed alone, reaches clients as one message naming
// its JSON key with the value the project's JSON then holds.
TEST_F(ProjectRemoteTest, EveryObservedKeyAnnouncesItsChangeOnce) {
  const fs::path package = folder_.path() / "News.cg3";
  // Shared by two rows. The errors row leaves its text on the item, so in the warnings row an
  // error is already there and only the warning may be announced.
  const auto problem = items::CVNCGItem::createWithFrame<ProblemItem>({{0, 0}, {10, 10}});
  const auto save = [&] {
    ASSERT_TRUE(document_->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save));
  };
  const auto savedLongAgo = [&] {
    save();
    // Backdated, so the next save moves the date however fast it comes.
    fs::last_write_time(package, fs::last_write_time(package) - std::chrono::hours(1));
  };
  const std::function<void()> nothing = [] {};
  // Some keys are derived and cannot be set directly: the status follows the loading status, and
  // errors and warnings follow the texts of an item in the project. Whatever a change needs
  // beforehand goes into prepare, whose messages are thrown away.
  const struct {
    const char* key;
    const char* jsonKey;
    std::function<void()> prepare;
    std::function<void()> change;
  } cases[] = {
      {"filePath", "path", nothing, [&] { document_->setFilePath("/projects/Other.cg3"); }},
      {"displayName", "display_name", nothing, [&] { document_->setDisplayName("Renamed"); }},
      {"duration", "duration", nothing, [&] { document_->setDuration(7); }},
      {"errors", "errors", [&] { document_->addItem(problem); },
       [&] { problem->setProblem(problem->error_, "errorDescription", "The file is gone"); }},
      {"warnings", "warnings", [&] { document_->addItem(problem); },
       [&] { problem->setProblem(problem->warning_, "warningDescription", "The font is missing"); }},
      {"isClosedCaptionEnabled", "cc_enabled", nothing, [&] { document_->setIsClosedCaptionEnabled(true); }},
      {"loop", "loop", nothing, [&] { document_->setLoop(true); }},
      {"fileModificationDate", "file_modification_date", savedLongAgo, save},
      {"statusString", "status", nothing, [&] { document_->setLoadingStatus(ProjectLoadingStatus::Loading); }},
      {"isGlobal", "is_global", nothing, [&] { document_->setIsGlobal(true); }},
      {"published", "is_published", nothing, [&] { document_->setPublished(!document_->isPublished()); }},
      {"previewImageCreationDate", "preview_image_date", nothing, [&] { document_->setPreviewData(smallJPEG()); }},
      {"displayMode", "display_mode_name", nothing, [&] {
         document_->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1280, 0, 720, 50, false));
       }},
  };
  // Ties the table to the program's list: a key added there fails here until it has a row.
  ASSERT_EQ(std::size(cases), CVNCGProjectDocument::projectsKeyToObserveForWSUpdates().size());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.key);
    // Each row gets a fresh document, so no value from an earlier row can hide a change. The
    // fixture wired up only the first one, which is why ID and delegate are set again.
    document_ = CVNCGProjectDocument::create();
    document_->setUniqueID("P1");
    document_->setDisplayName("News");
    document_->setWebSocketDelegate(&socket_);
    row.prepare();
    // Work left in the main queue by the preparation has to run before the list is cleared, or its
    // messages would count as the row's own.
    drainMainQueue();
    socket_.sent.clear();
    document_->startObservingProjectForWSUpdates();
    row.change();
    drainMainQueue();
    ASSERT_EQ(socket_.sent.size(), 1u);
    EXPECT_EQ(socket_.sent[0].path, "projects/P1");
    const Value changes = Value(socket_.sent[0].body)["changes"];
    ASSERT_EQ(changes.dictionary()->size(), 1u);
    // The expected value is read from the JSON after the change, so message and JSON cannot drift
    // apart.
    EXPECT_EQ(changes[row.jsonKey], Value(document_->JSONDictionary())[row.jsonKey]);
    document_->stopObservingProjectForWSUpdates();
    // The document is about to be replaced by the next row's, so it is cut off from the recorder
    // first.
    document_->setWebSocketDelegate(nullptr);
  }
}

TEST_F(ProjectRemoteTest, APreviewThatDecodesDatesThePreviewAndIsSentAsDateText) {
  // 1,900,000,000 seconds after the epoch is 17 March 2030, 17:46:40 UTC. The document was created
  // before this clock took over, so its first date differs from the one expected later.
  platform::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000)));
  platform::ScopedClockOverride clockOverride(clock);
  const std::string made = *foundation::CVNJSONUtilities::JSONStringWithDate(
      std::chrono::time_point_cast<std::chrono::microseconds>(clock.wallNow()));
  const platform::Data jpeg = smallJPEG();
  ASSERT_FALSE(jpeg.empty());

  const Value before = Value(document_->JSONDictionary())["preview_image_date"];
  ASSERT_TRUE(before.string());
  EXPECT_NE(before, Value(made));
  document_->startObservingProjectForWSUpdates();
  // Three bytes that are no picture: the date stays and clients hear nothing.
  document_->setPreviewData(platform::Data{'n', 'o', 't'});
  EXPECT_EQ(Value(document_->JSONDictionary())["preview_image_date"], before);
  EXPECT_TRUE(socket_.sent.empty());

  document_->setPreviewData(jpeg);
  EXPECT_EQ(Value(document_->JSONDictionary())["preview_image_date"], Value(made));
  ASSERT_EQ(socket_.sent.size(), 1u);
  EXPECT_EQ(Value(socket_.sent[0].body)["changes"], Value(Dictionary{{"preview_image_date", Value(made)}}));
  document_->stopObservingProjectForWSUpdates();
}

// Only makes publishing possible. Whether an image is published still depends on its own flag.
class PublishedImage : public TestImageItem {
 public:
  using TestImageItem::TestImageItem;
  bool isPublishable() const override { return true; }
};

TEST_F(ProjectRemoteTest, SettingsForPlaylistsListTextAndFileItemsFrontFirst) {
  // The logo as its project file gives it: hidden, its file /media/logo.png.
  items::CVNCGItemFactory::registerItemClass<PublishedImage>("publishedImage");
  pugi::xml_document xml;
  xml.load_string("<publishedImage><displayName>Logo</displayName><hidden>true</hidden>"
                  "<published>true</published></publishedImage>");
  // Read from XML, not built with setters, because the default hidden state is the one the project
  // file gave: true here, even after setIsHidden(false) below.
  auto read = items::CVNCGItemFactory::itemFromXMLElement(xml.first_child(), nullptr);
  ASSERT_TRUE(read.ok());
  auto logo = std::dynamic_pointer_cast<PublishedImage>(read.value());
  logo->defaultFileURL_ = "/media/logo.png";
  auto title = publishedText("Title");
  document_->addItem(title);
  document_->addItem(logo);
  document_->addItem(image("Unpublishable"));
  // A clip's text, file and hidden state before: the defaults are still the ones read.
  title->setText("Changed");
  logo->fileURL_ = "/media/sponsor.png";
  logo->setIsHidden(false);
  auto settings = Value(document_->projectGRVSettingsDictionary());
  EXPECT_EQ(settings["projectIsGlobal"], Value(false));
  // The plain image is not publishable here, so it is not listed.
  ASSERT_EQ(settings["itemValues"].array()->size(), 2u);
  // The logo was added after the title and so comes first.
  const Value& file = (*settings["itemValues"].array())[0];
  EXPECT_EQ(file["itemName"], Value("Logo"));
  EXPECT_EQ(file["itemDefaultValue"], Value("/media/logo.png"));
  EXPECT_EQ(file["itemDefaultHiddenValue"], Value(true));
  EXPECT_EQ(file["CGItemPropertyValueType"], Value("CGItemPropertyValueTypePath"));
  const Value& entry = (*settings["itemValues"].array())[1];
  // Still the default, although the text is "Changed" by now.
  EXPECT_EQ(entry["itemDefaultValue"], Value("Default"));
  EXPECT_EQ(entry["itemDefaultHiddenValue"], Value(false));
  EXPECT_EQ(entry["CGItemPropertyValueType"], Value("CGItemPropertyValueTypeString"));
  EXPECT_EQ(entry["itemType"], Value("text"));
  // An image its project file gives no file has none by default, not the one a clip gave it.
  logo->defaultFileURL_.reset();
  EXPECT_EQ((*Value(document_->projectGRVSettingsDictionary())["itemValues"].array())[0]["itemDefaultValue"],
            Value(""));
  // Without items the key is missing altogether; it is not an empty list.
  EXPECT_FALSE(Value(CVNCGProjectDocument::create()->projectGRVSettingsDictionary()).contains("itemValues"));
}

TEST_F(ProjectRemoteTest, CacheDictionaryRoundTrip) {
  document_->setLoop(true);
  document_->setIsClosedCaptionEnabled(true);
  auto cache = document_->cacheDictionaryRepresentation();
  // The cache holds the flag as the number 1, not as a boolean.
  EXPECT_EQ(Value(cache)["loop"], Value(1));
  auto other = CVNCGProjectDocument::create();
  other->applyCacheDictionary(cache);
  EXPECT_TRUE(other->loop());
  EXPECT_TRUE(other->isClosedCaptionEnabled());
  // A false given as a boolean does not switch off a loop that is already on.
  other->applyCacheDictionary({{"loop", Value(false)}});
  EXPECT_TRUE(other->loop());
}

// A picture a remote controller may replace.
// Published, but nothing of it can be set from outside.
class PublishedShape : public items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "shape"; }
  bool isPublishable() const override { return true; }
};

TEST_F(ProjectRemoteTest, PublishedTextsAndFilesMakeTheAttributeTreeAndLeaveItWhenUnpublishedOrRemoved) {
  document_->setDisplayName("News");
  auto title = publishedText("Title");
  auto logo = items::CVNCGItem::createWithFrame<PublishedImage>({{0, 0}, {10, 10}});
  logo->setDisplayName("Logo");
  logo->setIsPublished(true);
  auto shape = items::CVNCGItem::createWithFrame<PublishedShape>({{0, 0}, {10, 10}});
  shape->setIsPublished(true);
  document_->addItem(title);
  document_->addItem(logo);
  document_->addItem(shape);
  document_->addItem(image("Unpublished"));

  const auto& root = document_->projectAttribute();
  EXPECT_EQ(root->attributeType(), items::CVNCGAttribute::kProject);
  EXPECT_EQ(root->displayName(), "News");
  auto children = root->children();
  // Four items give two nodes: the shape is published but offers no text or file to set, and the
  // plain image is not published.
  ASSERT_EQ(children.size(), 2u);
  // The newest first.
  EXPECT_EQ(children[0]->item(), logo.get());
  EXPECT_EQ(children[0]->attributeType(), items::CVNCGAttribute::kAssetItem);
  EXPECT_EQ(children[1]->item(), title.get());
  EXPECT_EQ(children[1]->attributeType(), items::CVNCGAttribute::kTextItem);
  title->setText("Changed");
  EXPECT_EQ(children[1]->defaultStringValue(), "Default");
  logo->defaultFileURL_ = "/media/logo.png";
  logo->fileURL_ = "/media/sponsor.png";
  EXPECT_EQ(children[0]->defaultStringValue(), "/media/logo.png");

  // Keeps the node after it has left the tree, to show that it lets go of its item and does not
  // point to one it no longer stands for.
  const auto titleNode = children[1];
  title->setIsPublished(false);
  ASSERT_EQ(root->children().size(), 1u);
  EXPECT_EQ(titleNode->item(), nullptr);
  // Publishing again brings the title back, so after the logo is removed the one node left has to
  // be the title's.
  title->setIsPublished(true);
  document_->removeItems({logo});
  // The list fetched earlier is a copy and does not follow the tree, so it is fetched again.
  children = root->children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->item(), title.get());
}

}  // namespace
}  // namespace graphics::projects
