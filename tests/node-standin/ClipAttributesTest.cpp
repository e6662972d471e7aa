// The clip attributes the node declares: the protocol's answers and change
// journal, the transition and graphics projects' attributes, and the engine
// item a clip carrying them becomes.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/transitions/CVNTransitionsManager.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/items/text/item/CVNTimeTextItems.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/sources/ProjectItemKinds.h"
#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/engine/EngineItemDictionary.h"
#include "node-standin/graphics/GraphicsWebHost.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace {

using graphics::projects::CVNCGProjectDocument;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using testing_node::TestClient;

// Follows clip attributes from their declaration to the engine. A ClipAttributeList holds them in
// groups and numbers its changes, and the node's commands let clients read the list and catch up
// from a number they know. The transition and graphics groups are built from a transition registry
// and from the open projects. ClipAttributeSettings takes the finished list and helps
// engineItemForEntry turn the values a clip carries into an engine item. The expectations depend
// on order: change numbers count the setGroup calls made before, and the logged lines count the
// files refused before.
ClipAttribute declaredAttribute(std::string name, std::string defaultValue = "") {
  ClipAttribute made;
  made.name = name;
  made.displayName = std::move(name);
  made.pluginName = "Test";
  made.type = "String";
  made.defaultValue = std::move(defaultValue);
  return made;
}

// Keeps the order of the list, so a test can check the order of the groups as well as their names.
std::vector<std::string> attributeNames(const ClipAttributeList& list) {
  std::vector<std::string> all;
  for (const ClipAttribute& declared : *list.attributes()) all.push_back(declared.name);
  return all;
}

// "changeType attributeName" of each change, in order.
std::vector<std::string> attributeChanges(const Value& reply) {
  // The reply has to be an array; it is used without a check.
  std::vector<std::string> listed;
  for (const Value& change : *reply.array()) {
    // A missing key reads as empty text, so an incomplete change shows up as a mismatch in the
    // compared list.
    listed.push_back(change["changeType"].stringOr("") + " " + change["attributeName"].stringOr(""));
  }
  return listed;
}

class ClipAttributeProtocolTest : public testing_node::NodeProtocolTest {
 protected:
  void SetUp() override {
    NodeProtocolTest::SetUp();
    // Set after the base class's own setup and before a test calls startNode, so the node answers
    // from the very list the test changes.
    attributes_ = list_;
  }
  // Counting starts at 100, so the first change is 101 and the numbers in the replies can be told
  // from a plain count of changes.
  std::shared_ptr<ClipAttributeList> list_ = std::make_shared<ClipAttributeList>(100);
};

