/*
 * Finds the function at an offset into an image from the symbol table of its ELF file on disk.
 * shared() answers from a process-wide cache and calls load() on a miss. load() takes only a
 * 64-bit little-endian file whose GNU build id equals the requested one, and keeps its function
 * symbols sorted by address, an order symbolAt() needs for its binary search. File contents come
 * in through ImageFile, which checks each range against the file size, so a truncated file gives
 * no table.
 */
#include "telemetry/services/crashes/logs/DRTLImageSymbolTable.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace telemetry::crashes {
namespace {

constexpr std::uint16_t kMaxProgramHeaders = 4096;
constexpr std::uint64_t kMaxNotesBytes = 1 << 20;
constexpr std::size_t kUuidBytes = 16;

// One open file, read only at checked places.
class ImageFile {
 public:
  explicit ImageFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    // The size stays 0 when the open fails or the path is not a regular file, so reading the ELF
    // header then fails before pread is reached.
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) size_ = static_cast<std::uint64_t>(status.st_size);
  }
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // The bytes at [offset, offset + length), all of them inside the file, or none.
  bool read(std::uint64_t offset, void* into, std::uint64_t length) const {
    // Testing the offset first keeps the subtraction from wrapping, and offset + length is never
    // formed, as it could overflow.
    if (offset > size_ || length > size_ - offset) return false;
    auto* bytes = static_cast<char*>(into);
    while (length > 0) {
      // pread may deliver fewer bytes than asked for, hence the loop. A result of 0 means the file
      // has become shorter since its size was taken.
      const ssize_t n = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
  template <typename T>
  bool readArray(std::uint64_t offset, std::uint64_t count, std::vector<T>* into) const {
    // The count comes from the file. Dividing the limit keeps count * sizeof(T) from overflowing
    // and bounds the allocation before resize.
    if (count > kDRTLMaxSymbolTableBytes / sizeof(T)) return false;
    into->resize(count);
    return read(offset, into->data(), count * sizeof(T));
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  return text;
}

// The GNU build id of a note segment, as the report's image UUID writes it.
std::optional<std::string> buildIdIn(const ImageFile& file, const Elf64_Phdr& notes) {
  if (notes.p_filesz > kMaxNotesBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (!file.readArray(notes.p_offset, notes.p_filesz, &bytes)) return std::nullopt;
  // Names and descriptors are padded to 4 bytes: 5 becomes 8, and 8 stays 8. The 64-bit type keeps
  // a 32-bit length near its maximum from wrapping.
  const auto aligned = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
  // `at` may pass the end by the last note's padding: checked before the subtraction.
  for (std::uint64_t at = 0; at <= bytes.size() && bytes.size() - at >= sizeof(Elf64_Nhdr);) {
    Elf64_Nhdr note;
    std::memcpy(&note, bytes.data() + at, sizeof note);
    const std::uint64_t name = at + sizeof note;
    const std::uint64_t descriptor = name + aligned(note.n_namesz);
    // Once the descriptor's start is known to be inside the buffer, the name before it is too, so
    // the memcmp and memcpy below stay in bounds.
    if (descriptor > bytes.size() || note.n_descsz > bytes.size() - descriptor) return std::nullopt;
    // The name length of 4 counts the closing NUL of "GNU".
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(bytes.data() + name, "GNU", 4) == 0) {
      std::uint8_t uuid[kUuidBytes] = {};
      // A 20-byte build id is cut to its first 16 bytes and a shorter one is filled up with zeros,
      // so the text has 32 hex digits in either case.
      std::memcpy(uuid, bytes.data() + descriptor, std::min<std::size_t>(note.n_descsz, kUuidBytes));
      return hex(uuid, kUuidBytes);
    }
    at = descriptor + aligned(note.n_descsz);
  }
  return std::nullopt;
}

}  // namespace

std::optional<DRTLImageSymbolTable> DRTLImageSymbolTable::load(const std::filesystem::path& path,
                                                               const std::string& buildId) {
  const ImageFile file(path);
  Elf64_Ehdr header;
  // The entry sizes must equal the structs', because the header tables are read straight into
  // arrays of them.
  if (!file.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_phnum > kMaxProgramHeaders) {
    return std::nullopt;
  }

  std::vector<Elf64_Phdr> segments;
  if (!file.readArray(header.e_phoff, header.e_phnum, &segments)) return std::nullopt;
  DRTLImageSymbolTable table;
  bool loaded = false;
  std::optional<std::string> fileBuildId;
  for (const Elf64_Phdr& segment : segments) {
    // The lowest load address is the image's start: segments at 0x400000 and 0x600000 give
    // 0x400000. symbolAt adds its offset to this value.
    if (segment.p_type == PT_LOAD && (!loaded || segment.p_vaddr < table.imageStart_)) {
      table.imageStart_ = segment.p_vaddr;
      loaded = true;
    }
    if (segment.p_type == PT_NOTE && !fileBuildId) fileBuildId = buildIdIn(file, segment);
  }
  // A file without a build id is refused as well, since an empty optional equals no string.
  // Symbols of another build would give wrong names.
  if (!loaded || fileBuildId != buildId) return std::nullopt;

  std::vector<Elf64_Shdr> sections;
  if (header.e_shnum == 0 || !file.readArray(header.e_shoff, header.e_shnum, &sections)) return std::nullopt;
  const auto symbols = std::find_if(sections.begin(), sections.end(), [](const Elf64_Shdr& s) { return s.sh_type == SHT_SYMTAB; });
  // sh_link is the index of the section with the names, so it is checked before it is used below.
  if (symbols == sections.end() || symbols->sh_entsize != sizeof(Elf64_Sym) || symbols->sh_link >= sections.size()) {
    return std::nullopt;
  }
  const Elf64_Shdr& strings = sections[symbols->sh_link];
  std::vector<Elf64_Sym> entries;
  std::vector<char> names;
  if (strings.sh_type != SHT_STRTAB || !file.readArray(symbols->sh_offset, symbols->sh_size / sizeof(Elf64_Sym), &entries) ||
      !file.readArray(strings.sh_offset, strings.sh_size, &names)) {
    return std::nullopt;
  }
  names.push_back('\0');  // every name ends inside the table
  table.strings_.assign(names.begin(), names.end());
  for (const Elf64_Sym& entry : entries) {
    // Undefined symbols and those of size 0 cover no address in this image; a name offset outside
    // the string table is skipped.
    if (ELF64_ST_TYPE(entry.st_info) != STT_FUNC || entry.st_shndx == SHN_UNDEF || entry.st_size == 0 ||
        entry.st_name >= names.size()) {
      continue;
    }
    table.functions_.push_back({entry.st_value, entry.st_size, entry.st_name});
  }
  std::sort(table.functions_.begin(), table.functions_.end(),
            [](const Function& a, const Function& b) { return a.value < b.value; });
  return table;
}

std::shared_ptr<const DRTLImageSymbolTable> DRTLImageSymbolTable::shared(const std::filesystem::path& file,
                                                                         const std::string& buildId) {
  constexpr std::size_t kKeptImages = 16;
  static std::mutex mutex;
  // Never destroyed: workers reach it during exit.
  static auto& kept = *new std::map<std::pair<std::string, std::string>, std::shared_ptr<const DRTLImageSymbolTable>>;
  // The lock is held during the load too, so threads asking for the same image wait and then share
  // one table.
  std::lock_guard lock(mutex);
  const auto key = std::make_pair(file.string(), buildId);
  if (auto found = kept.find(key); found != kept.end()) return found->second;
  // The whole cache is dropped when full; tables still held by callers live on through their
  // shared pointers.
  if (kept.size() >= kKeptImages) kept.clear();
  std::optional<DRTLImageSymbolTable> table = load(file, buildId);
  auto made = table ? std::make_shared<const DRTLImageSymbolTable>(std::move(*table)) : nullptr;
  // A failed load is stored as null, so the file is not read again until the cache is cleared.
  kept.emplace(key, made);
  return made;
}

std::optional<DRTLImageSymbolTable::Symbol> DRTLImageSymbolTable::symbolAt(std::uint64_t imageOffset) const {
  const std::uint64_t address = imageStart_ + imageOffset;
  // This is the first function that starts after the address, so the candidates lie just before
  // it.
  auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                [](std::uint64_t value, const Function& f) { return value < f.value; });
  // The nearest start first; an alias at the same start may be the one that reaches the address.
  for (auto it = after; it != functions_.begin();) {
    --it;
    // With an image start of 0x400000, offset 0x1010 is address 0x401010. A function at 0x401000
    // of size 0x20 reaches it, as 0x10 < 0x20, and is returned with start offset 0x1000.
    if (address - it->value < it->size) return Symbol{std::string(strings_.c_str() + it->name), it->value - imageStart_};
    // Functions with an earlier start are not tried, so an address in a gap between functions
    // gives none.
    if (it->value != std::prev(after)->value) break;
  }
  return std::nullopt;
}

}  // namespace telemetry::crashes
