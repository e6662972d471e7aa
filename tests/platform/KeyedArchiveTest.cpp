/*
 * Tests turning object graphs into keyed archives and back, using small classes that each write
 * their fields through an encoder and rebuild themselves in a static decode function. archive()
 * yields a property-list tree and archivedData() the bytes; the tree written out serves as the
 * reference those bytes must equal. For reading, a registry maps the class name stored with each
 * object to its decode function, so a class has to be registered before its archive is read.
 * Failures carry a code and usually a key path such as $top.markers[1], which the tests compare
 * exactly.
 */
#include "platform/plist/KeyedArchive.h"

#include <gtest/gtest.h>

#include "platform/plist/PropertyList.h"

namespace platform {
namespace {

// A small object graph: a clip with a nested source and a list of markers.
struct Source : Archivable {
  std::string path;
  std::string className() const override { return "Source"; }
  void encode(KeyedArchiveEncoder& encoder) const override { encoder.encodeValue("path", Value(path)); }
  static Result<std::shared_ptr<Archivable>> decode(const KeyedArchiveDecoder& decoder) {
    // The path is mandatory: if it is missing or not a string, the decoder's error, which already
    // names the key path, is passed up unchanged.
    Result<Value> path = decoder.requireValue("path", Value::Type::String);
    if (!path.ok()) return path.error();
    auto source = std::make_shared<Source>();
    source->path = *path->string();
    // The result is declared over the base pointer, so the upcast is spelled out; callers get the
    // concrete type back through the typed decode functions.
    return std::shared_ptr<Archivable>(source);
  }
};

struct Marker : Archivable {
  std::int64_t frame = 0;
  std::string className() const override { return "Marker"; }
  void encode(KeyedArchiveEncoder& encoder) const override { encoder.encodeValue("frame", Value(frame)); }
  static Result<std::shared_ptr<Archivable>> decode(const KeyedArchiveDecoder& decoder) {
    auto marker = std::make_shared<Marker>();
    // Lenient where Source is strict: an unusable frame becomes -1 instead of an error. A Marker
    // therefore decodes even from a dictionary meant for another class, which the wrong-class case
    // below depends on.
    marker->frame = decoder.value("frame").integerOr(-1);
    return std::shared_ptr<Archivable>(marker);
  }
};

struct Clip : Archivable {
  std::string name;
  double duration = 0;
  Data thumbnail;
  std::shared_ptr<Source> source;  // optional
  std::vector<std::shared_ptr<Marker>> markers;

  std::string className() const override { return "Clip"; }
  void encode(KeyedArchiveEncoder& encoder) const override {
    encoder.encodeValue("name", Value(name));
    encoder.encodeValue("duration", Value(duration));
    encoder.encodeValue("thumbnail", Value(thumbnail));
    encoder.encodeValue("comment", Value());  // none: left out
    // A null source is simply left out of the archive, which is why decode asks whether the key is
    // there before reading it.
    encoder.encodeObject("source", source);
    encoder.encodeObjects("markers", markers);
  }
  static Result<std::shared_ptr<Archivable>> decode(const KeyedArchiveDecoder& decoder) {
    auto clip = std::make_shared<Clip>();
    clip->name = decoder.value("name").stringOr("");
    clip->duration = decoder.value("duration").realOr(0);
    if (const Data* data = decoder.value("thumbnail").data()) clip->thumbnail = *data;
    // Absence is allowed, but a source that is present must decode: its error fails the whole clip
    // instead of leaving the pointer null.
    if (decoder.contains("source")) {
      Result<std::shared_ptr<Source>> source = decoder.decodeObjectAs<Source>("source");
      if (!source.ok()) return source.error();
      clip->source = *source;
    }
    // Needs no such check: a clip archived without markers reads back with an empty list. An error
    // in one element fails the clip.
    Result<std::vector<std::shared_ptr<Marker>>> markers = decoder.decodeObjectsAs<Marker>("markers");
    if (!markers.ok()) return markers.error();
    clip->markers = std::move(*markers);
    return std::shared_ptr<Archivable>(clip);
  }
};

// A source whose archived form is kept, as shared objects with fixed fields do.
struct KeptSource : Source {
  // The method is const yet hands out a writable pointer, hence the mutable member. The fragment
  // belongs to the object, so it lives exactly as long as the object does.
  KeyedArchiveFragment* archivedFragment() const override { return &kept; }
  // Copying a KeptSource also copies this member, so a copy whose path is then changed must not
  // write out the earlier path.
  mutable KeyedArchiveFragment kept;
};

// Encodes whatever it is given, to provoke encoder errors.
struct Misbehaving : Archivable {
  // Runs once per encoding, and several tests encode the same object through both archive() and
  // archivedData(), so it must write the same entries each time. It has to be set first: calling
  // an empty std::function throws.
  std::function<void(KeyedArchiveEncoder&)> body;
  std::string className() const override { return "Misbehaving"; }
  void encode(KeyedArchiveEncoder& encoder) const override { body(encoder); }
};

class KeyedArchiveTest : public ::testing::Test {
 protected:
  // The names must match what className() returns, since that is what the archive stores.
  // Misbehaving is not registered, so its graphs are only encoded, unless a test rewrites the
  // stored class name.
  KeyedArchiveTest() {
    registry_.registerClass("Clip", &Clip::decode);
    registry_.registerClass("Source", &Source::decode);
    registry_.registerClass("Marker", &Marker::decode);
  }

