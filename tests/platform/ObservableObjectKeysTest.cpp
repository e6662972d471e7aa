// Values by key and key path through a class's key table, and change
// announcements that reach the observers of dependent keys once each.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications/Observable.h"
#include "tests/common/CapturedDiagnostics.h"

namespace platform {
namespace {

// A related object: one key, announced by its setter.
class Preset : public ObservableObject {
 public:
  double duration() const { return duration_; }
  // The assignment happens inside the callable, so changeValueForKey can compare the value before
  // and after it. Assigning outside would leave no difference to announce.
  void setDuration(double duration) {
    changeValueForKey("duration", [&] { duration_ = duration; });
  }
  const KeyTable& keyTable() const override {
    // Built on the first call and shared by all Preset objects, so it may hold nothing that
    // belongs to a single one.
    static const KeyTable table = KeyTable().add(property("duration", &Preset::duration, &Preset::setDuration));
    return table;
  }

 private:
  double duration_ = 0;
};

// A box whose "size" key is announced only through "box", as a frame's parts are.
class Box : public ObservableObject {
 public:
  // Links the preset back to this box under the name "preset", which is how a change of its
  // duration is heard here as "preset.duration".
  Box() { preset_->setKeyPathOwner(this, "preset"); }
  // The preset is held by a shared pointer and may outlive the box, so the link back must be cut
  // before the box is gone.
  ~Box() override { preset_->setKeyPathOwner(nullptr, {}); }

  double origin() const { return origin_; }
  double size() const { return size_; }
  double end() const { return origin_ + size_; }
  std::string box() const { return std::to_string(origin_) + "+" + std::to_string(size_); }
  void setOrigin(double origin) { setBox(origin, size_); }
  void setSize(double size) { setBox(origin_, size); }
  // Moves the origin and keeps the size: with size 7, an end of 12 gives origin 5.
  void setEnd(double end) { setOrigin(end - size_); }
  // The origin, size and end setters all come through here, so both fields change within one
  // announcement of "box". The keys that depend on "box" are compared after both fields are set
  // and never see half a change.
  void setBox(double origin, double size) {
    changeValueForKey("box", [&] {
      origin_ = origin;
      size_ = size;
    });
  }
  const std::string& name() const { return name_; }
  // Announces nothing itself, unlike the setters that go through setBox.
  void setName(std::string name) { name_ = std::move(name); }
  Preset& preset() { return *preset_; }
  // The new preset must not be null, since it is used at once. The old one is unlinked while
  // preset_ still points to it, then the new one is stored and linked. All of it happens inside
  // the announcement, so paths such as "preset.duration" are read from the old object before and
  // from the new one after.
  void replacePreset(std::shared_ptr<Preset> preset) {
    changeValueForKey("preset", [&] {
      preset_->setKeyPathOwner(nullptr, {});
      preset_ = std::move(preset);
      preset_->setKeyPathOwner(this, "preset");
    });
  }

  const KeyTable& keyTable() const override {
    // The lambda runs once, and its table serves all boxes. It captures nothing and refers to
    // members, not to one object.
    static const KeyTable table = [] {
      KeyTable keys;
      keys.add(readOnlyProperty("box", &Box::box));
      auto origin = property("origin", &Box::origin, &Box::setOrigin);
      // The setter already announces "box", which reaches this key as a dependent. Automatic
      // notices are therefore turned off here, and for "size" in the same way.
      origin.affectingKeyPaths = {"box"};
      origin.notifiesAutomatically = false;
      keys.add(std::move(origin));
      auto size = property("size", &Box::size, &Box::setSize);
      size.affectingKeyPaths = {"box"};
      size.notifiesAutomatically = false;
      keys.add(std::move(size));
      auto end = property("end", &Box::end, &Box::setEnd);
      // A change of "box" reaches this key by two routes, through "origin" and through "size", yet
      // its observers must be told once.
      end.affectingKeyPaths = {"origin", "size"};
      keys.add(std::move(end));
      keys.add(property("name", &Box::name, &Box::setName));
      KeyDescription preset;
      preset.name = "preset";
      // Gives key paths an object to continue into. The cast relies on this table being used with
      // Box objects only.
      preset.object = [](const ObservableObject& object) -> ObservableObject* {
        return static_cast<const Box&>(object).preset_.get();
      };
      keys.add(std::move(preset));
      KeyDescription timing;  // no value of its own
      timing.name = "timing";
      // Gathers changes of the box and of its preset under one key. Its observers hear "none ->
      // none", as there is no value to read.
      timing.affectingKeyPaths = {"origin", "preset.duration"};
      keys.add(std::move(timing));
      return keys;
    }();
    return table;
  }

