#pragma once
// The function symbols of an ELF image file's full symbol table (.symtab),
// local ones included, for naming frames when a crash report is formatted at
// the next launch (never at crash time: the file is read and parsed). The file
// counts only when its build id is the one the report recorded, so a rebuilt
// program never lends a frame a name. Reads are bounded: the tables may take
// at most kDRTLMaxSymbolTableBytes each; a damaged or oversized file gives no
// table, and its frames keep image and offset.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telemetry::crashes {

inline constexpr std::uint64_t kDRTLMaxSymbolTableBytes = 64ull << 20;

class DRTLImageSymbolTable {
 public:
  struct Symbol {
    std::string name;
    std::uint64_t offset = 0;  // from the image's start, as report offsets count
  };

  // nullopt when the file is not a 64-bit ELF image of that build id (the
  // report's image UUID: the first 16 bytes of the GNU build id, in hex), or
  // has no readable symbol table.
  static std::optional<DRTLImageSymbolTable> load(const std::filesystem::path& file, const std::string& buildId);
  // The same, kept for the images of the last few reports: a report names
  // one image in many frames. Null when there is no table.
  static std::shared_ptr<const DRTLImageSymbolTable> shared(const std::filesystem::path& file, const std::string& buildId);

  // The function holding the image offset within its size, if any.
  std::optional<Symbol> symbolAt(std::uint64_t imageOffset) const;

 private:
  struct Function {
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint32_t name = 0;  // into strings_
  };

  std::uint64_t imageStart_ = 0;     // the lowest PT_LOAD address
  std::vector<Function> functions_;  // by value
  std::string strings_;
};

}  // namespace telemetry::crashes