TEST_F(ClipAttributeProtocolTest, ClientsFollowTheAttributesAddedChangedAndDeletedByTheirChangeNumber) {
  startNode();
  TestClient client(server_->port());
  EXPECT_EQ(client.command("atlastchangenumber"), "100\r\n");
  EXPECT_EQ(client.query("atattributechangessince 100").value(), Value(Array{}));

  // Takes number 101. A setGroup call that changes something uses one number, however many
  // attributes it touches.
  list_->setGroup(ClipAttributeList::Group::Transition, {declaredAttribute("Transition")});
  // Takes number 102 for both names.
  list_->setGroup(ClipAttributeList::Group::Graphics,
                  {declaredAttribute("News: Title", "Hello"), declaredAttribute("News: Logo")});
  // A later group does not take a name an earlier one holds.
  const ClipAttributeList::Attributes news{declaredAttribute("News: Title", "Bye"),
                                           declaredAttribute("Transition", "x")};
  // Takes number 103: Title has a new default, Logo is gone, and Transition is passed over because
  // the transition group holds that name.
  list_->setGroup(ClipAttributeList::Group::Graphics, news);
  list_->setGroup(ClipAttributeList::Group::Graphics, news);  // unchanged: no new number
  EXPECT_EQ(client.command("atlastchangenumber"), "103\r\n");
  // The list's own three attributes come first, then the groups: Transition, and after it what is
  // left of the graphics.
  EXPECT_EQ(attributeNames(*list_), (std::vector<std::string>{"Clip End Behaviour", "Alpha Key", "Audio Volume",
                                                               "Transition", "News: Title"}));
  EXPECT_EQ(client.query("atattributenames").value().array()->size(), 5u);

  // Each name keeps its latest change only, oldest first.
  EXPECT_EQ(attributeChanges(client.query("atattributechangessince 100").value()),
            (std::vector<std::string>{"attributeChangeTypeAdded Transition", "attributeChangeTypeDeleted News: Logo",
                                      "attributeChangeTypeChanged News: Title"}));
  // The number given is exclusive: the change with number 101 itself is not listed again.
  EXPECT_EQ(attributeChanges(client.query("atattributechangessince 101").value()),
            (std::vector<std::string>{"attributeChangeTypeDeleted News: Logo",
                                      "attributeChangeTypeChanged News: Title"}));
  // A number below the start gives the whole journal. The three attributes the list began with are
  // not in it, as they were not added by a change.
  EXPECT_EQ(client.query("atattributechangessince -1").value().array()->size(), 3u);
  EXPECT_EQ(client.query("atattributechangessince 103").value().array()->size(), 0u);
  // The empty default of the first declaration, not the "x" that the graphics group tried to give
  // the same name.
  EXPECT_EQ(client.query("atattributeinfo Transition").value()["attributeDefaultValue"], Value(""));

  const Value info = client.query("atattributeinfo News: Title").value();
  EXPECT_EQ(info["attributeDefaultValue"], Value("Bye"));
  EXPECT_EQ(info["attributeDirection"], Value("Output"));
  // A deleted attribute stays in the journal but can no longer be asked about.
  EXPECT_EQ(client.command("atattributeinfo News: Logo"), "ERROR\r\n");
  EXPECT_EQ(client.query("atattributeinfo Clip End Behaviour").value()["attributePossibleValues"].array()->size(), 5u);
}

// The registry of the node's bundle, with its own hidden list.
class TransitionRegistry {
 public:
  TransitionRegistry() {
    const std::filesystem::path shipped = std::filesystem::path(VZ_STANDIN_BUNDLE) / "DefaultTransitions.plist";
    // Runs after the members below are built. A bundle without the list fails here, with its path
    // in the message.
    EXPECT_TRUE(transitions.loadTransitionsFromPropertyListAtURL(shipped, nullptr, nullptr)) << shipped;
  }
  // The order of these members matters: the defaults are a file in the folder and the manager
  // holds a pointer to the defaults, so each is built after what it needs and destroyed before it.
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults{folder / "defaults.plist"};
  engine::CVNTransitionsManager transitions{&defaults, platform::NotificationCenter::defaultCenter()};
};

TEST(TransitionClipAttributesTest, OffersNoneAndTheShownTransitionsByName) {
  TransitionRegistry registry;
  // Hiding Push takes it from the offered values below. The later test makes a registry of its
  // own, where Push is not hidden.
  registry.transitions.transitionWithName(std::string("Push"))->setShow(false);
  const ClipAttributeList::Attributes declared = transitionClipAttributes(registry.transitions);
  ASSERT_EQ(declared.size(), 2u);
  EXPECT_EQ(declared[0].name, "Transition");
  EXPECT_EQ(declared[0].type, "MultipleValues");
  EXPECT_EQ(declared[0].defaultValue, "None");
  EXPECT_EQ(declared[0].possibleValues,
            (std::vector<std::string>{"None", "Cover", "Cross Fade", "Fade Out Fade In", "Reveal"}));
  EXPECT_EQ(declared[1].name, "Transition Duration");
  // The type is Number although its default is a text, so whoever reads the value has to accept a
  // text that is no number.
  EXPECT_EQ(declared[1].type, "Number");
  // Unset, it plays the transition's own length; given as the value, the same.
  EXPECT_EQ(declared[1].defaultValue, "Own Length");
}

class ProjectClipAttributesTest : public ::testing::Test {
 protected:
  // The tests drain the main run loop themselves, so their thread has to be the one attached to
  // it.
  ProjectClipAttributesTest() { platform::RunLoop::main().attachCurrentThread(); }
  static void SetUpTestSuite() { graphics::projects::registerProjectItemKinds(); }
  // Lets go of the projects first and then runs the tasks that are still waiting, while the
  // defaults and the folder, destroyed after this body, still exist.
  ~ProjectClipAttributesTest() override {
    projects_.clear();
    platform::RunLoop::main().drainReadyTasks();
  }

