/*
 * Checks the registry of transitions from end to end: loading, ordering, lookup, hiding, saving,
 * undo and use from several threads. Each test gets its own temporary folder, defaults and
 * notification center, so it starts with an empty registry. Dictionaries go into the manager, and
 * the user transitions among them go on to the custom file, which the tests read back from disk.
 * Edits made directly on a registered transition reach the manager too, which saves them and
 * records an undo step. Loading does neither.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/transitions/CVNLayerTransition.h"
#include "engine/transitions/CVNMovieTransition.h"
#include "engine/transitions/CVNTransitionsManager.h"
#include "foundation/log/ScopedSharedLog.h"
#include "platform/application/Bundle.h"
#include "platform/application/UserDefaults.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"

namespace engine {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The userTransition flag is what gets an entry saved to the custom file and sorted ahead of the
// built-in ones.
Dictionary userLayer(const char* uniqueID, const char* name) {
  return {{"uniqueID", Value(uniqueID)},      {"displayName", Value(name)},    {"transitionType", Value("layer")},
          {"duration", Value(1.0)},           {"itemAEndOffset", Value(1.0)}, {"itemBStartOffset", Value(0.0)},
          {"userTransition", Value(true)}};
}

// Not a user transition unless a test adds the flag. It gives a cut frame in place of the two
// offsets, and its file does not exist, so a check for missing clips turns it offline.
Dictionary movie(const char* uniqueID, const char* type) {
  return {{"uniqueID", Value(uniqueID)},
          {"displayName", Value(uniqueID)},
          {"transitionType", Value(type)},
          {"duration", Value(1.0)},
          {"CutFrameNumber", Value(10)},
          {"TransitionFilePath", Value("/movies/missing.mov")},
          {"ShouldPremultiplyByAlpha", Value(false)}};
}

// Keeps the order of the registry, which is what the callers compare. A transition without a name
// shows up as an empty string.
std::vector<std::string> names(const CVNTransitionsManager::Transitions& transitions) {
  std::vector<std::string> result;
  for (const auto& transition : transitions) result.push_back(transition->name().value_or(""));
  return result;
}

// Members are built from top to bottom and destroyed in reverse. The folder must exist before the
// defaults file inside it is named, and the defaults and the center must outlive the manager that
// was given them.
class TransitionsManagerTest : public ::testing::Test {
 protected:
  // Points the custom file into the temporary folder before a test can add anything, so saves stay
  // out of the real location.
  TransitionsManagerTest() { manager_.setCustomTransitionsDirectoryPath(folder_.path()); }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  platform::Array shippedTransitions() {
    auto path = platform::Bundle::main()->pathForResource(kDefaultTransitionsResource, "plist");
    EXPECT_TRUE(path);
    auto array = platform::readPropertyListFile(*path);
    EXPECT_TRUE(array && array->array());
    return *array->array();
  }
  // Reads from disk on each call, so it shows what was really saved. A missing or unreadable file
  // also comes back as an empty array.
  Array customFile() {
    auto read = platform::readPropertyListFile(manager_.customTransitionsFilePath());
    return read && read->array() ? *read->array() : Array{};
  }

  testing_support::CapturedDiagnostics diagnostics_;
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::NotificationCenter center_;
  CVNTransitionsManager manager_{&defaults_, center_};
};

TEST_F(TransitionsManagerTest, ShipsTheFiveLayerTransitionsSortedByName) {
  std::string error, warnings;
  ASSERT_TRUE(manager_.loadTransitionsFromArray(shippedTransitions(), &error, &warnings)) << error;
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(names(manager_.transitions()),
            (std::vector<std::string>{"Cover", "Cross Fade", "Fade Out Fade In", "Push", "Reveal"}));
  // The five are defined twice, in the shipped property list and in code. This holds the two
  // together: a change to one has to be made in the other.
  for (const auto& builtIn : CVNLayerTransition::availableTransitions()) {
    auto loaded = manager_.transitionWithUniqueID(builtIn->uniqueID().value_or(""));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dictionaryRepresentation(), builtIn->dictionaryRepresentation());
  }
  // Loading is no user action: nothing to undo, nothing saved.
  EXPECT_FALSE(manager_.undoManager().canUndo());
  EXPECT_FALSE(std::filesystem::exists(manager_.customTransitionsFilePath()));

  // The second load adds nothing and names the last duplicate.
  EXPECT_FALSE(manager_.loadTransitionsFromArray(shippedTransitions(), &error, nullptr));
  EXPECT_EQ(error, "Transition with uniqueID Reveal already exists");
  EXPECT_EQ(manager_.transitions().size(), 5u);

  // The shared manager has the five without a load call here. The override comes first, so the
  // standard defaults are those of the fixture when the manager is asked for.
  platform::ScopedStandardUserDefaultsOverride standard(defaults_);
  EXPECT_EQ(CVNTransitionsManager::sharedTransitionsManager().transitions().size(), 5u);
}

TEST_F(TransitionsManagerTest, KeepsValidElementsOfAFileWithBadOnes) {
  // Positions matter, because warnings quote the index in this array. Elements 0, 2 and 3 cannot
  // be read and only cause warnings. Element 7 repeats the ID of element 6, which is an error and
  // makes the load return false, yet the four good elements stay registered.
  const Array array{Value("a string"),
                    Value(userLayer("U1", "Clip 10")),
                    Value(Dictionary{{"transitionType", Value("wipe")}}),
                    Value(Dictionary{{"displayName", Value("no type")}}),
                    Value(movie("Mask", "maskingMovie")),
                    Value(movie("Alpha", "alphaMovie")),
                    Value(userLayer("U2", "Clip 2")),
                    Value(userLayer("U2", "Clip 2 again"))};
  std::string error, warnings;
  EXPECT_FALSE(manager_.loadTransitionsFromArray(array, &error, &warnings));
  EXPECT_EQ(warnings,
            "ignoring transition 0 (must be NSDictionary)\n"
            "ignoring transition 2 (Invalid transition type)\n"
            "ignoring transition 3 (Missing value for TransitionType)\n");
  EXPECT_EQ(error, "Transition with uniqueID U2 already exists");
  // User transitions first; digits compare by value; masking movies load.
  EXPECT_EQ(names(manager_.transitions()), (std::vector<std::string>{"Clip 2", "Clip 10", "Alpha", "Mask"}));

  // Warnings alone do not fail a load, even when nothing could be read. The old error is cleared
  // by hand to show that none is set, while the old warnings are left in place and must be
  // replaced, not added to.
  error.clear();
  EXPECT_TRUE(manager_.loadTransitionsFromArray({Value(7)}, &error, &warnings));
  EXPECT_EQ(error, "");
  EXPECT_EQ(warnings, "ignoring transition 0 (must be NSDictionary)\n");
}

TEST_F(TransitionsManagerTest, RefusesFilesItCannotTrust) {
  const auto write = [&](const char* name, const std::string& bytes) {
    EXPECT_TRUE(platform::writeFileAtomically(folder_ / name, bytes));
    return folder_ / name;
  };
  const std::string dictionaryRoot = *platform::writePropertyList(Value(userLayer("U", "U")));
  // Well formed with an empty array, so only its size can get it refused: the tags add 14 + 16
  // bytes, which puts it 30 bytes over the limit.
  const std::string huge = "<plist><array>" + std::string(kMaxTransitionsFileBytes, ' ') + "</array></plist>";
  // An empty errorStart matches every message, so those cases only require that there is one.
  struct Case {
    std::filesystem::path path;
    bool loads;
    std::string errorStart;
  } const cases[] = {
      {write("dictionary.plist", dictionaryRoot), false, "Invalid transition propertyList, root must be NSArray"},
      {write("damaged.plist", "<plist><array><dict>"), false, ""},
      {write("huge.plist", huge), false, ""},
      {folder_ / "missing.plist", false, "The file \"missing.plist\""},
      {write("notes.txt", "not a property list"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    std::string error;
    EXPECT_EQ(manager_.loadTransitionsFromPropertyListAtURL(c.path, &error, nullptr), c.loads);
    // An error text is present exactly when the load fails.
    EXPECT_EQ(error.empty(), c.loads);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
  }
  EXPECT_TRUE(manager_.transitions().empty());

  std::string error;
  EXPECT_FALSE(manager_.loadTransitionsFromUserDefaultsUsingKeyPath("UserTransitions", &error, nullptr));
  EXPECT_EQ(error, "Failed to load transitions from preferences (invalid or missing value for key UserTransitions)");
}

TEST_F(TransitionsManagerTest, HidesListedBuiltInTransitionsAndSavesTheList) {
  // The list has to be stored before the load for it to take effect. It names a built-in and a
  // user transition, and only the built-in one is hidden.
  defaults_.setObject(Value(Array{Value("Push"), Value("U1")}), kHiddenTransitionsKey);
  Array array = shippedTransitions();
  array.emplace_back(userLayer("U1", "Mine"));
  ASSERT_TRUE(manager_.loadTransitionsFromArray(array, nullptr, nullptr));
  EXPECT_FALSE(manager_.transitionWithUniqueID("Push")->show());
  EXPECT_TRUE(manager_.transitionWithUniqueID("U1")->show());

  // Changing the transition itself makes the manager rewrite the stored list from what is hidden
  // now, so U1 drops out of it. Undo shows Cover again and rewrites the list once more, leaving
  // just Push.
  manager_.transitionWithUniqueID("Cover")->setShow(false);
  EXPECT_EQ(defaults_.arrayForKey(kHiddenTransitionsKey), (Array{Value("Cover"), Value("Push")}));
  EXPECT_EQ(manager_.undoManager().undoActionName(), "Show/Hide Transition");
  manager_.undoManager().undo();
  EXPECT_TRUE(manager_.transitionWithUniqueID("Cover")->show());
  EXPECT_EQ(defaults_.arrayForKey(kHiddenTransitionsKey), (Array{Value("Push")}));
}

TEST_F(TransitionsManagerTest, FindsByNameWithAScaledCopyOnlyWhereTheDurationIsEditable) {
  ASSERT_TRUE(manager_.loadTransitionsFromArray(shippedTransitions(), nullptr, nullptr));
  ASSERT_TRUE(manager_.addTransitionFromDictionary(movie("Burst", "alphaMovie"), nullptr));
  // Without a duration the lookup gives the registered object. Asking for 2.0 gives a separate
  // copy whose offsets meet at 1.0, the middle of the new length, while the registered one keeps
  // its duration of 1.0.
  auto registered = manager_.transitionWithName(std::string("Fade Out Fade In"));
  auto scaled = manager_.transitionWithName(std::string("Fade Out Fade In"), 2.0);
  ASSERT_TRUE(scaled);
  EXPECT_NE(scaled, registered);
  EXPECT_DOUBLE_EQ(scaled->duration(), 2.0);
  EXPECT_DOUBLE_EQ(scaled->itemAEndOffset(), 1.0);
  EXPECT_DOUBLE_EQ(scaled->itemBStartOffset(), 1.0);
  EXPECT_DOUBLE_EQ(registered->duration(), 1.0);

  // For this movie the requested duration is ignored and the registered object itself comes back,
  // as the equal pointers show.
  EXPECT_EQ(manager_.transitionWithName(std::string("Burst"), 2.0), manager_.transitionWithUniqueID("Burst"));
  EXPECT_FALSE(manager_.transitionWithName(std::nullopt, 2.0));
  EXPECT_FALSE(manager_.transitionWithName(std::string("Nothing"), 2.0));

  manager_.checkForMissingClips();
  EXPECT_FALSE(manager_.transitionWithUniqueID("Burst")->online());
}

TEST_F(TransitionsManagerTest, AddsAndRemovesWithUndoAndSavesAFileOthersCanRead) {
  ASSERT_TRUE(manager_.loadTransitionsFromArray(shippedTransitions(), nullptr, nullptr));
  std::string error;
  ASSERT_TRUE(manager_.addTransitionFromDictionary(userLayer("U1", "Mine"), &error)) << error;
  // The refused duplicate leaves no undo step behind. The second undo further down relies on that
  // to reach the addition of U1.
  EXPECT_FALSE(manager_.addTransitionFromDictionary(userLayer("U1", "Again"), &error));
  EXPECT_EQ(error, "Transition with uniqueID U1 already exists");
  EXPECT_EQ(manager_.undoManager().undoActionName(), "Add Transition");
  EXPECT_EQ(manager_.transitions().front()->uniqueID(), "U1");

  // The custom file holds only user transitions, in a form python's plistlib reads.
  const auto output = folder_ / "python.txt";
  // The path is handed over as an argument and the output goes to a file, since std::system
  // returns only a status. The test needs python3 on the search path.
  const std::string command = "python3 -c \"import plistlib,sys; t=plistlib.load(open(sys.argv[1],'rb')); "
                              "print(len(t), t[0]['uniqueID'], t[0]['displayName'], t[0]['userTransition'])\" '" +
                              manager_.customTransitionsFilePath().string() + "' > '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The count is 1 although six transitions are registered. True, and not a quoted string, shows
  // that the flag was saved as a real boolean.
  EXPECT_EQ(*platform::readFile(output), "1 U1 Mine True\n");

  manager_.removeTransitionWithUniqueID("Push");
  EXPECT_EQ(manager_.undoManager().undoActionName(), "Remove Transition");
  manager_.undoManager().undo();
  // Undo puts Push back at its sorted place: Mine comes first as a user transition, then Cover,
  // Cross Fade, Fade Out Fade In and Push at index 4.
  EXPECT_EQ(manager_.transitions().at(4)->uniqueID(), "Push");
  // Takes back the addition itself, and the file on disk follows. Redo brings the entry back in
  // both places.
  manager_.undoManager().undo();
  EXPECT_FALSE(manager_.transitionWithUniqueID("U1"));
  EXPECT_TRUE(customFile().empty());
  manager_.undoManager().redo();
  EXPECT_TRUE(manager_.transitionWithUniqueID("U1"));
  EXPECT_EQ(customFile().size(), 1u);
}

TEST_F(TransitionsManagerTest, CustomFileLoadsBackIntoAnotherRegistry) {
  // Three raw bytes that form no complete picture. They must come through the file unchanged,
  // because the dictionaries are compared in full below.
  Dictionary withThumbnail = userLayer("U1", "Mine");
  withThumbnail["thumbnail"] = Value(platform::Data{0xFF, 0xD8, 0x00});
  Dictionary userMovie = movie("Burst", "maskingMovie");
  userMovie["userTransition"] = Value(true);
  ASSERT_TRUE(manager_.addTransitionFromDictionary(withThumbnail, nullptr));
  ASSERT_TRUE(manager_.addTransitionFromDictionary(userMovie, nullptr));
  ASSERT_TRUE(manager_.addTransitionFromDictionary(movie("Builtin", "alphaMovie"), nullptr));
  ASSERT_EQ(customFile().size(), 2u);  // only user transitions are the user's to keep

  // Shares the defaults and the center but has a registry and an undo history of its own. The
  // directory must be set before loading, since it decides which file is read.
  CVNTransitionsManager reloaded(&defaults_, center_);
  reloaded.setCustomTransitionsDirectoryPath(folder_.path());
  reloaded.loadCustomTransitions();
  ASSERT_EQ(reloaded.transitions().size(), 2u);
  for (const auto& transition : reloaded.transitions()) {
    auto original = manager_.transitionWithUniqueID(transition->uniqueID().value_or(""));
    ASSERT_TRUE(original);
    EXPECT_EQ(transition->dictionaryRepresentation(), original->dictionaryRepresentation());
  }
  EXPECT_FALSE(reloaded.undoManager().canUndo());
}

// What the operator is shown, with its level.
class ShownMessages : public foundation::CVNLogControllerDelegate {
 public:
  bool implementsDisplayLogMessage() const override { return true; }
  void displayLogMessage(const std::string& message, std::int32_t logLevel) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::to_string(logLevel) + " " + message);
  }
  // Returns a copy made under the lock, so the caller can go through it while further messages
  // arrive.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Mutable so that the const messages() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST_F(TransitionsManagerTest, ShowsLoadAndSaveProblemsAndKeepsWhatItHas) {
  foundation::CVNLogController::Environment environment;
  environment.defaults = &defaults_;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [](std::string_view) {};
  foundation::ScopedSharedLog log(std::move(environment));
  // Declared after the log and so destroyed before it, which is why the delegate is taken off the
  // log before the test ends.
  ShownMessages shown;
  log->setLogDelegate(&shown);

  // The stray string at index 1 is the source of the first message expected below. The valid entry
  // beside it still loads.
  const Array custom{Value(userLayer("U1", "Mine")), Value("stray")};
  ASSERT_TRUE(platform::writePropertyListFile(manager_.customTransitionsFilePath(), Value(custom)));
  manager_.loadCustomTransitions();
  EXPECT_EQ(manager_.transitions().size(), 1u);

  // A folder that is a file: the save fails, the registry keeps the addition.
  ASSERT_TRUE(platform::writeFileAtomically(folder_ / "occupied", "file"));
  manager_.setCustomTransitionsDirectoryPath(folder_ / "occupied");
  ASSERT_TRUE(manager_.addTransitionFromDictionary(userLayer("U2", "Other"), nullptr));
  EXPECT_EQ(manager_.transitions().size(), 2u);

  // A dictionary at the root now replaces the file the manager loads from, so the next load is
  // refused as a whole.
  ASSERT_TRUE(platform::writePropertyListFile(folder_ / "Transitions.plist", Value(Dictionary{})));
  manager_.setCustomTransitionsDirectoryPath(folder_.path());
  manager_.loadCustomTransitions();
  // Waits up to five seconds for the log to hand over what it has. Reading the messages earlier
  // could miss the last ones.
  ASSERT_TRUE(log->flush(std::chrono::seconds(5)));
  log->setLogDelegate(nullptr);

  const auto messages = shown.messages();
  // Allows for more than three messages, but fixes the order: the ignored element at level 1 comes
  // first, the failed save at level 2 second and the refused file at level 0 last.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), "1 ignoring transition 1 (must be NSDictionary)\n");
  EXPECT_EQ(messages[1].rfind("2 ", 0), 0u) << messages[1];
  EXPECT_EQ(messages.back(), "0 Invalid transition propertyList, root must be NSArray");
}

TEST_F(TransitionsManagerTest, NamesPropertyUndoAfterWhatTheGroupChanged) {
  ASSERT_TRUE(manager_.addTransitionFromDictionary(userLayer("U1", "Mine"), nullptr));
  auto transition = manager_.transitionWithUniqueID("U1");
  auto& undo = manager_.undoManager();

  transition->setName(std::string("Renamed"));
  EXPECT_EQ(undo.undoActionName(), "Transition Name");
  // The new name is on disk as soon as the setter returns, with no separate save call.
  EXPECT_EQ(customFile().at(0)["displayName"], Value("Renamed"));

  undo.beginUndoGrouping();
  // Two changes to one property still count as one, so the group carries the name of that
  // property. The other properties changed below turn it into the generic name.
  transition->setDuration(2.0);
  transition->setDuration(3.0);
  EXPECT_EQ(manager_.undoGroupPresentablePropertyName(), "Transition Duration");
  transition->setItemAEndOffset(0.5);
  transition->setName(std::string("Again"));
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionName(), "Change Multiple Transition Properties");
  // Closing the group resets the name, so the next group starts with none.
  EXPECT_EQ(manager_.undoGroupPresentablePropertyName(), "");

  undo.undo();  // every first old value of the group comes back
  EXPECT_EQ(transition->name(), "Renamed");
  // The duration went from 1.0 to 2.0 to 3.0 inside the group. Undo returns to 1.0, the value
  // before the group, not to 2.0, and redo goes straight to 3.0.
  EXPECT_DOUBLE_EQ(transition->duration(), 1.0);
  EXPECT_DOUBLE_EQ(transition->itemAEndOffset(), 1.0);
  EXPECT_EQ(undo.redoActionName(), "Change Multiple Transition Properties");
  undo.redo();
  EXPECT_EQ(transition->name(), "Again");
  EXPECT_DOUBLE_EQ(transition->duration(), 3.0);
  // The history is the addition, the first rename and the group. The first undo takes back the
  // group again, the second the rename, which leaves "Mine".
  undo.undo();
  undo.undo();
  EXPECT_EQ(transition->name(), "Mine");
}

TEST_F(TransitionsManagerTest, AddThenRenameInOneGroupUndoesAsOneAddition) {
  auto& undo = manager_.undoManager();
  undo.beginUndoGrouping();
  ASSERT_TRUE(manager_.addTransitionFromDictionary(userLayer("U1", "Mine"), nullptr));
  // A property change in the same group as the addition is folded into it and gets no name or step
  // of its own.
  manager_.transitionWithUniqueID("U1")->setName(std::string("Renamed"));
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionName(), "Add Transition");

  undo.undo();
  EXPECT_TRUE(manager_.transitions().empty());
  EXPECT_FALSE(undo.canUndo());
  // Redo brings back the transition as it stood when the group closed, so its name is "Renamed"
  // and not the "Mine" it was added with.
  undo.redo();
  EXPECT_EQ(manager_.transitionWithUniqueID("U1")->name(), "Renamed");
}

// Edits, lookups and property changes from several threads while the
// registry and the undo history change under them.
TEST_F(TransitionsManagerTest, StaysConsistentUnderEditsFromSeveralThreads) {
  ASSERT_TRUE(manager_.loadTransitionsFromArray(shippedTransitions(), nullptr, nullptr));
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The thread number in the ID keeps the writers from producing duplicates, so each
        // addition must succeed. They contend for the registry, the undo history and the Cover
        // transition instead.
        const std::string uniqueID = "T" + std::to_string(t) + "_" + std::to_string(round);
        Dictionary dictionary = userLayer(uniqueID.c_str(), uniqueID.c_str());
        EXPECT_TRUE(manager_.addTransitionFromDictionary(dictionary, nullptr));
        if (auto transition = manager_.transitionWithUniqueID(uniqueID)) transition->setDuration(2.0);
        manager_.transitionWithUniqueID("Cover")->setShow(round % 2 == 0);
        if (round % 3 == 0) manager_.removeTransitionWithUniqueID(uniqueID);
      }
    });
  }
  threads.emplace_back([&] {
    // Holds at every moment because the five shipped transitions are loaded before the threads
    // start and none of the threads removes them.
    for (int round = 0; round < kRounds; ++round) EXPECT_FALSE(manager_.transitions().empty());
  });
  for (auto& thread : threads) thread.join();
  // Each writer removes its transition in rounds 0, 3, up to 39. That is (40 + 2) / 3 = 14 in
  // integer division, the count rounded up, so 26 stay per thread. The total is 5 + 3 × 26 = 83,
  // of which the 78 user transitions must be in the file.
  EXPECT_EQ(manager_.transitions().size(), 5u + 3u * (kRounds - (kRounds + 2) / 3));
  EXPECT_EQ(customFile().size(), manager_.transitions().size() - 5u);
}

}  // namespace
}  // namespace engine
