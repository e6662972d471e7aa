/*
 * Turns raw call-frame records into parsed CIE and FDE structs and finds the FDE that covers a pc.
 * Parsing an FDE first parses the CIE it points to, because that CIE names the encoding of the
 * FDE's own addresses. Both parsers end by recording where the record's CFA instructions lie, for
 * a caller to run. The header search uses the sorted table when its layout fits and otherwise
 * falls back to the entry-by-entry walk. No state is kept between calls, and an output struct may
 * be partly filled after an error, so use it only on DRCRASH_ESUCCESS.
 */
#include "crashreporter/Source/unwind/DwarfFrameInfo.h"

namespace crashreporter::drcrash::async {
namespace {

// The initial length: 32 bits, or 0xffffffff then 64 bits. `header` gets the
// bytes of the length field.
drcrash_error_t readInitialLength(drcrash_async_mobject* mobj, const drcrash_async_byteorder* bo, std::uint64_t address,
                                  std::uint64_t* length, std::uint64_t* header, bool* is64) {
  std::uint32_t length32;
  if (drcrash_async_mobject_read_uint32(mobj, bo, address, 0, &length32) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  // The value 0xffffffff marks the 64-bit format: the real length follows at offset 4, so the
  // field takes 4 + 8 = 12 bytes. Callers add `header` to reach the contents and use `is64` to
  // size the id that comes next.
  if (length32 == 0xffffffffu) {
    if (drcrash_async_mobject_read_uint64(mobj, bo, address, 4, length) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
    *header = 12;
    *is64 = true;
  } else {
    *length = length32;
    *header = 4;
    *is64 = false;
  }
  return DRCRASH_ESUCCESS;
}

// The id is as wide as the format. A 32-bit id is zero-extended, so the .debug_frame CIE marker
// reads as 0xffffffff there and as 64 set bits in the 64-bit format; comparisons must allow for
// both.
drcrash_error_t readId(drcrash_async_mobject* mobj, const drcrash_async_byteorder* bo, std::uint64_t address, bool is64,
                       std::uint64_t* id) {
  if (is64) return drcrash_async_mobject_read_uint64(mobj, bo, address, 0, id) == DRCRASH_ESUCCESS ? DRCRASH_ESUCCESS : DRCRASH_EINVAL;
  std::uint32_t id32;
  if (drcrash_async_mobject_read_uint32(mobj, bo, address, 0, &id32) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  *id = id32;
  return DRCRASH_ESUCCESS;
}

}  // namespace

// Moves `pos`, an absolute address, through the fields in file order; each field's size gives the
// start of the next, so none can be skipped even if its value is not wanted. `info` is reset
// first, so fields the record lacks stay zero or false.
template <typename T>
drcrash_error_t drcrash_async_dwarf_cie_info_init(drcrash_async_dwarf_cie_info* info, drcrash_async_mobject* mobj,
                                                  const drcrash_async_byteorder* bo, const gnu_ehptr_reader<T>* ptr_reader,
                                                  std::uint64_t address) {
  *info = drcrash_async_dwarf_cie_info{};
  std::uint64_t header;
  bool is64;
  if (readInitialLength(mobj, bo, address, &info->cie_length, &header, &is64) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  info->cie_offset = address + header;
  if (readId(mobj, bo, info->cie_offset, is64, &info->cie_id) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  const std::uint64_t allOnes = is64 ? ~std::uint64_t{0} : 0xffffffffu;
  // Zero marks a CIE in .eh_frame and all ones in .debug_frame. Both are accepted because this
  // function is not told which section it reads. Any other id belongs to an FDE, so a bad CIE
  // pointer is refused here.
  if (info->cie_id != 0 && info->cie_id != allOnes) return DRCRASH_EINVAL;
  std::uint64_t pos = info->cie_offset + (is64 ? 8 : 4);
  if (drcrash_async_mobject_read_uint8(mobj, pos++, 0, &info->cie_version) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  // The field layout read below is that of these versions; another version could place its fields
  // differently.
  if (info->cie_version != 1 && info->cie_version != 3 && info->cie_version != 4) return DRCRASH_EINVAL;

  char augmentation[16];
  std::size_t augmentationLength = 0;
  // The string is read up to its NUL so that `pos` lands on the next field, but only the first 16
  // characters are kept. `augmentationLength` counts them all, so later code must clamp it before
  // indexing the array.
  for (;;) {
    std::uint8_t c;
    if (drcrash_async_mobject_read_uint8(mobj, pos++, 0, &c) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
    if (c == 0) break;
    if (augmentationLength < sizeof augmentation) augmentation[augmentationLength] = static_cast<char>(c);
    ++augmentationLength;
  }
  if (augmentationLength > 0) {
    // Only a leading 'z' promises a length in front of the augmentation data. Without it the start
    // of the instructions could not be found.
    if (augmentation[0] != 'z') return DRCRASH_ENOTSUP;
    info->has_eh_augmentation = true;
  }
  // Version 4 has two extra bytes here. They are stored but do not affect the parsing below; they
  // must be consumed or the alignment factors would be read from the wrong place.
  if (info->cie_version == 4) {
    if (drcrash_async_mobject_read_uint8(mobj, pos++, 0, &info->address_size) != DRCRASH_ESUCCESS ||
        drcrash_async_mobject_read_uint8(mobj, pos++, 0, &info->segment_size) != DRCRASH_ESUCCESS) {
      return DRCRASH_EINVAL;
    }
  }
  // These are variable-length numbers, so each read reports its size. For example, the bytes 01 78
  // 10 give code alignment 1, data alignment -8 and return address register 16, and move `pos` by
  // three.
  std::uint64_t size;
  drcrash_error_t error = read_uleb128(mobj, pos, 0, &info->code_alignment_factor, &size);
  if (error != DRCRASH_ESUCCESS) return error;
  pos += size;
  if ((error = read_sleb128(mobj, pos, 0, &info->data_alignment_factor, &size)) != DRCRASH_ESUCCESS) return error;
  pos += size;
  if ((error = read_uleb128(mobj, pos, 0, &info->return_address_register, &size)) != DRCRASH_ESUCCESS) return error;
  pos += size;

  if (info->has_eh_augmentation) {
    std::uint64_t dataLength;
    if ((error = read_uleb128(mobj, pos, 0, &dataLength, &size)) != DRCRASH_ESUCCESS) return error;
    pos += size;
    // The end comes from the declared length, not from what the loop manages to decode. The
    // comparison catches a length so large that the sum wraps.
    const std::uint64_t dataEnd = pos + dataLength;
    if (dataEnd < pos) return DRCRASH_EINVAL;
    std::uint64_t cursor = pos;
    const std::size_t scanned = augmentationLength < sizeof augmentation ? augmentationLength : sizeof augmentation;
    // The letters after 'z' name the data items in order. With "zPLR" the data holds an encoding
    // byte and a personality pointer, then the LSDA encoding, then the FDE pointer encoding.
    for (std::size_t i = 1; i < scanned; ++i) {
      const char c = augmentation[i];
      if (c == 'L') {
        if (drcrash_async_mobject_read_uint8(mobj, cursor++, 0, &info->lsda_encoding) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
        info->has_lsda_encoding = true;
      } else if (c == 'P') {
        std::uint8_t encoding;
        if (drcrash_async_mobject_read_uint8(mobj, cursor++, 0, &encoding) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
        T personality;
        std::uint64_t personalitySize;
        // The pointer's size depends on its encoding, so it must be decoded for `cursor` to reach
        // the data of the next letter.
        if ((error = ptr_reader->read(mobj, cursor, 0, encoding, &personality, &personalitySize)) != DRCRASH_ESUCCESS) {
          return error;
        }
        cursor += personalitySize;
        info->personality_address = personality;
        info->has_personality_address = true;
      } else if (c == 'R') {
        if (drcrash_async_mobject_read_uint8(mobj, cursor++, 0, &info->pointer_encoding) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
        info->has_pointer_encoding = true;
      } else if (c == 'S') {
        // This letter is a bare flag with no data, so `cursor` stays where it is.
        info->signal_frame = true;
      } else {
        break;  // 'M', 'N', 'O', 'Q' and anything outside 'L'..'S': the rest is unknown
      }
    }
    // Skips whatever the loop left unread, which is why stopping at an unknown letter does no harm
    // to the instruction offset.
    pos = dataEnd;
  }
  // The length counts from the end of the length field. A 32-bit record at 0x1000 with length 0x14
  // has contents at 0x1004 and ends at 0x1018; if the fields end at 0x1011, 7 bytes of
  // instructions remain.
  const std::uint64_t end = info->cie_offset + info->cie_length;
  if (end < info->cie_offset || pos > end) return DRCRASH_EINVAL;
  info->initial_instructions_offset = pos;
  info->initial_instructions_length = end - pos;
  return DRCRASH_ESUCCESS;
}

// Resolves the CIE first, then reads the pc range and skips the augmentation data to reach the
// instructions. The embedded `cie` is a full copy, so the result does not depend on another record
// struct.
template <typename T>
drcrash_error_t drcrash_async_dwarf_fde_info_init(drcrash_async_dwarf_fde_info* info, drcrash_async_mobject* mobj,
                                                  const drcrash_async_byteorder* bo, std::uint64_t address,
                                                  bool debug_frame) {
  *info = drcrash_async_dwarf_fde_info{};
  std::uint64_t header;
  bool is64;
  if (readInitialLength(mobj, bo, address, &info->fde_length, &header, &is64) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  info->fde_offset = address + header;
  std::uint64_t pointer;
  if (readId(mobj, bo, info->fde_offset, is64, &pointer) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  // In .debug_frame the pointer is an offset from the section's start, so `mobj` must begin at the
  // section's first byte. Values that would be negative as signed numbers are refused.
  if (debug_frame) {
    if (!drcrash_async_address_apply_offset(drcrash_async_mobject_target_address(mobj), static_cast<std::int64_t>(pointer),
                                            &info->cie_offset) || static_cast<std::int64_t>(pointer) < 0) {
      return DRCRASH_EINVAL;
    }
  } else {
    // In .eh_frame the pointer is the distance back from the pointer field itself. A field at
    // 0x101c holding 0x1c leads to the CIE at 0x1000. A distance larger than the field's address
    // would wrap.
    if (pointer > info->fde_offset) return DRCRASH_EINVAL;
    info->cie_offset = info->fde_offset - pointer;
  }
  const gnu_ehptr_reader<T> ptr_reader(bo);
  drcrash_error_t error = drcrash_async_dwarf_cie_info_init<T>(&info->cie, mobj, bo, &ptr_reader, info->cie_offset);
  if (error != DRCRASH_ESUCCESS) return error;

  std::uint64_t pos = info->fde_offset + (is64 ? 8 : 4);
  // Without an 'R' letter in the CIE, addresses are plain absolute words.
  const std::uint8_t encoding = info->cie.has_eh_augmentation && info->cie.has_pointer_encoding
                                    ? info->cie.pointer_encoding
                                    : static_cast<std::uint8_t>(DW_EH_PE_absptr);
  T start, range;
  std::uint64_t size;
  if ((error = ptr_reader.read(mobj, pos, 0, encoding, &start, &size)) != DRCRASH_ESUCCESS) return error;
  pos += size;
  // The range is a length, not an address, so only the low four bits, the value format, apply.
  // Encoding 0x1b (pc-relative, signed 4 bytes) becomes 0x0b; keeping the pc-relative part would
  // add an address to the length.
  if ((error = ptr_reader.read(mobj, pos, 0, encoding & 0x0f, &range, &size)) != DRCRASH_ESUCCESS) return error;
  pos += size;
  // The cast keeps the sum in the target word, so a wrap is also caught for 32-bit targets. A zero
  // range passes but later matches no pc.
  if (static_cast<T>(start + range) < start) return DRCRASH_EINVAL;
  info->pc_start = start;
  info->pc_end = static_cast<T>(start + range);
  if (info->cie.has_eh_augmentation) {
    std::uint64_t dataLength;
    if ((error = read_uleb128(mobj, pos, 0, &dataLength, &size)) != DRCRASH_ESUCCESS) return error;
    pos += size + dataLength;
  }
  const std::uint64_t end = info->fde_offset + info->fde_length;
  if (end < info->fde_offset || pos > end) return DRCRASH_EINVAL;
  info->instructions_offset = pos;
  info->instructions_length = end - pos;
  return DRCRASH_ESUCCESS;
}

// Each FDE is parsed in full, its CIE included, before its range is tested. A record that fails to
// parse ends the search with its error, even if a later one would match. `start` must be the first
// byte of a record.
template <typename T>
drcrash_error_t drcrash_async_cfi_find_fde(drcrash_async_mobject* mobj, const drcrash_async_byteorder* bo,
                                           bool debug_frame, std::uint64_t start, std::uint64_t pc,
                                           drcrash_async_dwarf_fde_info* fde) {
  const std::uint64_t sectionEnd = drcrash_async_mobject_target_address(mobj) + drcrash_async_mobject_length(mobj);
  std::uint64_t pos = start;
  // A hostile section of tiny entries would keep the crash handler walking for ever.
  constexpr std::uint32_t kMaxEntries = 1u << 20;
  for (std::uint32_t entries = 0; pos < sectionEnd; ++entries) {
    if (entries == kMaxEntries) return DRCRASH_ENOTFOUND;
    std::uint64_t length, header;
    bool is64;
    if (readInitialLength(mobj, bo, pos, &length, &header, &is64) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
    // A zero length is the terminator entry of .eh_frame.
    if (length == 0) return DRCRASH_ENOTFOUND;
    // The next position comes from the length alone, so CIEs are stepped over unparsed. With a
    // nonzero length and the wrap check, `pos` moves forward on each turn.
    const std::uint64_t next = pos + header + length;
    if (next < pos) return DRCRASH_EINVAL;
    std::uint64_t id;
    if (readId(mobj, bo, pos + header, is64, &id) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
    const std::uint64_t cieId = debug_frame ? (is64 ? ~std::uint64_t{0} : 0xffffffffu) : 0;
    if (id != cieId) {
      const drcrash_error_t error = drcrash_async_dwarf_fde_info_init<T>(fde, mobj, bo, pos, debug_frame);
      if (error != DRCRASH_ESUCCESS) return error;
      if (fde->pc_start <= pc && pc < fde->pc_end) return DRCRASH_ESUCCESS;
    }
    pos = next;
  }
  return DRCRASH_ENOTFOUND;
}

namespace {

// `fde_count` may be used only when `has_table` is true; it can be filled in even though the table
// was rejected.
struct EhFrameHeader {
  std::uint64_t eh_frame = 0;
  bool has_table = false;
  std::uint64_t fde_count = 0;
};

// A bad version or an unreadable .eh_frame pointer is an error, but a missing or unusual table
// only leaves `has_table` false, and the caller can still walk the section.
drcrash_error_t readEhFrameHeader(drcrash_async_mobject* hdr, std::uint64_t hdr_address, EhFrameHeader* out) {
  const drcrash_async_byteorder* bo = &drcrash_async_byteorder_native;
  std::uint8_t fields[4];  // version, eh_frame_ptr_enc, fde_count_enc, table_enc
  if (drcrash_async_mobject_read(hdr, hdr_address, 0, fields, sizeof fields) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  if (fields[0] != 1) return DRCRASH_EINVAL;
  gnu_ehptr_reader<std::uint64_t> reader(bo);
  // Data-relative values in this header count from the header's own first byte.
  reader.set_data_base(hdr_address);
  std::uint64_t size;
  drcrash_error_t error = reader.read(hdr, hdr_address, 4, fields[1], &out->eh_frame, &size);
  if (error != DRCRASH_ESUCCESS) return error;
  const std::int64_t countAt = 4 + static_cast<std::int64_t>(size);
  // The one table layout linkers write: datarel signed 32-bit pairs.
  constexpr std::uint8_t kTableEncoding = DW_EH_PE_datarel | DW_EH_PE_sdata4;
  if (fields[2] != DW_EH_PE_omit && fields[3] == kTableEncoding &&
      reader.read(hdr, hdr_address, countAt, fields[2], &out->fde_count, &size) == DRCRASH_ESUCCESS) {
    // The search reads pairs at fixed offset 12: 4 bytes of fields, a 4-byte pointer and a 4-byte
    // count. Pointers or counts of other sizes that move the table rule it out. The table's 8
    // bytes per entry must also lie within the header, so 100 entries need 800 bytes from offset
    // 12.
    out->has_table = hdr_address + static_cast<std::uint64_t>(countAt) + size == hdr_address + 12 &&
                     drcrash_async_mobject_verify(hdr, hdr_address, 12, out->fde_count * 8);
  }
  return DRCRASH_ESUCCESS;
}

drcrash_error_t walkEhFrame(std::uint64_t eh_frame, std::uint64_t limit, std::uint64_t pc, drcrash_async_dwarf_fde_info* fde) {
  // Also keeps the subtraction below from wrapping to a huge length.
  if (limit <= eh_frame) return DRCRASH_ENOTFOUND;
  drcrash_async_mobject section;
  if (drcrash_async_mobject_init(&section, eh_frame, limit - eh_frame, true) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  return drcrash_async_cfi_find_fde<std::uint64_t>(&section, &drcrash_async_byteorder_native, false, eh_frame, pc, fde);
}

}  // namespace

// Reads the header only for the .eh_frame address and ignores any table.
drcrash_error_t drcrash_async_eh_frame_hdr_find_fde_linear(std::uint64_t hdr_address, std::uint64_t hdr_length,
                                                           std::uint64_t eh_frame_limit, std::uint64_t pc,
                                                           drcrash_async_dwarf_fde_info* fde) {
  drcrash_async_mobject hdr;
  if (drcrash_async_mobject_init(&hdr, hdr_address, hdr_length, true) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  EhFrameHeader header;
  const drcrash_error_t error = readEhFrameHeader(&hdr, hdr_address, &header);
  if (error != DRCRASH_ESUCCESS) return error;
  return walkEhFrame(header.eh_frame, eh_frame_limit, pc, fde);
}

drcrash_error_t drcrash_async_eh_frame_hdr_find_fde(std::uint64_t hdr_address, std::uint64_t hdr_length,
                                                    std::uint64_t eh_frame_limit, std::uint64_t pc,
                                                    drcrash_async_dwarf_fde_info* fde) {
  drcrash_async_mobject hdr;
  if (drcrash_async_mobject_init(&hdr, hdr_address, hdr_length, true) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  EhFrameHeader header;
  drcrash_error_t error = readEhFrameHeader(&hdr, hdr_address, &header);
  if (error != DRCRASH_ESUCCESS) return error;
  if (!header.has_table) return walkEhFrame(header.eh_frame, eh_frame_limit, pc, fde);
  // The last entry whose initial location is not above pc.
  std::uint64_t low = 0, high = header.fde_count;
  std::int32_t entry[2];
  // Entries before `low` start at or below pc, entries from `high` on start above it. With starts
  // 0x1000, 0x2000, 0x3000 and pc 0x2345, middle 1 sets `low` to 2, middle 2 sets `high` to 2, and
  // entry 1 is chosen. The table must be sorted for this to hold.
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (drcrash_async_mobject_read(&hdr, hdr_address, static_cast<std::int64_t>(12 + middle * 8), entry, sizeof entry) !=
        DRCRASH_ESUCCESS) {
      return DRCRASH_EINVAL;
    }
    // Offsets are signed because code may lie below the header. Widening through int64 keeps the
    // sign: -0x500 from a header at 0x3000 gives 0x2b00.
    if (hdr_address + static_cast<std::uint64_t>(static_cast<std::int64_t>(entry[0])) <= pc) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Either the table is empty or pc lies below its first function.
  if (low == 0) return DRCRASH_ENOTFOUND;
  if (drcrash_async_mobject_read(&hdr, hdr_address, static_cast<std::int64_t>(12 + (low - 1) * 8), entry, sizeof entry) !=
      DRCRASH_ESUCCESS) {
    return DRCRASH_EINVAL;
  }
  const std::uint64_t fdeAddress = hdr_address + static_cast<std::uint64_t>(static_cast<std::int64_t>(entry[1]));
  // The address comes from the table, so it is checked against the section before a record is
  // parsed there.
  if (fdeAddress < header.eh_frame || fdeAddress >= eh_frame_limit) return DRCRASH_EINVAL;
  drcrash_async_mobject section;
  if (drcrash_async_mobject_init(&section, header.eh_frame, eh_frame_limit - header.eh_frame, true) != DRCRASH_ESUCCESS) {
    return DRCRASH_EINVAL;
  }
  error = drcrash_async_dwarf_fde_info_init<std::uint64_t>(fde, &section, &drcrash_async_byteorder_native, fdeAddress, false);
  if (error != DRCRASH_ESUCCESS) return error;
  // The table holds only start addresses, so pc may fall in a gap after the chosen function. That
  // counts as not found; the walk is not tried.
  return fde->pc_start <= pc && pc < fde->pc_end ? DRCRASH_ESUCCESS : DRCRASH_ENOTFOUND;
}

// The template bodies are in this source file, so other files can link only against the word sizes
// instantiated here.
template drcrash_error_t drcrash_async_dwarf_cie_info_init<std::uint32_t>(drcrash_async_dwarf_cie_info*, drcrash_async_mobject*, const drcrash_async_byteorder*, const gnu_ehptr_reader<std::uint32_t>*, std::uint64_t);
template drcrash_error_t drcrash_async_dwarf_cie_info_init<std::uint64_t>(drcrash_async_dwarf_cie_info*, drcrash_async_mobject*, const drcrash_async_byteorder*, const gnu_ehptr_reader<std::uint64_t>*, std::uint64_t);
template drcrash_error_t drcrash_async_dwarf_fde_info_init<std::uint32_t>(drcrash_async_dwarf_fde_info*, drcrash_async_mobject*, const drcrash_async_byteorder*, std::uint64_t, bool);
template drcrash_error_t drcrash_async_dwarf_fde_info_init<std::uint64_t>(drcrash_async_dwarf_fde_info*, drcrash_async_mobject*, const drcrash_async_byteorder*, std::uint64_t, bool);
template drcrash_error_t drcrash_async_cfi_find_fde<std::uint32_t>(drcrash_async_mobject*, const drcrash_async_byteorder*, bool, std::uint64_t, std::uint64_t, drcrash_async_dwarf_fde_info*);
template drcrash_error_t drcrash_async_cfi_find_fde<std::uint64_t>(drcrash_async_mobject*, const drcrash_async_byteorder*, bool, std::uint64_t, std::uint64_t, drcrash_async_dwarf_fde_info*);

}  // namespace crashreporter::drcrash::async