  // "News": a published text, ticker, picture (hidden in its file) and clock, and a text that is not published.
  std::shared_ptr<CVNCGProjectDocument> news() {
    using namespace graphics::items;
    auto project = CVNCGProjectDocument::create();
    project->setDisplayName("News");
    // Names, publishes and adds an item, and returns it. The order of the calls is the order of
    // the items in the project, and so of the attributes declared for them.
    const auto published = [&](std::shared_ptr<CVNCGItem> item, const std::string& name) {
      item->setDisplayName(name);
      item->setIsPublished(true);
      project->addItem(item);
      return item;
    };
    // The title and the logo as their file gives them, then given another text, file and hidden state (by a
    // clip before): the file's stay the defaults.
    const auto read = [](const std::string& xml) {
      // The parsed document ends with this lambda; only the item made from it is handed out.
      pugi::xml_document element;
      element.load_string(xml.c_str());
      auto made = CVNCGItemFactory::itemFromXMLElement(element.first_child(), nullptr);
      EXPECT_TRUE(made.ok()) << xml;
      // Null after a failed check, so the callers below skip the item instead of using it.
      return made.ok() ? made.value() : nullptr;
    };
    if (auto title = read("<textField><text>Breaking</text></textField>")) {
      published(title, "Title");
      // Changes the item after reading it: the declared default is expected to stay "Breaking".
      // The cast to a reference throws if the factory made another kind of item.
      dynamic_cast<CVNCGTextItem&>(*title).setText("Later");
    }
    published(CVNCGItem::createWithFrame<CVNCGTickerItem>({{0, 0}, {400, 80}}), "Crawl");
    if (auto logo = read("<image><hidden>true</hidden><imagePath>/pictures/logo.png</imagePath></image>")) {
      published(logo, "Logo");
      // The file gave logo.png and hidden; the item now has sponsor.png and is shown. The declared
      // defaults are still expected to be logo.png and "Yes".
      dynamic_cast<CVNCGImageItem&>(*logo).setURL("/pictures/sponsor.png");
      logo->setIsHidden(false);
    }
    // Published, but it has no text or file that a clip could give, so no attribute is expected
    // for it.
    published(CVNCGItem::createWithFrame<CVNCGDigitalClockItem>({{0, 0}, {200, 80}}), "Clock");
    // A folder ticker shows what its folder holds, not a text or a file a clip could give it.
    if (auto wire = read("<watchFolderTicker><watchFolderPath>" + folder_.path().string() +
                         "</watchFolderPath></watchFolderTicker>")) {
      published(wire, "Wire");
    }
    // Added without the helper, so it stays unpublished and has to be absent from the declared
    // attributes.
    auto hidden = CVNCGItem::createWithFrame<CVNCGTextItem>({{0, 0}, {400, 80}});
    hidden->setDisplayName("Notes");
    project->addItem(hidden);
    // Keeps the project alive after the test's own reference has gone, until the destructor clears
    // the list.
    projects_.push_back(project);
    return project;
  }

  graphics::items::testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
  // The projects made by news(); the destructor empties it before the run loop is drained.
  std::vector<std::shared_ptr<CVNCGProjectDocument>> projects_;
};

