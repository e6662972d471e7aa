// The full symbol table of an image file names local functions at formatting
// time, only for the very build the report recorded, and a damaged or
// oversized table gives no names instead of a crash or a wrong name.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "OwnImage.h"
#include "telemetry/services/crashes/logs/DRTLImageSymbolTable.h"
#include "tests/common/TemporaryDirectory.h"

namespace telemetry::crashes {
namespace {

namespace fs = std::filesystem;

// Not exported: only the full symbol table knows it.
__attribute__((noinline)) int localFunctionForTheTable(int value) {
  volatile int result = value * 5;
  return result;
}

template <typename T>
T readAt(const fs::path& file, std::uint64_t offset) {
  T value{};
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}
template <typename T>
void writeAt(const fs::path& file, std::uint64_t offset, const T& value) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
// Cuts the first note segment to one note that is not the build id and whose
// description ends the segment without the padding that would follow it.
void cutFirstNoteUnpadded(const fs::path& file) {
  const auto header = readAt<Elf64_Ehdr>(file, 0);
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    const std::uint64_t at = header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr);
    auto segment = readAt<Elf64_Phdr>(file, at);
    if (segment.p_type != PT_NOTE) continue;
    auto note = readAt<Elf64_Nhdr>(file, segment.p_offset);
    note.n_type = 0x99;
    note.n_descsz = 21;
    writeAt(file, segment.p_offset, note);
    segment.p_filesz = sizeof note + ((note.n_namesz + 3) & ~3u) + note.n_descsz;
    writeAt(file, at, segment);
    return;
  }
}

// The file offset of the .symtab section header.
std::uint64_t symtabHeaderOffset(const fs::path& file) {
  const auto header = readAt<Elf64_Ehdr>(file, 0);
  for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
    const std::uint64_t at = header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr);
    if (readAt<Elf64_Shdr>(file, at).sh_type == SHT_SYMTAB) return at;
  }
  return 0;
}

using own_image::ownBuildId;
using own_image::ownImage;
using own_image::ownImageStart;

TEST(DRTLImageSymbolTableTest, NamesALocalFunctionOfTheRecordedBuildOnly) {
  const std::string buildId = ownBuildId();
  ASSERT_EQ(buildId.size(), 32u);
  const auto table = DRTLImageSymbolTable::load(ownImage(), buildId);
  ASSERT_TRUE(table);
  const std::uint64_t function = reinterpret_cast<std::uint64_t>(&localFunctionForTheTable) - ownImageStart();
  const auto found = table->symbolAt(function + 2);
  ASSERT_TRUE(found);
  EXPECT_NE(found->name.find("localFunctionForTheTable"), std::string::npos) << found->name;
  EXPECT_EQ(found->offset, function);
  EXPECT_EQ(localFunctionForTheTable(1), 5);

  std::string otherBuild = buildId;
  otherBuild[0] = otherBuild[0] == '0' ? '1' : '0';
  EXPECT_FALSE(DRTLImageSymbolTable::load(ownImage(), otherBuild)) << "a rebuilt program lends no names";
}

TEST(DRTLImageSymbolTableTest, DamagedOrOversizedFilesGiveNoTable) {
  const std::string buildId = ownBuildId();
  ::testing_support::TemporaryDirectory folder;
  const fs::path copy = folder.path() / "image";
  const struct {
    const char* name;
    std::function<void()> damage;
    bool mayLoad = false;  // another note segment may still hold the build id
  } cases[] = {
      {"a note ending unpadded at its segment's end", [&] { cutFirstNoteUnpadded(copy); }, true},
      {"cut to half", [&] { fs::resize_file(copy, fs::file_size(copy) / 2); }},
      {"section headers past the end",
       [&] { writeAt<std::uint64_t>(copy, offsetof(Elf64_Ehdr, e_shoff), fs::file_size(copy) - 8); }},
      {"a symbol table of a terabyte",
       [&] { writeAt<std::uint64_t>(copy, symtabHeaderOffset(copy) + offsetof(Elf64_Shdr, sh_size), 1ull << 40); }},
      {"a string table link out of range",
       [&] { writeAt<std::uint32_t>(copy, symtabHeaderOffset(copy) + offsetof(Elf64_Shdr, sh_link), 0xffff); }},
      {"not an image at all", [&] { std::ofstream(copy, std::ios::trunc) << "#!/bin/sh\n"; }},
      {"a folder", [&] {
         fs::remove(copy);
         fs::create_directory(copy);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(copy);
    fs::copy_file(ownImage(), copy);
    c.damage();
    const auto table = DRTLImageSymbolTable::load(copy, buildId);
    if (!c.mayLoad) {
      EXPECT_FALSE(table);
    }
  }
}

}  // namespace
}  // namespace telemetry::crashes