 private:
  double origin_ = 0;
  double size_ = 10;
  std::string name_;
  // Made before the constructor body runs, which links it straight away.
  std::shared_ptr<Preset> preset_ = std::make_shared<Preset>();
};

// Every notice heard, as "key: old -> new".
struct Heard {
  std::vector<std::string> notices;
  // Holding the tokens keeps the observations going for as long as this object lives.
  std::vector<ObservationToken> tokens;
  void watch(ObservableObject& object, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      // The key is copied into the callback because the vector it comes from is often a temporary.
      // The callback also keeps this pointer, so a Heard must stay where it is while it watches.
      tokens.push_back(object.observeKey(key, [this, key](const Value& old, const Value& now) {
        notices.push_back(key + ": " + old.describe() + " -> " + now.describe());
      }));
    }
  }
};

// Names alike in length, start or end, enough of them to grow the table
// several times; a subclass's table replaces one and adds its own.
TEST(ObservableObjectKeysTest, AKeyTableFindsEachNameAndNothingElse) {
  std::vector<std::string> names{"minX", "maxX", "minY", "maxY", "x", "y", "", "rotationX", "rotationY",
                                 "translationX", "translationXY", "inAnimation.duration"};
  for (int i = 0; i < 200; ++i) names.push_back("key" + std::to_string(i) + "Suffix");
  KeyTable base;
  for (const std::string& name : names) {
    KeyDescription key;
    key.name = name;
    base.add(std::move(key));
  }
  // Starts from the keys of base; what is added below must show up here and leave base as it was.
  KeyTable derived(&base);
  KeyDescription replaced;
  replaced.name = "maxY";
  // Serves as the mark of the replaced entry, since a new KeyDescription has this flag on.
  replaced.notifiesAutomatically = false;
  derived.add(std::move(replaced));
  KeyDescription added;
  added.name = "ownKey";
  derived.add(std::move(added));
  const KeyTable copied = derived;

  for (const KeyTable* table : std::initializer_list<const KeyTable*>{&base, &derived, &copied}) {
    for (const std::string& name : names) {
      const KeyDescription* found = table->find(name);
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->name, name);
      // Expects the flag to be on for all names in base, and for all but "maxY" in derived and its
      // copy.
      EXPECT_EQ(found->notifiesAutomatically, table == &base || name != "maxY") << name;
    }
    // Near misses: another last letter, an index one past the final 199, a name cut short, a
    // shared beginning and a trailing space.
    for (const char* absent : {"minZ", "rotationZ", "key200Suffix", "key1Suffi", "translation", "maxY "}) {
      EXPECT_EQ(table->find(absent), nullptr) << absent;
    }
    EXPECT_EQ(table->find("ownKey") != nullptr, table != &base);
  }
  EXPECT_EQ(KeyTable().find("minX"), nullptr);
}

// Makes a key with a name and the paths it depends on, without a getter, setter or object.
KeyDescription dependingOn(std::string name, std::vector<std::string> affecting) {
  KeyDescription key;
  key.name = std::move(name);
  key.affectingKeyPaths = std::move(affecting);
  return key;
}

// What a change reaches is worked out as a table is built: a key added or
// replaced later must leave no stale list behind, in the base or the subclass.
TEST(ObservableObjectKeysTest, DependentsFollowKeysAddedAndReplacedAfterwards) {
  // In base, a change runs from a to b to c. In derived, c is replaced and follows x instead, so a
  // no longer reaches it, while d follows both a and "c.duration".
  KeyTable base;
  base.add(dependingOn("b", {"a"}));
  base.add(dependingOn("c", {"b"}));
  KeyTable derived(&base);
  derived.add(dependingOn("c", {"x"}));
  derived.add(dependingOn("d", {"c.duration", "a"}));
  using Paths = std::vector<std::string>;
  // Changing c as a whole also changes what lies behind it, so "c.duration" is listed although no
  // key has that name, and d follows from it. For x in derived this gives c, c.duration, d. The
  // order counts in the comparison.
  const struct {
    const KeyTable* table;
    const char* keyPath;
    Paths expected;
  } cases[] = {
      {&base, "a", {"b", "c"}},
      {&base, "b", {"c"}},
      {&base, "x", {}},
      {&derived, "a", {"b", "d"}},
      {&derived, "x", {"c", "c.duration", "d"}},
      {&derived, "c", {"c.duration", "d"}},
      {&derived, "unknown", {}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.table->dependentKeyPaths(row.keyPath), row.expected)
        << (row.table == &base ? "base " : "derived ") << row.keyPath;
  }
}