TEST_F(ProjectClipAttributesTest, EachProjectOffersWhetherItRunsAndItsPublishedTextsAndFiles) {
  auto global = CVNCGProjectDocument::create();
  global->setDisplayName("Station Logo");
  // A global project is passed along with News but adds nothing: the expected list below holds
  // names of News alone.
  global->setIsGlobal(true);
  const ClipAttributeList::Attributes declared = projectClipAttributes({news(), global});
  struct Expected {
    const char* name;
    const char* displayName;
    const char* type;
    const char* defaultValue;
    ClipAttributeRole role;
  };
  // Seven in all: one for the project's run, and a value and a hidden state for each of Title,
  // Crawl and Logo. Crawl was made in code without a text, so its default is empty.
  const Expected expected[] = {
      {"News: Runs During Clip", "Runs During Clip", "MultipleValues", "Unchanged", ClipAttributeRole::ProjectRuns},
      {"News: Title", "Title", "String", "Breaking", ClipAttributeRole::ProjectItem},
      {"News: Title: Hidden", "Title: Hidden", "MultipleValues", "No", ClipAttributeRole::ProjectItemHidden},
      {"News: Crawl", "Crawl", "String", "", ClipAttributeRole::ProjectItem},
      {"News: Crawl: Hidden", "Crawl: Hidden", "MultipleValues", "No", ClipAttributeRole::ProjectItemHidden},
      {"News: Logo", "Logo", "File", "/pictures/logo.png", ClipAttributeRole::ProjectItem},
      {"News: Logo: Hidden", "Logo: Hidden", "MultipleValues", "Yes", ClipAttributeRole::ProjectItemHidden},
  };
  // Stops on a wrong count, since the loop and the checks after it index both lists.
  ASSERT_EQ(declared.size(), std::size(expected));
  for (std::size_t i = 0; i < declared.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(declared[i].name, expected[i].name);
    EXPECT_EQ(declared[i].displayName, expected[i].displayName);
    EXPECT_EQ(declared[i].pluginName, "Graphics: News");
    EXPECT_EQ(declared[i].type, expected[i].type);
    EXPECT_EQ(declared[i].defaultValue, expected[i].defaultValue);
    EXPECT_EQ(declared[i].role, expected[i].role);
    EXPECT_EQ(declared[i].projectName, "News");
  }
  // The run has a third choice, for leaving the project as it is. A hidden state has just Yes and
  // No, with the file's state as its default.
  EXPECT_EQ(declared[0].possibleValues, (std::vector<std::string>{"Unchanged", "Yes", "No"}));
  EXPECT_EQ(declared[2].possibleValues, (std::vector<std::string>{"Yes", "No"}));
  // Index 5 is the Logo, the one item here whose value is a file.
  EXPECT_TRUE(declared[5].itemTakesFile);
}

TEST_F(ProjectClipAttributesTest, TheListFollowsProjectsOpenedAndClosed) {
  GraphicsWebHost host({[] { return true; }, [] { return true; }, {}}, [](const std::string&) {});
  // Starts at 7, so opening the project is expected to give 8 and closing it 9.
  ClipAttributeList list(7);
  // Builds the whole group again from the projects now open. Telling it more often than needed
  // does no harm, since an unchanged group takes no number.
  host.setProjectsDidChange([&] {
    list.setGroup(ClipAttributeList::Group::Graphics, projectClipAttributes(host.controller()->projects()));
  });
  auto project = news();
  host.controller()->insertProjects({project}, {0});
  // The news of the change arrives as a task on the main run loop, so it has to be drained before
  // the list is looked at.
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(list.lastChangeNumber(), 8u);
  EXPECT_TRUE(list.attributeNamed("News: Title"));
  // Told before the removal is made: the list is made again after it.
  host.controller()->removeProjects({project});
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(list.lastChangeNumber(), 9u);
  EXPECT_FALSE(list.attributeNamed("News: Title"));
  // What is left are the three attributes the list has by itself.
  EXPECT_EQ(list.attributes()->size(), 3u);
}

