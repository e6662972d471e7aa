/*
 * Tests a settings store that layers command-line arguments over values saved in a property list
 * file over registered defaults. Most cases change settings through one instance and then open a
 * second on the same file without arguments, which shows only what reached the disk. Others cover
 * conversion by the typed getters, observers, damaged files and failed saves. The fixture collects
 * diagnostics for the whole test, so cases that loop compare counts before and after instead of
 * expecting absolute numbers.
 */
#include "platform/application/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler appends under a mutex because a report may come from whichever thread is
    // changing a setting.
    setDiagnosticHandler([this](DiagnosticLevel, const std::string& message) {
      std::lock_guard guard(diagnosticsMutex_);
      diagnostics_.push_back(message);
    });
  }
  // The handler captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { setDiagnosticHandler(nullptr); }

  // Hands out a copy made under the lock, so callers can inspect it while more reports arrive. Two
  // calls give two separate copies, so iterators must not be mixed between them.
  std::vector<std::string> diagnostics() {
    std::lock_guard guard(diagnosticsMutex_);
    return diagnostics_;
  }

  // Reads the file without going through UserDefaults, so it shows what is really stored. A failed
  // read is recorded as a test failure and gives a none value, letting the test continue.
  Value fileContents() {
    Result<Value> read = readPropertyListFile(file_);
    EXPECT_TRUE(read.ok()) << read.error().describe();
    return read.ok() ? read.value() : Value();
  }

  testing_support::TemporaryDirectory folder_;
  const fs::path file_ = folder_ / "suite.plist";

 private:
  std::mutex diagnosticsMutex_;
  std::vector<std::string> diagnostics_;
};

TEST_F(UserDefaultsTest, ArgumentsBeatPersistentBeatsRegistered) {
  // The key names tell which layers hold a value, so "savedAndRegistered" expects "saved" because
  // the file outranks the registered default.
  struct Case {
    const char* key;
    const char* expected;  // nullptr: absent
  } cases[] = {
      {"all", "argument"},           {"argumentAndSaved", "argument"}, {"argumentAndRegistered", "argument"},
      {"savedAndRegistered", "saved"}, {"savedOnly", "saved"},           {"registeredOnly", "registered"},
      {"nowhere", nullptr},
  };
  {
    // This instance writes the saved layer and is gone before the one under test opens the same
    // file.
    UserDefaults earlier(file_);
    for (const char* key : {"all", "argumentAndSaved", "savedAndRegistered", "savedOnly"}) {
      earlier.setObject("saved", key);
    }
  }
  UserDefaults defaults(file_, {"/usr/bin/playout", "-all", "argument", "-argumentAndSaved", "argument",
                                "-argumentAndRegistered", "argument"});
  defaults.registerDefaults({{"all", "registered"},
                             {"argumentAndRegistered", "registered"},
                             {"savedAndRegistered", "registered"},
                             {"registeredOnly", "registered"}});

  Dictionary everything = defaults.dictionaryRepresentation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Value expected = c.expected ? Value(c.expected) : Value();
    EXPECT_EQ(defaults.objectForKey(c.key), expected);
    EXPECT_EQ(Value(everything)[c.key], expected);
  }
  // Six is the seven rows less "nowhere": a key present in several layers appears once in the
  // merged dictionary.
  EXPECT_EQ(everything.size(), 6u);
}

