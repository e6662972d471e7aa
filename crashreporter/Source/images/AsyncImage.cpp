/*
 * Records where a loaded ELF object keeps its text, unwind tables, build id and dynamic symbols,
 * and later turns an address into a symbol name from that record. Filling it reads the mapped
 * object directly and allocates, so it belongs to normal running. The lookups use only the filled
 * record, fixed buffers on the stack and the safe reads. Apart from the name and the build id,
 * which are copies, the record holds addresses inside the mapped object and depends on it staying
 * mapped.
 */
#include "crashreporter/Source/images/AsyncImage.h"

#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

#include "crashreporter/Source/async/AsyncMemory.h"
#include "crashreporter/Source/capture/ThreadState.h"

namespace crashreporter {
namespace {

// Counts the terminating NUL, so at most 255 bytes of a name are used.
constexpr std::size_t kMaxSymbolName = 256;
constexpr std::uint64_t kSymbolBlock = 64;  // 1.5 KiB of the caller's stack

// Loaders leave d_ptr relocated for most objects but not all (the vDSO); a
// value below the bias is still an offset.
std::uint64_t relocated(std::uint64_t value, std::uint64_t bias) { return value < bias ? value + bias : value; }

// The number of symbols a DT_GNU_HASH table covers: past the highest bucket
// start, follow its chain to the entry with the end bit.
std::uint64_t gnuHashSymbolCount(const std::uint32_t* table) {
  const std::uint32_t bucketCount = table[0], symbolOffset = table[1], bloomSize = table[2];
  // The table is four header words, the bloom filter, the buckets, then the chains. Bloom entries
  // are as wide as an address, so each takes two 32-bit words on a 64-bit host.
  const auto* buckets = table + 4 + bloomSize * (sizeof(ElfW(Addr)) / 4);
  const auto* chains = buckets + bucketCount;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < bucketCount; ++i) last = buckets[i] > last ? buckets[i] : last;
  // No bucket leads to a hashed symbol; only the symbols before the hashed part are left to count.
  if (last < symbolOffset) return symbolOffset;
  while ((chains[last - symbolOffset] & 1) == 0) ++last;
  // An index became a count. With an offset of 5, a highest bucket of 9 and the end bit first
  // found in chains[5], last is 10 and the count 11.
  return last + 1;
}

// Walks the notes of one segment until it meets the GNU build id; without one the image stays
// unchanged.
void readBuildId(drcrash_async_image* image, const ElfW(Phdr)& note, std::uint64_t bias) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(bias + note.p_vaddr);
  const auto* end = at + note.p_memsz;
  while (at + sizeof(ElfW(Nhdr)) <= end) {
    const auto* header = reinterpret_cast<const ElfW(Nhdr)*>(at);
    // Name and descriptor are each padded to four bytes, while the header stores the unpadded
    // length: 5 takes up 8, and 20 stays 20.
    const std::size_t nameSize = (header->n_namesz + 3) & ~std::size_t{3};
    const std::size_t descSize = (header->n_descsz + 3) & ~std::size_t{3};
    const auto* name = at + sizeof(ElfW(Nhdr));
    const auto* desc = name + nameSize;
    // A note that claims to reach past its segment ends the walk before its contents are read.
    if (desc + descSize > end) return;
    if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
      std::memset(image->uuid, 0, sizeof image->uuid);
      // A 20-byte id loses its last 4 bytes; an 8-byte id is followed by the eight zeros set
      // above.
      std::memcpy(image->uuid, desc, header->n_descsz < 16 ? header->n_descsz : 16);
      image->has_uuid = true;
      return;
    }
    at = desc + descSize;
  }
}

}  // namespace

