// Mach-O images built as bytes here: headers and load commands, sections,
// symbol-table lookups and method names from Objective-C class metadata.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "MachOImageFixture.h"
#include "crashreporter/Source/images/MachOImage.h"
#include "crashreporter/Source/images/MachOObjC.h"

namespace crashreporter {
namespace {

using testing_fixtures::MachOFixture;

// The error starts as DRCRASH_EUNKNOWN so that a result returned before any lookup ran cannot pass
// for a success or for a plain miss.
struct Found {
  drcrash_error_t error = DRCRASH_EUNKNOWN;
  std::uint64_t address = 0;
  std::string name;
};

// The context must point to a Found. Assigning to std::string copies the name, so the result stays
// usable after the reader has been freed.
void record(std::uint64_t address, const char* name, void* context) {
  auto* found = static_cast<Found*>(context);
  found->address = address;
  found->name = name;
}

// An image with __TEXT, an empty __DATA,__data and __LINKEDIT holding `symbols` (name, type, desc, value
// relative to the text vmaddr) with `externals` of them first when `split`.
struct SymbolImage {
  // In the tables below, type 0x0F marks an external symbol defined in a section and 0x0E a local
  // one. The value is an offset from the start of __TEXT; the constructor adds the text vmaddr.
  struct Entry {
    std::string name;
    std::uint8_t type;
    std::uint16_t desc;
    std::uint64_t value;
  };
  MachOFixture image;
  // Symbol entries start at 0x8000 and names at 0x9000, which leaves room for 256 entries of 16
  // bytes. With split set, the caller must list the externals first: 7 symbols with 3 externals
  // give externals 0 to 2 and locals 3 to 6.
  SymbolImage(bool m64, bool swapped, const std::vector<Entry>& symbols, std::uint32_t externals, bool split)
      : image(m64, swapped) {
    image.segment("__TEXT", 0, MachOFixture::kData);
    image.segment("__DATA", MachOFixture::kData, 0x1000, {{"__data", MachOFixture::kData, 0x100}}, MachOFixture::kData);
    image.segment("__LINKEDIT", MachOFixture::kLinkedit, 0x2000, {}, MachOFixture::kLinkedit);
    // Names begin one byte into the string table, so the first index is 1. "_playCue" takes 8
    // characters and a terminator, which puts the next name at index 10.
    std::size_t symbolAt = MachOFixture::kLinkedit, stringAt = MachOFixture::kLinkedit + 0x1000 + 1;
    for (const Entry& e : symbols) {
      const auto strx = static_cast<std::uint32_t>(stringAt - (MachOFixture::kLinkedit + 0x1000));
      image.putText(stringAt, e.name);
      stringAt += e.name.size() + 1;
      // nlist returns the entry size, 16 or 12 bytes, so the table stays packed in both widths.
      symbolAt += image.nlist(symbolAt, strx, e.type, e.desc, image.textVmaddr() + e.value);
    }
    const auto count = static_cast<std::uint32_t>(symbols.size());
    image.symtab(MachOFixture::kLinkedit, count, MachOFixture::kLinkedit + 0x1000,
                 static_cast<std::uint32_t>(stringAt - (MachOFixture::kLinkedit + 0x1000)));
    if (split) image.dysymtab(externals, count - externals, 0, externals);
    // Segment and symbol-table commands are only queued until now; finish copies them behind the
    // header and records their number and total size.
    image.finish();
  }
};

// Opens a new reader for each query. A failed init comes back in the same error field as a failed
// lookup, and the reader is freed only if init succeeded.
Found lookup(MachOFixture& fixture, std::uint64_t offset) {
  drcrash_async_image_reader reader;
  Found found;
  found.error = drcrash_async_image_reader_init(&reader, fixture.header(), "/Library/Fixture");
  if (found.error != DRCRASH_ESUCCESS) return found;
  found.error = drcrash_async_image_reader_find_symbol(&reader, fixture.address(offset), record, &found);
  drcrash_async_image_reader_free(&reader);
  return found;
}

// Each check runs for all four combinations of width and byte order. Failure messages print m64
// and swapped, so "10" means a 64-bit image in native order.
TEST(MachOImageTest, ReadsHeadersOfBothWidthsAndByteOrders) {
  for (const bool m64 : {false, true}) {
    for (const bool swapped : {false, true}) {
      MachOFixture fixture(m64, swapped);
      // An empty segment ahead of __TEXT makes the reader search by name: taking the first segment
      // would give a text size of 0 instead of 0x2000.
      fixture.segment("__PAGEZERO", 0, 0);
      fixture.segment("__TEXT", 0, 0x2000, {{"__text", 0x1000, 0x80}, {"__unwind_info", 0x1100, 0x40}});
      fixture.finish();
      drcrash_async_image_reader reader;
      ASSERT_EQ(drcrash_async_image_reader_init(&reader, fixture.header(), "/Library/Fixture"), DRCRASH_ESUCCESS) << m64 << swapped;
      EXPECT_EQ(reader.m64, m64);
      EXPECT_EQ(reader.header_size, m64 ? 32u : 28u);
      EXPECT_EQ(drcrash_async_image_reader_cpu_type(&reader), m64 ? 0x01000007u : 7u);
      // The slide is the load address minus the text vmaddr. The fixture computes it unsigned, so
      // it wraps when the buffer lies below the vmaddr; the cast brings both sides to the same
      // form.
      EXPECT_EQ(static_cast<std::uint64_t>(reader.vm_slide), fixture.slide());
      EXPECT_EQ(reader.text_size, 0x2000u);
      // The text range is half open: 0x1fff is the last address inside and 0x2000 the first one
      // outside.
      EXPECT_TRUE(drcrash_async_image_reader_contains_address(&reader, fixture.address(0x1fff)));
      EXPECT_FALSE(drcrash_async_image_reader_contains_address(&reader, fixture.address(0x2000)));
      drcrash_async_mobject section;
      ASSERT_EQ(drcrash_async_image_reader_map_section(&reader, "__TEXT", "__unwind_info", &section), DRCRASH_ESUCCESS);
      EXPECT_EQ(section.target_address, fixture.address(0x1100));
      EXPECT_EQ(section.length, 0x40u);
      // Three kinds of miss share one result: a section absent from a known segment, a segment
      // without sections, and a segment the image does not have.
      EXPECT_EQ(drcrash_async_image_reader_map_section(&reader, "__TEXT", "__eh_frame", &section), DRCRASH_ENOTFOUND);
      EXPECT_EQ(drcrash_async_image_reader_map_section(&reader, "__PAGEZERO", "__text", &section), DRCRASH_ENOTFOUND);
      EXPECT_EQ(drcrash_async_image_reader_map_section(&reader, "__DATA", "__data", &section), DRCRASH_ENOTFOUND);
      drcrash_async_image_reader_free(&reader);
    }
  }
}

TEST(MachOImageTest, RefusesBrokenHeadersAndCommands) {
  // One reader serves all the cases. Only the last init succeeds, so only that one is paired with
  // a free.
  drcrash_async_image_reader reader;
  MachOFixture fat(true, false);
  fat.segment("__TEXT", 0, 0x2000);
  fat.finish(0xBEBAFECA);  // the universal file's magic as stored
  EXPECT_EQ(drcrash_async_image_reader_init(&reader, fat.header(), "fat"), DRCRASH_EINVAL);

  MachOFixture shortCommand(true, false);
  // A command begins with two 32-bit fields, so its size can never be less than 8. Stepping on by
  // 4 would read the next command from the middle of this one.
  shortCommand.rawCommand(0x2, 4, 8);  // cmdsize 4: the walk ends before __TEXT
  shortCommand.segment("__TEXT", 0, 0x2000);
  shortCommand.finish();
  EXPECT_EQ(drcrash_async_image_reader_init(&reader, shortCommand.header(), "short"), DRCRASH_EINVAL);

  MachOFixture noText(false, false);
  noText.segment("__DATA", 0x2000, 0x1000);
  noText.finish();
  // Without __TEXT there is no vmaddr to derive the slide from, so init refuses the image even
  // though its commands are well formed.
  EXPECT_EQ(drcrash_async_image_reader_init(&reader, noText.header(), "no text"), DRCRASH_EINVAL);

  // Address 8 cannot be read. The failed read must come back as an error instead of crashing the
  // process, and it differs from the EINVAL given for malformed content.
  EXPECT_EQ(drcrash_async_image_reader_init(&reader, 8, "unreadable"), DRCRASH_EINTERNAL);

  MachOFixture cutSections(true, false);
  cutSections.segment("__TEXT", 0, 0x2000);
  cutSections.rawCommand(0x19, 72, 72);  // claims sections it does not hold
  cutSections.finish();
  // Patched after finish, which would overwrite these bytes. The second command starts at 32 + 72
  // = 104; its segment name is 8 bytes in, and the 7 bytes copied include the terminator.
  std::memcpy(cutSections.at(32 + 72 + 8), "__DATA", 7);
  // The section count lies 64 bytes into a 64-bit segment command. Three sections would need 3 *
  // 80 = 240 bytes after the 72 that the command declares.
  cutSections.put32(32 + 72 + 64, 3);
  // Init accepts the image because __TEXT is sound. The false section count is met only when a
  // section of __DATA is asked for.
  ASSERT_EQ(drcrash_async_image_reader_init(&reader, cutSections.header(), "cut"), DRCRASH_ESUCCESS);
  drcrash_async_mobject section;
  EXPECT_EQ(drcrash_async_image_reader_map_section(&reader, "__DATA", "__data", &section), DRCRASH_EINVAL);
  drcrash_async_image_reader_free(&reader);
}

TEST(MachOImageTest, FindsTheSymbolThatHoldsAnAddress) {
  // The first three entries form the external range and the remaining four the local one.
  // Addresses are not in ascending order, so the lookup cannot stop at the first entry above the
  // target.
  const std::vector<SymbolImage::Entry> symbols = {
      {"_playCue", 0x0F, 0, 0x1000},       // external
      {"_thumbStep", 0x0F, 0x0008, 0x1100},  // Thumb definition: one byte later
      {"_shared", 0x0F, 0, 0x1200},
      {"_helper", 0x0E, 0, 0x1080},        // local
      {"_sharedLocal", 0x0E, 0, 0x1200},   // local at the external's value
      {"_stab", 0x24, 0, 0x1300},          // a debugging entry
      {"_undefined", 0x01, 0, 0x1400},     // not defined in a section
  };
  for (const bool m64 : {false, true}) {
    for (const bool swapped : {false, true}) {
      SymbolImage fixture(m64, swapped, symbols, 3, true);
      // The expected answer is the nearest usable symbol at or below the offset, with no upper
      // end. Thus 0x1350 and 0x1500 still give _shared, because the entries at 0x1300 and 0x1400
      // do not count as symbols.
      const struct {
        std::uint64_t offset;
        drcrash_error_t error;
        const char* name;
        std::uint64_t start;
      } cases[] = {
          {0x0fff, DRCRASH_ENOTFOUND, "", 0},   // below every symbol
          {0x1000, DRCRASH_ESUCCESS, "_playCue", 0x1000},
          {0x1090, DRCRASH_ESUCCESS, "_helper", 0x1080},
          {0x1100, DRCRASH_ESUCCESS, "_helper", 0x1080},  // the Thumb symbol starts at 0x1101
          {0x1101, DRCRASH_ESUCCESS, "_thumbStep", 0x1101},
          {0x1250, DRCRASH_ESUCCESS, "_shared", 0x1200},  // external before local
          {0x1350, DRCRASH_ESUCCESS, "_shared", 0x1200},
          {0x1500, DRCRASH_ESUCCESS, "_shared", 0x1200},
      };
      for (const auto& c : cases) {
        const Found found = lookup(fixture.image, c.offset);
        EXPECT_EQ(found.error, c.error) << m64 << swapped << " " << std::hex << c.offset;
        if (c.error != DRCRASH_ESUCCESS) continue;
        EXPECT_EQ(found.name, c.name) << m64 << swapped << " " << std::hex << c.offset;
        // The reported start is an address in the loaded buffer, not the vmaddr stored in the
        // table, so the slide must have been applied.
        EXPECT_EQ(found.address, fixture.image.address(c.start)) << m64 << swapped << " " << std::hex << c.offset;
      }
    }
  }
  // Without LC_DYSYMTAB the whole table is searched in order: the first at one value wins.
  SymbolImage whole(true, false, {{"_local", 0x0E, 0, 0x1000}, {"_global", 0x0F, 0, 0x1000}}, 0, false);
  // _global is external but comes second. With the external range searched first, as in the split
  // tables above, it would have won.
  EXPECT_EQ(lookup(whole.image, 0x1010).name, "_local");
}

TEST(MachOImageTest, SymbolTableErrors) {
  MachOFixture noSymtab(true, false);
  noSymtab.segment("__TEXT", 0, 0x2000);
  noSymtab.finish();
  // A missing symbol table gives the same result as a table without a match, not a format error.
  EXPECT_EQ(lookup(noSymtab, 0x1000).error, DRCRASH_ENOTFOUND);

  MachOFixture noLinkedit(true, false);
  noLinkedit.segment("__TEXT", 0, 0x2000);
  noLinkedit.symtab(MachOFixture::kLinkedit, 1, MachOFixture::kLinkedit + 0x100, 8);
  noLinkedit.finish();
  // The table's file offsets can be turned into memory addresses only through __LINKEDIT, so a
  // symbol table without that segment cannot be read.
  EXPECT_EQ(lookup(noLinkedit, 0x1000).error, DRCRASH_EINTERNAL);

  MachOFixture outside(true, false);
  outside.segment("__TEXT", 0, 0x2000);
  outside.segment("__LINKEDIT", MachOFixture::kLinkedit, 0x1000, {}, MachOFixture::kLinkedit);
  // 0x1000 entries of 16 bytes make 64 KiB. The 8 bytes of strings do fit in the segment, so it is
  // the entries that cause the failure.
  outside.symtab(MachOFixture::kLinkedit, 0x1000, MachOFixture::kLinkedit, 8);  // 64 KiB of symbols in 4 KiB
  outside.finish();
  EXPECT_EQ(lookup(outside, 0x1000).error, DRCRASH_EINTERNAL);

  SymbolImage badSplit(true, false, {{"_a", 0x0F, 0, 0x1000}, {"_b", 0x0E, 0, 0x1010}}, 1, false);
  // The image was built without a split, so this is its only LC_DYSYMTAB. Locals 1 to 5 are
  // claimed where only entries 0 and 1 exist. The second finish rewrites all the commands and
  // their count.
  badSplit.image.dysymtab(1, 5, 0, 1);  // more locals than symbols
  badSplit.image.finish();
  EXPECT_EQ(lookup(badSplit.image, 0x1000).error, DRCRASH_EINVAL);
}

// A fixture's bytes copied in front of an unreadable page, so that the image's
// readable extent is known.
class GuardedImage {
 public:
  // The whole buffer is copied before the last page loses its access rights. Pointers stored as
  // real addresses would still lead into the fixture's own buffer, so this suits images whose
  // places are given by vmaddr and file offset, not those with class metadata.
  explicit GuardedImage(MachOFixture& fixture) {
    memory_ = ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory_, MAP_FAILED);
    std::memcpy(memory_, fixture.at(0), MachOFixture::kSize);
    ::mprotect(static_cast<char*>(memory_) + MachOFixture::kSize, kMapped - MachOFixture::kSize, PROT_NONE);
  }
  ~GuardedImage() { ::munmap(memory_, kMapped); }
  std::uint64_t header() const { return reinterpret_cast<std::uint64_t>(memory_); }