TEST_F(UserDefaultsTest, ArgumentValuesAreParsedAsPropertyListLiterals) {
  // Text is read as a property list fragment, a full document or a quoted string with its escapes
  // undone; other text is kept as it stands. Markup that cannot be parsed, such as "<integer>3",
  // also falls back to the raw text but is reported once.
  struct Case {
    const char* text;
    Value expected;
    bool reported;
  } cases[] = {
      {"<true/>", Value(true), false},
      {"<integer>-3</integer>", Value(-3), false},
      {"<array><string>a</string><real>1.5</real></array>", Value(Array{Value("a"), Value(1.5)}), false},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><false/></plist>", Value(false), false},
      {"\"quoted \\\"word\\\"\"", Value("quoted \"word\""), false},
      {"3", Value("3"), false},  // plain text stays a string; getters convert
      {"YES", Value("YES"), false},
      {"", Value(""), false},
      {"<integer>3", Value("<integer>3"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reportsBefore = diagnostics().size();
    UserDefaults defaults("", {"-key", c.text});
    EXPECT_EQ(defaults.objectForKey("key"), c.expected);
    EXPECT_EQ(diagnostics().size() - reportsBefore, c.reported ? 1u : 0u);
  }
}

TEST_F(UserDefaultsTest, ArgumentListPairsKeysWithTheFollowingArgument) {
  // Words without a dash are skipped, and a key takes the next argument even when that starts with
  // a dash, so -offset gets "-3". "--verbose" yields no entry and does not swallow -channel, and
  // -dangling is dropped for want of a value.
  UserDefaults defaults("", {"playout", "positional", "-offset", "-3", "--verbose", "-channel", "2", "-dangling"});
  Dictionary expected{{"offset", Value("-3")}, {"channel", Value("2")}};
  EXPECT_EQ(defaults.dictionaryRepresentation(), expected);

  // A bare "--" ends the parsing, so the pair after it is ignored.
  UserDefaults ended("", {"-a", "1", "--", "-b", "2"});
  EXPECT_EQ(ended.dictionaryRepresentation(), (Dictionary{{"a", Value("1")}}));
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform) {
  // Each row gives one stored value and what the four getters make of it. Text must be a number as
  // a whole, apart from surrounding spaces, so " 42 " gives 42 while "12abc" gives 0. Fractions
  // are cut toward zero, -2.75 becoming -2, yet the bool getter looks at the full number: 0.1 is
  // true although its integer is 0. "YES" is true but counts as 0 in the numeric getters.
  struct Case {
    Value value;
    std::optional<std::string> string;
    bool boolean;
    std::int64_t integer;
    double real;
  } cases[] = {
      {Value(), std::nullopt, false, 0, 0.0},
      {Value("YES"), "YES", true, 0, 0.0},
      {Value("true"), "true", true, 0, 0.0},
      {Value("no"), "no", false, 0, 0.0},
      {Value("1"), "1", true, 1, 1.0},
      {Value("0"), "0", false, 0, 0.0},
      {Value(" 42 "), " 42 ", true, 42, 42.0},
      {Value("-2.75"), "-2.75", true, -2, -2.75},
      {Value("+7"), "+7", true, 7, 7.0},
      {Value("1e400"), "1e400", false, 0, 0.0},  // out of range: not a number
      {Value("12abc"), "12abc", false, 0, 0.0},
      {Value(true), "1", true, 1, 1.0},
      {Value(7), "7", true, 7, 7.0},
      {Value(0.1), "0.1", true, 0, 0.1},
      {Value(Array{Value(1)}), std::nullopt, false, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.describe());
    UserDefaults defaults("");
    defaults.registerDefaults({{"key", c.value}});
    EXPECT_EQ(defaults.stringForKey("key"), c.string);
    EXPECT_EQ(defaults.boolForKey("key"), c.boolean);
    EXPECT_EQ(defaults.integerForKey("key"), c.integer);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.real);
  }

  UserDefaults defaults("");
  defaults.registerDefaults({{"list", Value(Array{Value("a")})}, {"map", Value(Dictionary{{"k", Value(1)}})}});
  EXPECT_EQ(defaults.arrayForKey("list"), (Array{Value("a")}));
  EXPECT_EQ(defaults.dictionaryForKey("map"), (Dictionary{{"k", Value(1)}}));
  // The container getters do not convert: a dictionary asked for as an array is absent, just like
  // a missing key.
  EXPECT_FALSE(defaults.arrayForKey("map").has_value());
  EXPECT_FALSE(defaults.dictionaryForKey("absent").has_value());
}

TEST_F(UserDefaultsTest, ChangesArePersistedAtOnceButRegisteredAndArgumentValuesAreNot) {
  const Value nested(Dictionary{{"rows", Value(Array{Value(1), Value("two")})}, {"on", Value(true)}});
  {
    // The parent folder does not exist yet, so the first save has to create it.
    UserDefaults defaults(folder_ / "new folder" / "suite.plist", {"-fromCommandLine", "x"});
    defaults.registerDefaults({{"registered", Value(1)}});
    defaults.setObject(nested, "layout");
    defaults.setObject(2.5, "speed");
    defaults.setObject("gone soon", "temporary");
    defaults.removeObjectForKey("temporary");
    defaults.setObject(Value(), "speed");  // none removes
    // No synchronize(): each change is already on disk.
  }
  UserDefaults reopened(folder_ / "new folder" / "suite.plist");
  // Only "layout" is left: "temporary" and "speed" were removed again, and the argument and the
  // registered value were never written.
  EXPECT_EQ(reopened.dictionaryRepresentation(), (Dictionary{{"layout", nested}}));
  EXPECT_TRUE(reopened.synchronize().ok());
  EXPECT_TRUE(diagnostics().empty());
}

// A node name with a control character once made the whole file unwritable,
// so every later setting of the session was lost.
TEST_F(UserDefaultsTest, ValueTheFileCannotHoldIsRefusedAndOtherKeysStillSave) {
  // Each value has a flaw that the file format cannot express, some of them nested inside
  // containers, so the check has to descend into arrays, dictionaries and dictionary keys. The
  // last is invalid because the byte E9 opens a multi-byte UTF-8 sequence that never continues.
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"none inside", Value(Array{Value(1), Value()})},
      {"control character", Value(Array{Value(Dictionary{{"nodeName", Value("studio\x01a")}})})},
      {"control character in a key", Value(Dictionary{{"bell\x07", Value(1)}})},
      {"invalid UTF-8", Value("caf\xE9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each row keeps a value saved by one row from showing up in the next.
    testing_support::TemporaryDirectory folder;
    UserDefaults defaults(folder / "suite.plist");
    const auto reportsBefore = diagnostics().size();
    defaults.setObject(c.value, "bad");
    // The refusal applies in memory as well as on disk. A bad value kept in memory would be met
    // again at the next save.
    EXPECT_TRUE(defaults.objectForKey("bad").isNone());
    EXPECT_EQ(diagnostics().size(), reportsBefore + 1);
    defaults.setObject("kept", "good");
    EXPECT_TRUE(defaults.synchronize().ok());
    // Reopening shows that the refused key left no trace and did not stop the later one from being
    // saved.
    EXPECT_EQ(UserDefaults(folder / "suite.plist").dictionaryRepresentation(), (Dictionary{{"good", Value("kept")}}));
  }
}

// The reader takes character references the writer refuses: such a value in
// an older file is left out of the next save, and the rest is saved.
TEST_F(UserDefaultsTest, UnwritableValueReadFromTheFileDoesNotBlockSaving) {
  // The temporary stream closes at the end of the statement, so the whole file is written before
  // the defaults open it.
  std::ofstream(file_) << "<plist version=\"1.0\"><dict><key>nodeName</key><string>a&#1;b</string>"
                          "<key>speed</key><integer>3</integer></dict></plist>";
  UserDefaults defaults(file_);
  // Setting an unrelated key triggers the save in which the unwritable value is left out.
  defaults.setObject("new", "other");
  EXPECT_EQ(fileContents(), Value(Dictionary{{"other", Value("new")}, {"speed", Value(3)}}));
  ASSERT_EQ(diagnostics().size(), 1u);
  // The report has to name the dropped key; otherwise nobody could tell which setting was lost.
  EXPECT_NE(diagnostics()[0].find("'nodeName'"), std::string::npos) << diagnostics()[0];
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideAndNotOverwritten) {
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<str"},
      {"not XML", "speed = 3;"},
      {"empty", ""},
      {"not a dictionary", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryDirectory folder;
    const fs::path file = folder / "suite.plist";
    // Binary mode stores the exact bytes, which the comparison with the copy kept aside depends
    // on.
    std::ofstream(file, std::ios::binary) << c.contents;
    const auto reportsBefore = diagnostics().size();

    UserDefaults defaults(file);
    // Opening alone deals with the damage: the store starts empty, one report names the file, and
    // the original is moved to a new name before any setting is changed.
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    ASSERT_EQ(diagnostics().size(), reportsBefore + 1);
    EXPECT_NE(diagnostics().back().find(file.string()), std::string::npos) << diagnostics().back();

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      // The name continues after this prefix with a part the test does not fix, so it searches the
      // folder and requires exactly one match.
      if (entry.path().filename().string().starts_with("suite.plist.corrupt-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]).value(), c.contents);

    // The next change writes a fresh file; the kept copy stays as it was.
    defaults.setObject("fresh", "key");
    EXPECT_EQ(UserDefaults(file).objectForKey("key"), Value("fresh"));
    EXPECT_EQ(readFile(aside[0]).value(), c.contents);
  }
}

TEST_F(UserDefaultsTest, EveryFailedSaveIsReportedAndRetriedBySynchronize) {
  // A regular file stands where the settings folder has to be, so creating that folder fails
  // whatever permissions the test runs with.
  const fs::path blocker = folder_ / "config";
  std::ofstream(blocker) << "a file where the folder should be";
  UserDefaults defaults(blocker / "suite.plist");

  defaults.setObject(1, "a");
  defaults.setObject(2, "b");
  EXPECT_EQ(defaults.integerForKey("b"), 2);  // kept in memory
  // Each setObject tries its own save, so two changes give two reports; the failing synchronize()
  // below adds the third.
  EXPECT_EQ(diagnostics().size(), 2u);
  EXPECT_FALSE(defaults.synchronize().ok());
  EXPECT_EQ(diagnostics().size(), 3u);

  fs::remove(blocker);
  // No setting changes after the obstacle is gone, so synchronize() must still remember that both
  // keys are unsaved and write them together.
  ASSERT_TRUE(defaults.synchronize().ok());
  EXPECT_EQ(UserDefaults(blocker / "suite.plist").dictionaryRepresentation(),
            (Dictionary{{"a", Value(1)}, {"b", Value(2)}}));
}

TEST_F(UserDefaultsTest, ObserversHearChangesOfTheEffectiveValue) {
  UserDefaults defaults(file_, {"-pinned", "argument"});
  std::vector<std::tuple<std::string, Value, Value>> seen;
  // The callback keeps its own copy of `key`, since it outlives this call, but shares `seen`,
  // which therefore has to outlive the observations.
  auto record = [&](std::string key) {
    return defaults.observeKey(key, [&seen, key](const Value& old, const Value& now) {
      seen.emplace_back(key, old, now);
    });
  };
  // The tokens are held to the end of the test because letting one go ends its observation.
  ObservationToken volume = record("volume");
  ObservationToken pinned = record("pinned");

  defaults.registerDefaults({{"volume", Value(5)}});  // none -> 5
  defaults.setObject(8, "volume");                    // 5 -> 8
  defaults.setObject(8, "volume");                    // same: silent
  defaults.registerDefaults({{"volume", Value(6)}});  // hidden under the saved 8: silent
  defaults.removeObjectForKey("volume");              // 8 -> registered 6
  defaults.setObject("argument", "pinned");           // the run's value already: silent
  defaults.setObject("changed", "pinned");            // the run takes it
  defaults.setObject(1, "unobserved");

  using Change = std::tuple<std::string, Value, Value>;
  // Of the eight calls above four are heard: those that changed what objectForKey() would return
  // for an observed key. Each entry carries the effective value before and after, so removing the
  // saved 8 reports 6, the default registered meanwhile.
  EXPECT_EQ(seen, (std::vector<Change>{{"volume", Value(), Value(5)},
                                       {"volume", Value(5), Value(8)},
                                       {"volume", Value(8), Value(6)},
                                       {"pinned", Value("argument"), Value("changed")}}));
}

// A value given on the command line is for that run: the run's own changes of
// the key hold for the rest of it, and only what they changed is saved (the
// sample session's node, handed over with the saved ones, was once saved).
TEST_F(UserDefaultsTest, ChangingAKeyTheArgumentsSetSavesOnlyTheChange) {
  // Builds a value from a property list fragment so the table can stay plain text. nullptr becomes
  // none, which compares equal to a missing key.
  const auto value = [](const char* text) {
    if (!text) return Value();
    Result<Value> read = readPropertyList(std::string("<plist version=\"1.0\">") + text + "</plist>");
    EXPECT_TRUE(read.ok()) << text;
    return read.ok() ? read.value() : Value();
  };
  // The saved result is the old saved value with only the difference between `argument` and `set`
  // applied. In "an element added" the run starts with A and S and sets A, S and B; just B is new,
  // so [A] becomes [A, B] and S is not saved. In "dictionary entries" a changes to 3 and n is
  // added, the unchanged s stays out, r was never saved, and the hidden h survives.
  struct Case {
    const char* name;
    const char* saved;     // nullptr: none saved
    const char* argument;
    const char* set;
    const char* savedAfter;  // nullptr: none saved
  } cases[] = {
      {"the run's value again", "<string>disk</string>", "<string>run</string>", "<string>run</string>",
       "<string>disk</string>"},
      {"a new value", nullptr, "<string>run</string>", "<string>mine</string>", "<string>mine</string>"},
      {"an element added", "<array><string>A</string></array>",
       "<array><string>A</string><string>S</string></array>",
       "<array><string>A</string><string>S</string><string>B</string></array>",
       "<array><string>A</string><string>B</string></array>"},
      {"a saved element removed", "<array><string>A</string></array>",
       "<array><string>A</string><string>S</string></array>", "<array><string>S</string></array>", "<array/>"},
      {"the run's element removed", "<array><string>A</string></array>",
       "<array><string>A</string><string>S</string></array>", "<array><string>A</string></array>",
       "<array><string>A</string></array>"},
      {"saved elements the run hid", "<array><string>H</string></array>", "<array><string>S</string></array>",
       "<array><string>S</string><string>B</string></array>", "<array><string>B</string><string>H</string></array>"},
      {"nothing saved, nothing added", nullptr, "<array><string>S</string></array>", "<array/>", nullptr},
      {"dictionary entries", "<dict><key>a</key><integer>1</integer><key>h</key><integer>9</integer></dict>",
       "<dict><key>a</key><integer>1</integer><key>s</key><integer>2</integer><key>r</key><integer>5</integer></dict>",
       "<dict><key>a</key><integer>3</integer><key>s</key><integer>2</integer><key>n</key><integer>4</integer></dict>",
       "<dict><key>a</key><integer>3</integer><key>h</key><integer>9</integer><key>n</key><integer>4</integer></dict>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one file, so each starts by deleting what the previous one saved.
    std::filesystem::remove(file_);
    // The temporary instance saves the value and is gone before the one with arguments opens the
    // file.
    if (c.saved) UserDefaults(file_).setObject(value(c.saved), "key");
    UserDefaults defaults(file_, {"playout", "-key", c.argument});
    defaults.setObject(value(c.set), "key");
    EXPECT_EQ(defaults.objectForKey("key"), value(c.set)) << "the run has what it set";
    // An instance without arguments sees only the disk, while the check above sees the value in
    // force for the run.
    EXPECT_EQ(UserDefaults(file_).objectForKey("key"), value(c.savedAfter));
  }

  // The file still holds the last row's dictionary under this key, so the removal has to clear
  // both a saved value and the argument before the registered one shows.
  UserDefaults defaults(file_, {"playout", "-key", "run"});
  defaults.registerDefaults({{"key", Value("registered")}});
  defaults.removeObjectForKey("key");
  EXPECT_EQ(defaults.objectForKey("key"), Value("registered")) << "a removal ends the run's value too";
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(UserDefaultsTest, ObserverMayRemoveItselfAndChangeDefaultsFromItsCallback) {
  UserDefaults defaults(file_);
  int calls = 0;
  // Declared ahead of the observation so that the callback can capture it by reference and end its
  // own observation.
  ObservationToken token;
  token = defaults.observeKey("mode", [&](const Value&, const Value& now) {
    ++calls;
    // The callback goes on using its captures and `now` after this, so its closure and arguments
    // have to stay alive until it returns even though the observation is gone.
    token.reset();
    // Re-entering the defaults from a callback must not deadlock.
    defaults.setObject(now.stringOr("") + " (seen)", "lastMode");
  });
  defaults.setObject("live", "mode");
  defaults.setObject("rehearsal", "mode");
  // The second change finds no observer, so the count stays at 1 and "lastMode" keeps the text
  // made from "live".
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(defaults.stringForKey("lastMode"), "live (seen)");
}

TEST_F(UserDefaultsTest, ConcurrentChangesAllReachTheFile) {
  constexpr int kThreads = 4;
  constexpr int kChangesPerThread = 25;
  {
    UserDefaults defaults(file_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // The upper bound is included, so each thread saves 0 to 25 and the last value equals
        // kChangesPerThread.
        for (int i = 0; i <= kChangesPerThread; ++i) {
          defaults.setObject(i, "thread" + std::to_string(t));
          // Each thread has a key to itself, so it must read back its own latest value however the
          // other threads' saves interleave.
          EXPECT_GE(defaults.integerForKey("thread" + std::to_string(t)), i);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Every thread writes to the same file, so a save made from an outdated copy of the settings
  // would leave some key below 25.
  Value saved = fileContents();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(saved["thread" + std::to_string(t)], Value(kChangesPerThread)) << "thread " << t;
  }
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheConfigurationFolderAndCanBeReplaced) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // The value is copied before the variable is changed, because the pointer from getenv() may no
  // longer be valid after setenv(). nullopt records that it was not set at all.
  const std::optional<std::string> saved = oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);

  // A name containing a slash is refused with a report and leaves the standard defaults
  // unconfigured, so the next call can still succeed.
  UserDefaults::configureStandard("bad/name", {});
  const char* argv[] = {"playout", "-channel", "<integer>2</integer>", nullptr};
  // The count of 3 leaves out the closing nullptr, as the argument count passed to main() does.
  UserDefaults::configureStandard("vz-test-suite", 3, argv);
  // The standard defaults can be configured once per process. One report means the second call was
  // accepted; two mean something configured them earlier, so it was refused as well. The third
  // call is refused either way, which makes 2 or 3 in total.
  const bool configuredHere = diagnostics().size() == 1;  // only the bad name was refused
  UserDefaults::configureStandard("again", {});
  EXPECT_EQ(diagnostics().size(), configuredHere ? 2u : 3u);

  if (configuredHere) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(standard.persistentDomainFile(), folder_ / "vz-test-suite.plist");
    EXPECT_EQ(standard.integerForKey("channel"), 2);
  }

  UserDefaults replacement("", {"-channel", "9"});
  {
    ScopedStandardUserDefaultsOverride useReplacement(replacement);
    // Addresses are compared because the override must hand out this very object, not a copy, and
    // stop doing so when the scope ends.
    EXPECT_EQ(&UserDefaults::standard(), &replacement);
  }
  EXPECT_NE(&UserDefaults::standard(), &replacement);

  // The variable belongs to the whole process, so it is put back for later tests, and removed
  // rather than left empty if it was unset before.
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // The skip comes last, so the refusals and the override are still checked and the environment
  // restored even when the configured file could not be examined.
  if (!configuredHere) GTEST_SKIP() << "the standard defaults were configured earlier in this process";
}

}  // namespace
}  // namespace platform
