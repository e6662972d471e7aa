// The page ring's memory: block-aligned buffers that do not overlap, one
// mapping the kernel may back with huge pages once the ring is large enough,
// and sizes no mapping can hold refused without a crash.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "media/readers/io/PageMemory.h"

namespace {

using media::PageMemory;

bool hugePagesOff() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.empty() || text.find("[never]") != std::string::npos;
}

// The "THPeligible" value of the mapping holding `address`, or -1.
int hugePageEligibility(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    if (std::istringstream(line) >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

TEST(PageMemory, BuffersAreBlockAlignedAndApart) {
  struct Case {
    std::size_t count, size;
  };
  // Small and huge-page rings, and a size that is a multiple of 512 only.
  for (const Case& c : {Case{1, 49152}, Case{3, 1048576}, Case{21, 66048}}) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
    PageMemory memory;
    ASSERT_EQ(memory.allocate(c.count, c.size), c.count);
    const auto& buffers = memory.buffers();
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffers[i]) % 4096, 0u);
      std::memset(buffers[i], static_cast<int>(i + 1), c.size);
    }
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(buffers[i][0], i + 1) << "overwritten by another buffer";
      EXPECT_EQ(buffers[i][c.size - 1], i + 1) << "overwritten by another buffer";
    }
  }
}

TEST(PageMemory, LargeRingsMayUseHugePages) {
  if (hugePagesOff()) GTEST_SKIP() << "huge pages are off on this machine";
  PageMemory memory;
  ASSERT_EQ(memory.allocate(3, 1048576), 3u);
  EXPECT_EQ(hugePageEligibility(memory.buffers()[0]), 1);
  EXPECT_EQ(hugePageEligibility(memory.buffers()[2]), 1);
}

TEST(PageMemory, SizesNoMappingHoldsAreRefused) {
  PageMemory memory;
  EXPECT_EQ(memory.allocate(0, 1048576), 0u);
  EXPECT_EQ(memory.allocate(3, SIZE_MAX / 2), 0u);
  EXPECT_EQ(memory.allocate(2, std::size_t{1} << 50), 0u);
  EXPECT_TRUE(memory.buffers().empty());
  EXPECT_EQ(memory.allocate(2, 4096), 2u) << "usable again after a refusal";
}

}  // namespace