drcrash_error_t drcrash_async_image_init(drcrash_async_image* image, const dl_phdr_info* info, const char* path) {
  *image = drcrash_async_image{};
  const std::uint64_t bias = info->dlpi_addr;
  std::uint64_t low = ~std::uint64_t{0}, high = 0;
  const ElfW(Phdr)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      low = ph.p_vaddr < low ? ph.p_vaddr : low;
      high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
      // text_size doubles as the "not found yet" mark, so the first executable segment with a
      // non-zero size is kept.
      if ((ph.p_flags & PF_X) && image->text_size == 0) {
        image->text_address = bias + ph.p_vaddr;
        image->text_size = ph.p_memsz;
      }
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      image->eh_frame_hdr = bias + ph.p_vaddr;
      image->eh_frame_hdr_size = ph.p_memsz;
    } else if (ph.p_type == PT_NOTE && !image->has_uuid) {
      readBuildId(image, ph, bias);
    } else if (ph.p_type == PT_DYNAMIC) {
      dynamic = &ph;
    }
  }
  // This exit comes before the name is allocated, so name is still null and there is nothing to
  // free.
  if (high == 0) return DRCRASH_EINVAL;
  image->load_bias = bias;
  image->header_address = bias + low;
  image->size = high - low;
  // .eh_frame follows its header in the same read-only segment.
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && image->eh_frame_hdr != 0; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uint64_t start = bias + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && start <= image->eh_frame_hdr && image->eh_frame_hdr < start + ph.p_memsz) {
      image->unwind_segment_start = start;
      image->eh_frame_limit = start + ph.p_memsz;
    }
  }
  if (dynamic != nullptr) {
    const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(bias + dynamic->p_vaddr);
    const std::uint32_t* hash = nullptr;
    const std::uint32_t* gnuHash = nullptr;
    for (; entry->d_tag != DT_NULL; ++entry) {
      switch (entry->d_tag) {
        case DT_SYMTAB: image->dynsym = relocated(entry->d_un.d_ptr, bias); break;
        case DT_STRTAB: image->dynstr = relocated(entry->d_un.d_ptr, bias); break;
        case DT_STRSZ: image->dynstr_size = entry->d_un.d_val; break;
        case DT_HASH: hash = reinterpret_cast<const std::uint32_t*>(relocated(entry->d_un.d_ptr, bias)); break;
        case DT_GNU_HASH: gnuHash = reinterpret_cast<const std::uint32_t*>(relocated(entry->d_un.d_ptr, bias)); break;
        default: break;
      }
    }
    // The second word of DT_HASH is its chain count, which equals the number of symbols, so it is
    // preferred to walking the GNU table.
    if (hash != nullptr) image->dynsym_count = hash[1];
    else if (gnuHash != nullptr) image->dynsym_count = gnuHashSymbolCount(gnuHash);
    // The lookup tests dynsym alone, so zeroing it here is what turns off an incomplete table.
    if (image->dynsym_count == 0 || image->dynstr == 0) image->dynsym = 0;
  }
  // Loaded images are of the host's processor, in the Mach encoding the report uses.
  image->cpu_type = drcrash_async_host_processor().mach_type;
  image->cpu_subtype = drcrash_async_host_processor().mach_subtype;
  // The copy is owned by the image until drcrash_async_image_free. When it fails the other fields
  // are already filled.
  image->name = strdup(path != nullptr ? path : "");
  return image->name != nullptr ? DRCRASH_ESUCCESS : DRCRASH_ENOMEM;
}

void drcrash_async_image_free(drcrash_async_image* image) {
  std::free(image->name);
  image->name = nullptr;
}

bool drcrash_async_image_contains_address(const drcrash_async_image* image, std::uint64_t address) {
  // Subtracting after the first test avoids forming text_address + text_size, which could wrap.
  return address >= image->text_address && address - image->text_address < image->text_size;
}