TEST_F(ProjectClipAttributesTest, AClipsTransitionAndGraphicsBecomeItsEngineItem) {
  TransitionRegistry registry;
  ClipAttributeList list;
  list.setGroup(ClipAttributeList::Group::Transition, transitionClipAttributes(registry.transitions));
  list.setGroup(ClipAttributeList::Group::Graphics, projectClipAttributes({news()}));
  // Collects one line for each file that is refused; the count is checked after the table of
  // entries.
  std::vector<std::string> logged;
  // The media folder, and a file of the node's disk outside it.
  const ClipAttributeSettings settings(list, registry.transitions, {folder_.path()},
                                       [&](const std::string& line) { logged.push_back(line); });
  // The same picture name in three places: in the media folder, there as a hidden file, and
  // outside it. The files all exist, so a refusal of the last two is about their place and not
  // about a missing file.
  const std::string storm = (folder_.path() / "storm.png").string();
  std::ofstream(storm) << "picture";
  std::ofstream(folder_.path() / ".storm.png") << "picture";
  testing_support::TemporaryDirectory elsewhere;
  std::ofstream(elsewhere.path() / "storm.png") << "picture";

  // What the clip's info already holds stays; the attributes add to it.
  const Array given{Value(Dictionary{{"projectName", Value("Weather")}, {"shouldRun", Value(1)}})};
  // The attribute values are texts, as "2.5" and "0.5" here, and have to come out as numbers.
  // "Undeclared" is not in the list and is expected to leave no trace in the item.
  PlaylistEntry entry{"B", 5, ClipEndBehaviour::Normal,
                      {{"clipInfoAbsolutePathToMediaItem", Value("/media/B.mov")},
                       {"itemCGProjects", Value(given)},
                       {"clipInfoAttributes", Value(Dictionary{{"Transition", Value("Cross Fade")},
                                                               {"Transition Duration", Value("2.5")},
                                                               {"News: Runs During Clip", Value("Yes")},
                                                               {"News: Title", Value("Storm warning")},
                                                               {"News: Logo", Value(storm)},
                                                               {"Undeclared", Value("x")},
                                                               {"Audio Volume", Value("0.5")}})}}};
  const Value item(engineItemForEntry(entry, Playlist{}, 0, &settings));
  // The fallback of -1 makes a missing volume fail the check.
  EXPECT_DOUBLE_EQ(item["itemOutputVolume"].realOr(-1), 0.5);
  const Value transition = item["itemStartTransition"];
  EXPECT_EQ(transition["displayName"], Value("Cross Fade"));
  EXPECT_DOUBLE_EQ(transition["duration"].realOr(0), 2.5);
  // The engine builds it as it builds any transition into a clip.
  std::string error;
  ASSERT_TRUE(engine::CVNTransitionsManager::transitionFromDictionary(*transition.dictionary(), &error)) << error;
  // The News items the clip gives something, with what it gives them.
  const auto newsItems = [](Dictionary title, Dictionary crawl, Dictionary logo) {
    // Builds the expected itemValues in the order of the project's items. An item that is given
    // nothing is left out, so three empty dictionaries make an empty array and not three bare
    // names.
    Array items;
    // Each pair is copied into `values`, because the elements of a braced list are const and could
    // not be changed or moved from.
    for (auto [name, values] : {std::pair{"Title", title}, {"Crawl", crawl}, {"Logo", logo}}) {
      if (values.empty()) continue;
      values.emplace("itemName", Value(name));
      items.emplace_back(std::move(values));
    }
    return Value(std::move(items));
  };
  // The Weather entry the clip already had stays first and unchanged, and News is added after it.
  // "Yes" becomes 1, and Crawl is absent as the clip sets nothing for it.
  const Value expected(Array{
      given[0],
      Value(Dictionary{{"projectName", Value("News")},
                       {"shouldRun", Value(1)},
                       {"itemValues", newsItems({{"itemStringValue", Value("Storm warning")}}, {},
                                                {{"itemPathValue", Value(storm)}})}}),
  });
  EXPECT_EQ(item["itemCGProjects"], expected);
  // The start transition has to survive the second step too, in which the item becomes the
  // engine's dictionary.
  EXPECT_TRUE(engineItemDictionary(*item.dictionary()).contains("itemStartTransition"));

  // What a clip leaves unset is absent from its entry: an unset run leaves the project as it is, and an
  // unset text, file or hidden state is the project file's (the controller's default); a clip that sets
  // nothing of News has no entry for it.
  const struct {
    // One clip's attributes with the News entry they should lead to.
    Dictionary attributes;
    Value items;
    Value run{};  // none: absent
  } entries[] = {
      {{{"News: Title", Value("Only a title")}}, newsItems({{"itemStringValue", Value("Only a title")}}, {}, {})},
      {{{"News: Runs During Clip", Value("Unchanged")}, {"News: Logo: Hidden", Value("Yes")}},
       newsItems({}, {}, {{"itemHiddenValue", Value(true)}})},
      {{{"News: Crawl: Hidden", Value("No")}, {"News: Crawl", Value("Shown")}},
       newsItems({}, {{"itemStringValue", Value("Shown")}, {"itemHiddenValue", Value(false)}}, {})},
      {{{"News: Logo: Hidden", Value("No")}}, newsItems({}, {}, {{"itemHiddenValue", Value(false)}})},
      {{}, newsItems({}, {}, {})},
      {{{"News: Runs During Clip", Value("Maybe")}}, newsItems({}, {}, {})},
      {{{"News: Runs During Clip", Value("No")}}, newsItems({}, {}, {}), Value(0)},
      // A file the node does not have (missing, not named in full, outside the media folders or hidden
      // there): the item shows its own, the project file's.
      {{{"News: Logo", Value(folder_.path().string() + "/missing.png")}}, newsItems({}, {}, {})},
      {{{"News: Logo", Value("storm.png")}}, newsItems({}, {}, {})},
      {{{"News: Logo", Value((elsewhere.path() / "storm.png").string())}}, newsItems({}, {}, {})},
      {{{"News: Logo", Value((folder_.path() / ".storm.png").string())}}, newsItems({}, {}, {})},
      {{{"News: Logo", Value("/pictures/sponsor.png")}}, newsItems({}, {}, {})},
      // Its own file, as the pane offers it (the project file's, not the one a clip before gave), it plays.
      {{{"News: Logo", Value("/pictures/logo.png")}},
       newsItems({}, {}, {{"itemPathValue", Value("/pictures/logo.png")}})},
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(Value(c.attributes).describe());
    // This clip has no itemCGProjects of its own, so whatever is found there comes from its
    // attributes.
    PlaylistEntry plain{"D", 5, ClipEndBehaviour::Normal, {{"clipInfoAttributes", Value(c.attributes)}}};
    Dictionary news{{"projectName", Value("News")}, {"itemValues", c.items}};
    // Added only where the case names a run. "Unchanged" and the unknown "Maybe" both leave the
    // key out, while "No" gives 0.
    if (!c.run.isNone()) news.emplace("shouldRun", c.run);
    // A run alone is enough for an entry: "No" gives one with 0 and an empty itemValues. With
    // neither a run nor items, itemCGProjects itself is absent.
    const bool givesNews = !c.run.isNone() || !c.items.array()->empty();
    EXPECT_EQ(Value(engineItemForEntry(plain, Playlist{}, 0, &settings))["itemCGProjects"],
              givesNews ? Value(Array{Value(std::move(news))}) : Value());
  }
  // One line for each refused Logo: the missing file, the bare name, the file outside, the hidden
  // file and sponsor.png. The project's own logo.png is accepted without a line, and a value such
  // as "Maybe" is not logged either.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0], "'News: Logo' names no file the node has: '" + folder_.path().string() +
                           "/missing.png'; the item keeps its own");

  // Values that ask for nothing, or for something the node does not have.
  const struct {
    Dictionary attributes;
    // The length expected in seconds. A text that is no number and a negative one both fall back
    // to Push's own 1.0, and 600 is cut to the maximum.
    std::optional<double> duration;  // none: no transition
  } cases[] = {
      {{{"Transition", Value("None")}, {"Transition Duration", Value("2")}}, std::nullopt},
      {{{"Transition", Value("Spin")}}, std::nullopt},
      {{{"Transition", Value("Push")}, {"Transition Duration", Value("soon")}}, 1.0},
      {{{"Transition", Value("Push")}, {"Transition Duration", Value("Own Length")}}, 1.0},
      {{{"Transition", Value("Push")}, {"Transition Duration", Value("-1")}}, 1.0},
      {{{"Transition", Value("Push")}, {"Transition Duration", Value("600")}}, kMaximumTransitionSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Value(c.attributes).describe());
    PlaylistEntry plain{"C", 5, ClipEndBehaviour::Normal, {{"clipInfoAttributes", Value(c.attributes)}}};
    // "None" and the unknown "Spin" are expected to give no start transition, even where a
    // duration is set.
    const Value made(engineItemForEntry(plain, Playlist{}, 0, &settings));
    if (c.duration) {
      // A missing transition reads as 0 here, which differs from the 1.0 of Push's own length.
      EXPECT_DOUBLE_EQ(made["itemStartTransition"]["duration"].realOr(0), *c.duration);
    } else {
      EXPECT_TRUE(made["itemStartTransition"].isNone());
    }
  }
}

}  // namespace
}  // namespace standin