  // The name holds characters that XML must escape, and 12.5 is exact in binary, so durations can
  // be compared with plain equality. Copies of the clip share its source and markers through the
  // pointers.
  static Clip sampleClip() {
    Clip clip;
    clip.name = "Opener & <titles>";
    clip.duration = 12.5;
    clip.thumbnail = Data{0, 1, 2, 255};
    clip.source = std::make_shared<Source>();
    clip.source->path = "/media/opener.mov";
    for (std::int64_t frame : {0, 25, 300}) {
      auto marker = std::make_shared<Marker>();
      marker->frame = frame;
      clip.markers.push_back(marker);
    }
    return clip;
  }

  // Checks the error's domain, code and location.
  static void expectError(const Error& error, KeyedArchiveErrorCode code, const std::string& keyPath) {
    EXPECT_TRUE(error.is(kKeyedArchiveErrorDomain, code)) << error.describe();
    // Checked first because at() would throw on a missing key. ASSERT leaves only this helper, so
    // the calling test carries on.
    ASSERT_TRUE(error.userInfo.count(kKeyedArchiveKeyPathKey)) << error.describe();
    EXPECT_EQ(error.userInfo.at(kKeyedArchiveKeyPathKey), Value(keyPath)) << error.describe();
  }

  KeyedArchiveRegistry registry_;
};

TEST_F(KeyedArchiveTest, ArchiveHasTheDocumentedShape) {
  Result<Value> archived = archive(sampleClip());
  ASSERT_TRUE(archived.ok()) << archived.error().describe();
  const Value& top = (*archived)["$top"];
  EXPECT_EQ((*archived)["$archiver"], Value("VZKeyedArchive"));
  EXPECT_EQ((*archived)["$version"], Value(1));
  EXPECT_EQ(top["$class"], Value("Clip"));
  EXPECT_EQ(top["name"], Value("Opener & <titles>"));
  EXPECT_FALSE(top.contains("comment"));
  // Compares the whole dictionary, so an extra key in a nested object would fail here too.
  EXPECT_EQ(top["source"], Value(Dictionary{{"$class", Value("Source")}, {"path", Value("/media/opener.mov")}}));
  ASSERT_TRUE(top["markers"].isArray());
  EXPECT_EQ(top["markers"].array()->at(1), Value(Dictionary{{"$class", Value("Marker")}, {"frame", Value(25)}}));
}

TEST_F(KeyedArchiveTest, RoundTripsThroughBytes) {
  const Clip original = sampleClip();
  Result<std::string> bytes = archivedData(original);
  ASSERT_TRUE(bytes.ok()) << bytes.error().describe();
  // The bytes are a plain property list in the house layout.
  Result<Value> asPlist = readPropertyList(*bytes);
  ASSERT_TRUE(asPlist.ok());
  // Reading the bytes and writing them again must change nothing, so key order and layout have to
  // be the writer's own.
  EXPECT_EQ(*writePropertyList(*asPlist), *bytes);

  Result<std::shared_ptr<Clip>> clip = unarchiveAs<Clip>(*bytes, registry_);
  ASSERT_TRUE(clip.ok()) << clip.error().describe();
  EXPECT_EQ((*clip)->name, original.name);
  EXPECT_EQ((*clip)->duration, original.duration);
  EXPECT_EQ((*clip)->thumbnail, original.thumbnail);
  ASSERT_TRUE((*clip)->source);
  EXPECT_EQ((*clip)->source->path, "/media/opener.mov");
  ASSERT_EQ((*clip)->markers.size(), 3u);
  EXPECT_EQ((*clip)->markers[2]->frame, 300);

  // Optional parts left out come back left out.
  Clip bare;
  // Passes the tree rather than bytes, so the typed call is exercised with both kinds of input.
  Result<std::shared_ptr<Clip>> bareRead = unarchiveAs<Clip>(*archive(bare), registry_);
  ASSERT_TRUE(bareRead.ok()) << bareRead.error().describe();
  EXPECT_FALSE((*bareRead)->source);
  EXPECT_TRUE((*bareRead)->markers.empty());
}

// archivedData() writes the XML as the objects encode; its bytes must be the
// tree's, whatever order the keys come in.
TEST_F(KeyedArchiveTest, BytesAreTheWrittenTree) {
  auto clip = std::make_shared<Clip>(sampleClip());
  Misbehaving inner;
  // Keys arrive out of order on purpose: zeta comes before clips and alpha, and the nested
  // dictionary lists b before a. The same clip appears twice in the array and is written out in
  // full at both places.
  inner.body = [clip](KeyedArchiveEncoder& e) {
    e.encodeValue("zeta", Value("last & <least>"));
    e.encodeObjects("clips", std::vector<std::shared_ptr<Clip>>{clip, clip});
    e.encodeValue("alpha", Value(Dictionary{{"b", Value(Array{Value(1), Value(true)})}, {"a", Value(Dictionary{})}}));
    e.encodeObjects("none", std::vector<std::shared_ptr<Clip>>{});
    e.encodeString("text", "a < b");
    e.encodeStrings("strings", {{"z", "last"}, {"a & b", "<first>"}, {"\xC3\xA9", ""}});
    e.encodeStrings("no strings", {});
  };
  Misbehaving outer;
  // The key twice is set two times, and both routes must settle on the same entry. The # key sorts
  // ahead of $class because # is 0x23 and $ is 0x24, so even the class entry is not necessarily
  // first.
  outer.body = [&inner](KeyedArchiveEncoder& e) {
    e.encodeValue("twice", Value("first"));
    e.encodeObject("inner", inner);
    e.encodeValue("#sorts before $class", Value(Data(100, 7)));
    e.encodeValue("twice", Value("second"));
    e.encodeValue("\xC3\xA9t\xC3\xA9 & <key>", Value(2.5));
  };
  // A key before a long entry, which is then laid out apart rather than moved.
  Misbehaving afterLongEntry;
  // The long entry b comes first, then c, a and d, so a has to end up ahead of an entry already
  // written while c and d follow it.
  afterLongEntry.body = [](KeyedArchiveEncoder& e) {
    e.encodeValue("b", Value(Data(8000, 3)));
    e.encodeString("c", "after");
    e.encodeString("a", "before a long entry");
    e.encodeString("d", "last");
  };
  // The casts give the list one element type; pointers to different classes would not deduce a
  // common one.
  for (const Archivable* object : {static_cast<const Archivable*>(&outer), static_cast<const Archivable*>(clip.get()),
                                   static_cast<const Archivable*>(&afterLongEntry)}) {
    Result<std::string> bytes = archivedData(*object);
    ASSERT_TRUE(bytes.ok()) << bytes.error().describe();
    EXPECT_EQ(*bytes, *writePropertyList(*archive(*object)));
  }
}

// Kept bytes depend on where the object sits, and a copy may be changed.
TEST_F(KeyedArchiveTest, KeptObjectsWriteWhatAFreshArchiveWouldWrite) {
  auto kept = std::make_shared<KeptSource>();
  kept->path = "/media/a & b.mov";
  Misbehaving holder;
  // The same object sits directly under a key and twice inside an array, and the loop below also
  // archives it on its own as the top object. Bytes kept at one nesting level would be wrong if
  // reused as they stand at another.
  holder.body = [&kept](KeyedArchiveEncoder& e) {
    e.encodeObject("source", kept);
    e.encodeObjects("list", std::vector<std::shared_ptr<KeptSource>>{kept, kept});
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass copies what the first kept
    for (const Archivable* object : {static_cast<const Archivable*>(kept.get()), static_cast<const Archivable*>(&holder)}) {
      EXPECT_EQ(*archivedData(*object), *writePropertyList(*archive(*object))) << "pass " << pass;
    }
  }
  // Copied after both passes, when the original has already been archived several times. The
  // changed path must show in the output.
  KeptSource copy = *kept;
  copy.path = "/media/other.mov";
  EXPECT_EQ(*archivedData(copy), *writePropertyList(*archive(copy)));
  // Assignment replaces both the changed path and whatever the copy kept from its own archiving,
  // so the two must write the same bytes again.
  copy = *kept;
  EXPECT_EQ(*archivedData(copy), *archivedData(*kept));
}

TEST_F(KeyedArchiveTest, SharedRegistryIsProcessWide) {
  // The test's name is part of the class name to avoid clashing with other entries, as this
  // registry is shared by the whole process.
  KeyedArchiveRegistry::shared().registerClass("KeyedArchiveTest.Marker", &Marker::decode);
  Misbehaving object;
  object.body = [](KeyedArchiveEncoder& encoder) { encoder.encodeValue("frame", Value(7)); };
  Value archived = *archive(object);
  // Renames the top object's class in the finished tree, so bytes that Misbehaving encoded are
  // decoded as a Marker.
  archived.dictionary()->at("$top").dictionary()->at("$class") = Value("KeyedArchiveTest.Marker");
  // With no registry passed, the lookup goes to the shared one.
  Result<std::shared_ptr<Marker>> marker = unarchiveAs<Marker>(archived);
  // Unregistered before the assertions, since a failing ASSERT returns at once and would leave the
  // entry behind for later tests.
  KeyedArchiveRegistry::shared().unregisterClass("KeyedArchiveTest.Marker");
  ASSERT_TRUE(marker.ok()) << marker.error().describe();
  EXPECT_EQ((*marker)->frame, 7);
  EXPECT_FALSE(KeyedArchiveRegistry::shared().isRegistered("KeyedArchiveTest.Marker"));
}

TEST_F(KeyedArchiveTest, RefusesArchivesItCannotDecodeSayingWhere) {
  const Value good = *archive(sampleClip());
  // Each case changes its own copy of one good archive, so the single edit is the only possible
  // cause of the error.
  auto edited = [&](auto change) {
    Value copy = good;
    change(*copy.dictionary());
    return copy;
  };
  // The explicit reference return type matters: plain auto would return a copy, and the edits
  // would never reach the archive.
  auto top = [](Dictionary& archive) -> Dictionary& { return *archive.at("$top").dictionary(); };
  // The two wrong-class cases differ by which decoder runs. A source renamed Marker decodes, as
  // Marker is lenient, and is then refused for its type: WrongClass at $top.source. A marker
  // renamed Source fails inside Source's decode for want of a path, giving Malformed at
  // $top.markers[1].path before its type is ever compared.
  struct Case {
    const char* name;
    Value archive;
    KeyedArchiveErrorCode code;
    std::string keyPath;
  } cases[] = {
      {"not a dictionary", Value(Array{}), KeyedArchiveErrorCode::Malformed, "the archive"},
      {"wrong archiver", edited([](Dictionary& a) { a["$archiver"] = Value("SomethingElse"); }),
       KeyedArchiveErrorCode::Malformed, "$archiver"},
      {"missing archiver", edited([](Dictionary& a) { a.erase("$archiver"); }), KeyedArchiveErrorCode::Malformed,
       "$archiver"},
      {"future version", edited([](Dictionary& a) { a["$version"] = Value(2); }), KeyedArchiveErrorCode::Malformed,
       "$version"},
      {"version as a string", edited([](Dictionary& a) { a["$version"] = Value("1"); }),
       KeyedArchiveErrorCode::Malformed, "$version"},
      {"missing top", edited([](Dictionary& a) { a.erase("$top"); }), KeyedArchiveErrorCode::Malformed, "$top"},
      {"missing $class", edited([&](Dictionary& a) { top(a).erase("$class"); }), KeyedArchiveErrorCode::Malformed,
       "$top"},
      {"unknown top class", edited([&](Dictionary& a) { top(a)["$class"] = Value("Sequence"); }),
       KeyedArchiveErrorCode::UnknownClass, "$top"},
      {"unknown nested class",
       edited([&](Dictionary& a) { (*top(a)["source"].dictionary())["$class"] = Value("RemoteSource"); }),
       KeyedArchiveErrorCode::UnknownClass, "$top.source"},
      {"nested object of the wrong class",
       edited([&](Dictionary& a) { (*top(a)["source"].dictionary())["$class"] = Value("Marker"); }),
       KeyedArchiveErrorCode::WrongClass, "$top.source"},
      {"array element of the wrong class",
       edited([&](Dictionary& a) { (*(*top(a)["markers"].array())[1].dictionary())["$class"] = Value("Source"); }),
       KeyedArchiveErrorCode::Malformed, "$top.markers[1].path"},
      {"array element not an object",
       edited([&](Dictionary& a) { (*top(a)["markers"].array())[2] = Value(3); }), KeyedArchiveErrorCode::Malformed,
       "$top.markers[2]"},
      {"objects where an array belongs",
       edited([&](Dictionary& a) { top(a)["markers"] = Value(Dictionary{}); }), KeyedArchiveErrorCode::Malformed,
       "$top.markers"},
      {"value of the wrong type", edited([&](Dictionary& a) { (*top(a)["source"].dictionary())["path"] = Value(5); }),
       KeyedArchiveErrorCode::Malformed, "$top.source.path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The untyped call is enough here, because the nested type checks come from Clip's own decode
    // function.
    Result<std::shared_ptr<Archivable>> object = unarchive(c.archive, registry_);
    ASSERT_FALSE(object.ok());
    expectError(object.error(), c.code, c.keyPath);
  }

  // Truncated XML fails before there is any tree to point into, so only the domain and code are
  // checked.
  Result<std::shared_ptr<Archivable>> notAPlist = unarchive(std::string_view("<plist><dict>"), registry_);
  ASSERT_FALSE(notAPlist.ok());
  EXPECT_TRUE(notAPlist.error().is(kKeyedArchiveErrorDomain, KeyedArchiveErrorCode::Malformed));
}

TEST_F(KeyedArchiveTest, TypedUnarchiveRefusesAnotherClass) {
  Marker marker;
  // The archive itself is valid and Marker is registered; only the requested type is wrong, so the
  // error points at $top and its text names the class that was found.
  Result<std::shared_ptr<Clip>> clip = unarchiveAs<Clip>(*archivedData(marker), registry_);
  ASSERT_FALSE(clip.ok());
  expectError(clip.error(), KeyedArchiveErrorCode::WrongClass, "$top");
  EXPECT_NE(clip.error().localizedDescription.find("\"Marker\""), std::string::npos);
}

TEST_F(KeyedArchiveTest, EncoderRefusesWhatCannotBeArchived) {
  auto self = std::make_shared<Misbehaving>();
  std::weak_ptr<Misbehaving> weakSelf = self;
  // Holds itself weakly: a shared pointer captured in its own body would be a cycle that never
  // frees the object. The lock succeeds while encoding because the test still owns it.
  self->body = [weakSelf](KeyedArchiveEncoder& encoder) { encoder.encodeObject("next", weakSelf.lock()); };
  // A null in an array is refused, whereas a single null object is left out. The self-holding
  // object is stopped by the depth limit, not by noticing the cycle, so its path has as many keys
  // below $top as the limit: with a limit of 3 it would be $top.loop.next.next.
  struct Case {
    const char* name;
    std::function<void(KeyedArchiveEncoder&)> body;
    std::string keyPath;
  } cases[] = {
      {"reserved key", [](KeyedArchiveEncoder& e) { e.encodeValue("$class", Value("Forged")); }, "$top.$class"},
      {"null in an object array",
       [](KeyedArchiveEncoder& e) {
         e.encodeObjects("markers", std::vector<std::shared_ptr<Marker>>{std::make_shared<Marker>(), nullptr});
       },
       "$top.markers[1]"},
      {"an object holding itself", [self](KeyedArchiveEncoder& e) { e.encodeObject("loop", *self); },
       "$top.loop" + [] {
         std::string rest;
         for (int i = 1; i < kKeyedArchiveMaxDepth; ++i) rest += ".next";
         return rest;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Misbehaving object;
    object.body = c.body;
    Result<Value> archived = archive(object);
    ASSERT_FALSE(archived.ok());
    expectError(archived.error(), KeyedArchiveErrorCode::UnsupportedValue, c.keyPath);
  }

  // A value the property-list writer refuses surfaces from archivedData().
  Misbehaving unwritable;
  unwritable.body = [](KeyedArchiveEncoder& e) { e.encodeValue("list", Value(Array{Value()})); };
  // Building the tree accepts a null inside an array; only writing it as a property list fails. A
  // null given directly to encodeValue never gets that far, as its key is dropped.
  ASSERT_TRUE(archive(unwritable).ok());
  Result<std::string> bytes = archivedData(unwritable);
  ASSERT_FALSE(bytes.ok());
  EXPECT_TRUE(bytes.error().is(kKeyedArchiveErrorDomain, KeyedArchiveErrorCode::UnsupportedValue));
  // The location is looked for in the message text here, not in the userInfo entry that
  // expectError compares.
  EXPECT_NE(bytes.error().localizedDescription.find("$top.list[0]"), std::string::npos)
      << bytes.error().localizedDescription;
}

}  // namespace
}  // namespace platform