drcrash_error_t drcrash_async_image_find_symbol_entry(const drcrash_async_image* image, std::uint64_t address,
                                                      drcrash_async_symbol_entry* entry) {
  if (image->dynsym == 0) return DRCRASH_ENOTFOUND;
  // Symbol values are stored without the load bias, so the address is brought down to them once
  // instead of raising each symbol.
  const std::uint64_t target = address - image->load_bias;
  // `best` holds the address inside its size; `nearest` is the last symbol at
  // or below it, which names the frame only when it has no size (a label
  // reaching up to the next symbol). A sized neighbour below never does: a
  // local function between two exported ones is not in .dynsym.
  bool found = false;
  ElfW(Sym) best{};
  bool nearestFound = false;
  ElfW(Sym) nearest{};
  // Ranks by higher value, then sized before unsized, then non-local before local. A full tie
  // returns false, which keeps the symbol seen first.
  const auto preferred = [](const ElfW(Sym)& candidate, const ElfW(Sym)& current) {
    if (candidate.st_value != current.st_value) return candidate.st_value > current.st_value;
    if ((candidate.st_size != 0) != (current.st_size != 0)) return candidate.st_size != 0;
    return ELF64_ST_BIND(candidate.st_info) != STB_LOCAL && ELF64_ST_BIND(current.st_info) == STB_LOCAL;
  };
  // The table is read in blocks: one system call per block, not per symbol.
  ElfW(Sym) block[kSymbolBlock];
  for (std::uint64_t first = 0; first < image->dynsym_count; first += kSymbolBlock) {
    // The last block may be short: 150 symbols are read as 64, 64 and 22.
    const std::uint64_t count = image->dynsym_count - first < kSymbolBlock ? image->dynsym_count - first : kSymbolBlock;
    if (drcrash_async_task_memcpy(image->dynsym, static_cast<std::int64_t>(first * sizeof(ElfW(Sym))), block,
                                  count * sizeof(ElfW(Sym))) != DRCRASH_ESUCCESS) {
      return DRCRASH_EINVAL;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const ElfW(Sym)& symbol = block[i];
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      // Undefined symbols have no place in this object. Dropping values above the target also
      // keeps the subtraction below from wrapping.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_value > target ||
          (type != STT_FUNC && type != STT_NOTYPE && type != STT_OBJECT)) {
        continue;
      }
      if (!nearestFound || preferred(symbol, nearest)) {
        nearest = symbol;
        nearestFound = true;
      }
      // The end is exclusive: a symbol at 0x1000 of size 0x20 holds 0x101f but not 0x1020. One of
      // size 0 never passes.
      if (target - symbol.st_value < symbol.st_size && (!found || preferred(symbol, best))) {
        best = symbol;
        found = true;
      }
    }
  }
  // The upper bound stops the last label from naming addresses beyond the end of the text.
  if (!found && nearestFound && nearest.st_size == 0 && address < image->text_address + image->text_size) {
    best = nearest;
    found = true;
  }
  if (!found) return DRCRASH_ENOTFOUND;
  if (best.st_name >= image->dynstr_size) return DRCRASH_EINVAL;
  drcrash_async_mobject strings;
  if (drcrash_async_mobject_init(&strings, image->dynstr, image->dynstr_size, true) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  std::uint32_t length = 0;
  // A longer name is cut at 255 bytes, not refused; the length leaves out the NUL.
  for (; length + 1 < kMaxSymbolName; ++length) {
    std::uint8_t c;
    if (drcrash_async_mobject_read_uint8(&strings, image->dynstr, static_cast<std::int64_t>(best.st_name + length), &c) !=
        DRCRASH_ESUCCESS) {
      return DRCRASH_EINVAL;
    }
    if (c == 0) break;
  }
  entry->address = best.st_value + image->load_bias;
  entry->name_address = image->dynstr + best.st_name;
  entry->name_length = length;
  return DRCRASH_ESUCCESS;
}

// Runs the entry search, then copies the name to the stack. The callback is called only on
// success, and its name pointer is valid only during that call.
drcrash_error_t drcrash_async_image_find_symbol(const drcrash_async_image* image, std::uint64_t address,
                                                drcrash_async_found_symbol_cb callback, void* context) {
  drcrash_async_symbol_entry entry;
  const drcrash_error_t found = drcrash_async_image_find_symbol_entry(image, address, &entry);
  if (found != DRCRASH_ESUCCESS) return found;
  char name[kMaxSymbolName];
  if (drcrash_async_task_memcpy(entry.name_address, 0, name, entry.name_length) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  // The copied bytes carry no NUL. The length is at most 255, so this index is within the buffer.
  name[entry.name_length] = '\0';
  callback(entry.address, name, context);
  return DRCRASH_ESUCCESS;
}

}  // namespace crashreporter