TEST(ObservableObjectKeysTest, ReadsAndWritesByKeyAndKeyPath) {
  Box box;
  // An integer is accepted for a property of type double.
  box.setValue(Value(4), "origin");
  box.setValueForKeyPath(Value(2.5), "preset.duration");
  // The size of 6 joins the origin of 4 set above, so "end" reads as 10.
  box.setValuesForKeysWithDictionary({{"name", Value("left")}, {"size", Value(6.0)}});
  EXPECT_EQ(box.valueForKey("end"), Value(10.0));
  EXPECT_EQ(box.valueForKeyPath("preset.duration"), Value(2.5));
  EXPECT_EQ(box.name(), "left");
  // Keys without values, unknown keys and paths through keys without objects read as none.
  for (const char* key : {"timing", "missing", "origin.duration", "preset.missing"}) {
    EXPECT_TRUE(box.valueForKeyPath(key).isNone()) << key;
  }
}

TEST(ObservableObjectKeysTest, RefusesWhatItCannotSetWithADiagnosticAndKeepsTheValue) {
  struct Case {
    const char* keyPath;
    Value value;
    const char* diagnostic;
  };
  // "box" has a getter but no setter, and "origin" refuses both text and an empty Value.
  // "origin.x" is reported as a whole path because "origin" leads to no object, while
  // "preset.speed" gets as far as the preset and is reported by its last part.
  const Case cases[] = {
      {"box", Value("1+2"), "read-only"},
      {"origin", Value("four"), "takes"},
      {"origin", Value(), "takes"},
      {"colour", Value(1), "Undefined key 'colour'"},
      {"origin.x", Value(1), "Undefined key 'origin.x'"},
      {"preset.speed", Value(1), "Undefined key 'speed'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyPath);
    testing_support::CapturedDiagnostics diagnostics;
    // A new box for each row, so the zeros checked below are its starting values.
    Box box;
    box.setValueForKeyPath(c.value, c.keyPath);
    EXPECT_EQ(diagnostics.count(c.diagnostic), 1u);
    EXPECT_EQ(box.origin(), 0);
    EXPECT_EQ(box.preset().duration(), 0);
  }
}

TEST(ObservableObjectKeysTest, AChangeReachesEveryDependentKeyOnceAndOnlyWhenItsValueChanged) {
  Box box;
  Heard heard;
  heard.watch(box, {"box", "origin", "size", "end", "timing"});
  // The size goes from 10 to 7. "origin" also depends on "box" but keeps its value 0, so it is not
  // told, and "timing", which follows "origin", stays silent too.
  box.setValue(Value(7.0), "size");  // "size" does not announce itself: "box" does, once
  EXPECT_EQ(heard.notices, (std::vector<std::string>{"box: \"0.000000+10.000000\" -> \"0.000000+7.000000\"",
                                                     "size: 10 -> 7", "end: 10 -> 7"}));
  heard.notices.clear();
  box.setValue(Value(7.0), "size");  // the same value: nothing changed
  EXPECT_TRUE(heard.notices.empty());

  // "end" announces itself and its setter goes through "box": still once each,
  // with the values from before the outermost announcement.
  box.setValue(Value(12.0), "end");
  EXPECT_EQ(heard.notices,
            (std::vector<std::string>{"end: 7 -> 12", "box: \"0.000000+7.000000\" -> \"5.000000+7.000000\"",
                                      "origin: 0 -> 5", "timing: none -> none"}));
}

TEST(ObservableObjectKeysTest, ARelatedObjectsChangesReachItsOwnersKeyPaths) {
  Box box;
  Heard heard;
  heard.watch(box, {"preset.duration", "timing"});
  // Called on the preset directly; the box hears of it only through the owner link made in its
  // constructor.
  box.preset().setDuration(1.5);
  EXPECT_EQ(heard.notices, (std::vector<std::string>{"preset.duration: 0 -> 1.5", "timing: none -> none"}));

  // Replacing the object changes the paths through it; the old one is no longer linked.
  heard.notices.clear();
  auto replacement = std::make_shared<Preset>();
  // Not linked to the box yet, so this change is not heard there. The swap below then reports 1.5
  // -> 3.
  replacement->setDuration(3);
  box.replacePreset(replacement);
  EXPECT_EQ(heard.notices, (std::vector<std::string>{"preset.duration: 1.5 -> 3", "timing: none -> none"}));
  heard.notices.clear();
  replacement->setDuration(3);  // unchanged
  EXPECT_TRUE(heard.notices.empty());
}

TEST(ObservableObjectKeysTest, AnObserverMayChangeTheObjectAgainWhileItHears) {
  Box box;
  std::vector<double> origins;
  ObservationToken token = box.observeKey("origin", [&](const Value&, const Value& now) {
    origins.push_back(*now.real());
    // Changes the same key from inside its own notice. Setting 1 leads to 2 and then 3, where the
    // condition ends the chain; each value is recorded before the next change, so they come out
    // rising.
    if (*now.real() < 3) box.setOrigin(*now.real() + 1);
  });
  box.setOrigin(1);
  EXPECT_EQ(origins, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace platform