 private:
  // One further 4 KiB page follows the image. A read even one byte past kSize faults at once
  // instead of quietly reaching other memory.
  static constexpr std::size_t kMapped = MachOFixture::kSize + 0x1000;
  void* memory_;
};

// Sizes and places that point away from the image: every window stays inside
// its bytes, so a lookup neither walks nor maps memory beyond it.
TEST(MachOImageTest, WindowsStayInsideTheImage) {
  constexpr std::uint64_t kHuge = 0x20000000200ull << 8;  // about 128 TiB
  // The first row relies on wraparound: the negative offset becomes a huge size_t, and adding it
  // to the vmaddr gives 0x100000000 - 0x10000000 = 0xF0000000. The last row is the control: a
  // valid link-edit with no symbols yields a plain miss.
  const struct {
    const char* what;
    std::size_t linkeditOffset;
    std::uint64_t linkeditSize;
    std::uint32_t symbols;
    drcrash_error_t lookup;
  } cases[] = {
      {"link-edit below the header", static_cast<std::size_t>(-0x10000000ll), kHuge, 1, DRCRASH_EINTERNAL},
      {"link-edit far past the image", 0x4000000, 0x1000, 1, DRCRASH_EINTERNAL},
      {"link-edit claiming more than the image", MachOFixture::kLinkedit, kHuge, 0x10000000, DRCRASH_EINTERNAL},
      {"a sound link-edit", MachOFixture::kLinkedit, 0x2000, 0, DRCRASH_ENOTFOUND},
  };
  for (const auto& c : cases) {
    MachOFixture fixture(true, false);
    // Only __unwind_info has the oversized length. Mapping __text from the same segment must still
    // work, so one bad section does not spoil its neighbours.
    fixture.segment("__TEXT", 0, 0x2000, {{"__unwind_info", 0x1100, kHuge}, {"__text", 0x1000, 0x80}});
    fixture.segment("__LINKEDIT", c.linkeditOffset, 0, {}, MachOFixture::kLinkedit);
    fixture.symtab(MachOFixture::kLinkedit, c.symbols, MachOFixture::kLinkedit + 0x1000, 8);
    fixture.dysymtab(0, c.symbols, 0, 0);
    fixture.finish();
    // The __LINKEDIT command starts at 32 + 72 + 2 * 80 = 264, with vmsize 32 bytes into it.
    // segment() stores one size in both size fields, so the value is patched here, after finish
    // and before the guarded copy is made.
    fixture.put64(32 + 72 + 2 * 80 + 32, c.linkeditSize);  // vmsize alone: the file size stays 0
    GuardedImage guarded(fixture);
    drcrash_async_image_reader reader;
    ASSERT_EQ(drcrash_async_image_reader_init(&reader, guarded.header(), "hostile"), DRCRASH_ESUCCESS) << c.what;
    // Checked in every row, so a false link-edit size or place must not enlarge the extent the
    // reader takes for the image.
    EXPECT_LE(reader.image_size, MachOFixture::kSize) << c.what;
    drcrash_async_mobject window;
    EXPECT_EQ(drcrash_async_image_reader_map_section(&reader, "__TEXT", "__unwind_info", &window), DRCRASH_EINVAL)
        << c.what;
    ASSERT_EQ(drcrash_async_image_reader_map_section(&reader, "__TEXT", "__text", &window), DRCRASH_ESUCCESS) << c.what;
    EXPECT_EQ(window.length, 0x80u);
    // Mapping the segment may either fail or give a shortened window; both are accepted. What
    // matters is that a window, if given, starts and ends within the copied bytes.
    if (drcrash_async_image_reader_map_segment(&reader, "__LINKEDIT", &window, nullptr, nullptr) == DRCRASH_ESUCCESS) {
      EXPECT_GE(window.target_address, guarded.header()) << c.what;
      EXPECT_LE(window.target_address + window.length, guarded.header() + MachOFixture::kSize) << c.what;
    }
    Found found;
    EXPECT_EQ(drcrash_async_image_reader_find_symbol(&reader, guarded.header() + 0x1010, record, &found), c.lookup)
        << c.what;
    drcrash_async_image_reader_free(&reader);
  }
}

// ---- class metadata ----

// A 64-bit image with a realized class Cue (instance methods play, stop; class
// method sharedCue), an unrealized class Ghost (method haunt) and a category
// on Cue (fade). Implementations are offsets into __TEXT.
class ObjcImage {
 public:
  // The five addresses ascend in steps of 0x80, so for any offset the nearest method below it is
  // unambiguous.
  static constexpr std::size_t kPlay = 0x1200, kStop = 0x1280, kShared = 0x1300, kHaunt = 0x1380, kFade = 0x1400;

  // Leaving out the categories drops only the section that leads to them; the category record
  // itself is still written below. Symbols add a table with a single name, placed at the address
  // of play.
  explicit ObjcImage(const std::string& className = "Cue", bool withSymbols = false, bool withCategories = true)
      : image_(true, false) {
    constexpr std::size_t kConst = 0x2000, kClassList = 0x3000, kCatList = 0x3100, kObjcData = 0x3200, kData = 0x3800;
    image_.segment("__TEXT", 0, MachOFixture::kData);
    std::vector<MachOFixture::Section> sections = {{"__objc_const", kConst, 0x1000}, {"__objc_classlist", kClassList, 16},
                                                   {"__objc_data", kObjcData, 0x400}, {"__data", kData, 0x400}};
    if (withCategories) sections.push_back({"__objc_catlist", kCatList, 8});
    image_.segment("__DATA", MachOFixture::kData, 0x2000, sections);
    if (withSymbols) {
      image_.segment("__LINKEDIT", MachOFixture::kLinkedit, 0x2000, {}, MachOFixture::kLinkedit);
      // The name is at index 1 of the string table. One leading byte, the 10 characters of
      // "_playAlias" and the terminator make the 12 bytes given as the table's size.
      image_.putText(MachOFixture::kLinkedit + 0x1001, "_playAlias");
      // Symbol values are vmaddrs and get the slide added by the reader, whereas the metadata
      // below stores real addresses through address().
      image_.nlist(MachOFixture::kLinkedit, 1, 0x0F, 0, image_.vmaddr(kPlay));
      image_.symtab(MachOFixture::kLinkedit, 1, MachOFixture::kLinkedit + 0x1000, 12);
    }
    image_.finish();
    std::size_t text = 0x1800;
    // Strings are laid one after another from 0x1800, beyond the method addresses in __TEXT. The
    // result is the address that metadata records store.
    auto string = [&](const std::string& s) {
      image_.putText(text, s);
      const std::uint64_t at = image_.address(text);
      text += s.size() + 1;
      return at;
    };
    std::size_t constAt = kConst;
    // A list is an 8-byte head, holding the entry size 24 and the count, followed by the entries.
    // Each has its name at 0 and its implementation at 16; the word between stays zero. For play
    // and stop that is 8 + 2 * 24 = 56 bytes.
    auto methodList = [&](std::vector<std::pair<std::string, std::size_t>> methods) {
      const std::size_t list = constAt;
      image_.put32(list, 24);
      image_.put32(list + 4, static_cast<std::uint32_t>(methods.size()));
      for (std::size_t i = 0; i < methods.size(); ++i) {
        image_.put64(list + 8 + i * 24, string(methods[i].first));
        image_.put64(list + 8 + i * 24 + 16, image_.address(methods[i].second));
      }
      constAt += 8 + methods.size() * 24;
      return image_.address(list);
    };
    // Takes 72 bytes and fills in just the name and the method list. The list is an argument and
    // so is built before the record: Cue's list lies at 0x2000 and its record at 0x2038.
    auto readOnly = [&](std::uint64_t name, std::uint64_t methods) {
      const std::size_t record = constAt;
      image_.put64(record + 24, name);
      image_.put64(record + 32, methods);
      constAt += 72;
      return image_.address(record);
    };
    std::size_t dataAt = kData;
    // Holds the flags at 0 and the pointer to the read-only record at 8. Bit 31 of the flags marks
    // a class as realized; Ghost gets 0 and is therefore to be skipped.
    auto readWrite = [&](std::uint32_t flags, std::uint64_t ro) {
      image_.put32(dataAt, flags);
      image_.put64(dataAt + 8, ro);
      dataAt += 16;
      return image_.address(dataAt - 16);
    };
    const std::uint64_t cueName = string(className);
    const std::uint64_t cueRo = readOnly(cueName, methodList({{"play", kPlay}, {"stop", kStop}}));
    // Class methods belong to the metaclass record, which carries the same name. The reader gets
    // to it through the isa of Cue and writes such methods with a plus sign.
    const std::uint64_t metaRo = readOnly(cueName, methodList({{"sharedCue", kShared}}));
    const std::uint64_t ghostRo = readOnly(string("Ghost"), methodList({{"haunt", kHaunt}}));
    // class records: isa, superclass, cache, vtable, data
    const std::size_t cue = kObjcData, cueMeta = kObjcData + 40, ghost = kObjcData + 80;
    image_.put64(cue, image_.address(cueMeta) | 1);  // a tagged isa: masked
    // The data pointer has a low bit set as well, so the reader must mask it before following it.
    // The field is the last of the five words in a 40-byte class record.
    image_.put64(cue + 32, readWrite(1u << 31, cueRo) | 2);
    image_.put64(cueMeta + 32, readWrite(1u << 31, metaRo));
    image_.put64(ghost + 32, readWrite(0, ghostRo));  // not realized
    // Ghost comes first in the list on purpose: if the unrealized class ended the enumeration, no
    // method of Cue would be found.
    image_.put64(kClassList, image_.address(ghost));
    image_.put64(kClassList + 8, image_.address(cue));
    // category: name, class, instance methods, class methods, protocols, properties
    const std::size_t category = constAt;
    // The 48 bytes must be reserved before methodList runs below, since it takes its space from
    // the same position and would otherwise overwrite the category.
    constAt += 48;
    image_.put64(category, string("Fading"));
    image_.put64(category + 8, image_.address(cue));
    image_.put64(category + 16, methodList({{"fade", kFade}}));
    image_.put64(kCatList, image_.address(category));
  }

  // Strategy 1 asks the symbol table, 2 the class metadata, 3 both and 0 neither. Each call has
  // its own reader and cache, so no result depends on an earlier query. If init fails, the error
  // stays DRCRASH_EUNKNOWN.
  Found best(std::size_t offset, std::uint32_t strategy, bool withCache = true) {
    drcrash_async_image_reader reader;
    Found found;
    if (drcrash_async_image_reader_init(&reader, image_.header(), "/Library/Objc") != DRCRASH_ESUCCESS) return found;
    drcrash_async_objc_scan_cache cache;
    drcrash_async_objc_cache_init(&cache);
    found.error = drcrash_async_find_best_symbol(&reader, strategy, withCache ? &cache : nullptr, image_.address(offset),
                                                 record, &found);
    drcrash_async_objc_cache_free(&cache);
    drcrash_async_image_reader_free(&reader);
    return found;
  }
  std::uint64_t address(std::size_t offset) const { return image_.address(offset); }

 private:
  MachOFixture image_;
};

TEST(MachOObjcTest, NamesMethodsFromTheClassMetadata) {
  ObjcImage image;
  // The metadata gives only where methods start, so the nearest start at or below the offset wins.
  // kHaunt + 4 is 0x1384; with haunt skipped, the next lower start is sharedCue at 0x1300. Nothing
  // lies below kPlay, hence the miss.
  const struct {
    std::size_t offset;
    drcrash_error_t error;
    const char* name;
    std::size_t start;
  } cases[] = {
      {ObjcImage::kPlay, DRCRASH_ESUCCESS, "-[Cue play]", ObjcImage::kPlay},
      {ObjcImage::kStop + 0x10, DRCRASH_ESUCCESS, "-[Cue stop]", ObjcImage::kStop},
      {ObjcImage::kShared + 4, DRCRASH_ESUCCESS, "+[Cue sharedCue]", ObjcImage::kShared},
      // haunt belongs to an unrealized class: skipped, and the enumeration goes on
      {ObjcImage::kHaunt + 4, DRCRASH_ESUCCESS, "+[Cue sharedCue]", ObjcImage::kShared},
      {ObjcImage::kFade + 1, DRCRASH_ESUCCESS, "-[Cue fade]", ObjcImage::kFade},
      {ObjcImage::kPlay - 1, DRCRASH_ENOTFOUND, "", 0},
  };
  for (const auto& c : cases) {
    const Found found = image.best(c.offset, 2);
    EXPECT_EQ(found.error, c.error) << std::hex << c.offset;
    if (c.error != DRCRASH_ESUCCESS) continue;
    EXPECT_EQ(found.name, c.name) << std::hex << c.offset;
    EXPECT_EQ(found.address, image.address(c.start)) << std::hex << c.offset;
  }
  EXPECT_EQ(image.best(ObjcImage::kPlay, 2, false).error, DRCRASH_ENOTFOUND) << "no cache: the step fails";

  // Classes without any category: the image has no category list, and that is no error.
  ObjcImage noCategories("Cue", false, false);
  EXPECT_EQ(noCategories.best(ObjcImage::kShared, 2).name, "+[Cue sharedCue]");
  // The address of fade now falls to sharedCue, the highest method start left once the category
  // cannot be reached.
  EXPECT_EQ(noCategories.best(ObjcImage::kFade + 1, 2).name, "+[Cue sharedCue]");
}

TEST(MachOObjcTest, BestSymbolPrefersTheMethodAtAnEqualAddressAndFallsBackToTheTable) {
  ObjcImage image("Cue", true);
  // Both sources name the same address here, so the strategy alone decides which name is returned.
  EXPECT_EQ(image.best(ObjcImage::kPlay, 1).name, "_playAlias");
  EXPECT_EQ(image.best(ObjcImage::kPlay, 3).name, "-[Cue play]") << "the later result replaces an equal one";
  EXPECT_EQ(image.best(ObjcImage::kPlay, 0).error, DRCRASH_ENOTFOUND);

  // No class metadata at all: the table's answer stands.
  SymbolImage plain(true, false, {{"_main", 0x0F, 0, 0x1000}}, 1, true);
  drcrash_async_image_reader reader;
  ASSERT_EQ(drcrash_async_image_reader_init(&reader, plain.image.header(), "plain"), DRCRASH_ESUCCESS);
  drcrash_async_objc_scan_cache cache;
  drcrash_async_objc_cache_init(&cache);
  Found found;
  // The metadata step finds nothing in this image, and that must not replace the success or the
  // name already obtained from the table.
  EXPECT_EQ(drcrash_async_find_best_symbol(&reader, 3, &cache, plain.image.address(0x1010), record, &found), DRCRASH_ESUCCESS);
  EXPECT_EQ(found.name, "_main");
  drcrash_async_objc_cache_free(&cache);
  drcrash_async_image_reader_free(&reader);
}

TEST(MachOObjcTest, CutsLongNamesToTheBufferWithoutTheClosingBracket) {
  // A class name of 300 characters is meant to overflow the name buffer before the space, the
  // method name and the bracket can be added.
  ObjcImage image(std::string(300, 'K'));
  const Found found = image.best(ObjcImage::kPlay, 2);
  ASSERT_EQ(found.error, DRCRASH_ESUCCESS);
  EXPECT_EQ(found.name.size(), kDrcrashSymbolNameSize - 1);
  // One byte of the buffer goes to the terminator and two to "-[", which leaves the size minus 3
  // for the class name. A buffer of 256 bytes, for example, would hold 253 of the 300 characters.
  EXPECT_EQ(found.name, "-[" + std::string(kDrcrashSymbolNameSize - 3, 'K'));
}

}  // namespace
}  // namespace crashreporter
