/*
 * Takes a pc inside a Mach-O image to its caller's registers in separate steps. A reader is filled
 * once from the section header; the find then goes through the first-level index to a page, and
 * through that page to one function's start and 32-bit encoding. Decoding unpacks the encoding
 * into an entry with frame kind, stack size and saved registers, and frameless x86 code also needs
 * the permutation decoder for its register order. Applying the entry reads the stack and builds
 * the caller's state. That last step takes the function's start as well, because one frame kind
 * keeps its stack size in the function's own code.
 */
#include "crashreporter/Source/unwind/CompactUnwind.h"

namespace crashreporter {
namespace {

// Seven 32-bit words, which the reader init fetches in a single read.
constexpr std::uint32_t kHeaderSize = 28;
// Function offset, page offset and a third word that nothing here reads, though the stride must
// still count it.
constexpr std::uint32_t kIndexEntrySize = 12;
constexpr std::uint32_t kPageRegular = 2;
constexpr std::uint32_t kPageCompressed = 3;

// 3-bit register codes of the x86 encodings; index 0 is "no register".
constexpr std::uint32_t kX86_64Registers[7] = {kDrcrashNoRegister, 4, 13, 14, 15, 16, 1};
// The same code names a different register on 32-bit x86: code 2 gives 5 here but 13 in the table
// above.
constexpr std::uint32_t kX86Registers[7] = {kDrcrashNoRegister, 6, 5, 4, 8, 7, 1};
// The decoder adds 0 to 9 to the x19 number, so x19 to x28 must stay consecutive in the register
// numbering, as 22 to 31.
constexpr std::uint32_t kArm64X19 = 22, kArm64LinkRegister = 32;

// bits(0x01020011, 16, 8) is 2. `count` must stay below 32, since shifting a 32-bit one by 32 is
// undefined.
std::uint32_t bits(std::uint32_t value, unsigned low, unsigned count) { return (value >> low) & ((1u << count) - 1); }

// Every processor but x86 gets the x86-64 table, so arm64 has to be ruled out before this is
// called. Code 0 succeeds and yields "no register".
drcrash_error_t mapCode(std::uint32_t cpu_type, std::uint32_t code, std::uint32_t* reg) {
  // Three bits can also hold 7, which would index past the seven-entry tables.
  if (code > 6) return DRCRASH_EINVAL;
  *reg = cpu_type == kDrcrashCpuTypeX86 ? kX86Registers[code] : kX86_64Registers[code];
  return DRCRASH_ESUCCESS;
}

// The last of `count` sorted function offsets (offsetAt(i)) not above `target`;
// the same search the first-level index and both page kinds use.
template <typename OffsetAt>
drcrash_error_t searchSorted(std::uint32_t count, std::uint32_t target, OffsetAt offsetAt, std::uint32_t* found) {
  if (count == 0) return DRCRASH_ENOTFOUND;
  // Signed 64-bit bounds hold any 32-bit count and leave room for mid + 1 and mid - 1.
  std::int64_t low = 0, high = static_cast<std::int64_t>(count) - 1;
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    std::uint32_t offset;
    if (!offsetAt(static_cast<std::uint32_t>(mid), &offset)) return DRCRASH_EINVAL;
    if (offset == target) {
      *found = static_cast<std::uint32_t>(mid);
      return DRCRASH_ESUCCESS;
    }
    // An entry below the target is the answer if it is the last candidate or its successor lies
    // above the target. With offsets 0x10, 0x20, 0x30 and target 0x25, mid is 1, the next offset
    // 0x30 is above 0x25, and the result is 1.
    if (offset < target) {
      std::uint32_t next = 0;
      if (mid == high) {
        *found = static_cast<std::uint32_t>(mid);
        return DRCRASH_ESUCCESS;
      }
      // mid is below high here, so mid + 1 is still a valid index. A successor equal to the target
      // is not accepted at this point; the next rounds find it as an exact match.
      if (!offsetAt(static_cast<std::uint32_t>(mid + 1), &next)) return DRCRASH_EINVAL;
      if (next > target) {
        *found = static_cast<std::uint32_t>(mid);
        return DRCRASH_ESUCCESS;
      }
      low = mid + 1;
    } else {
      // Even the first entry starts above the target, so no function can hold it.
      if (mid == 0) return DRCRASH_ENOTFOUND;
      high = mid - 1;
    }
  }
  return DRCRASH_ENOTFOUND;
}

}  // namespace

// Resets the reader first, which also gives it the native byte order used for all later reads. The
// section is only borrowed and must outlive the reader.
drcrash_error_t drcrash_async_unwind_info_reader_init(drcrash_async_unwind_info_reader* reader, drcrash_async_mobject* section,
                                                      std::uint32_t cpu_type) {
  *reader = drcrash_async_unwind_info_reader{};
  if (cpu_type != kDrcrashCpuTypeX86 && cpu_type != kDrcrashCpuTypeX86_64 && cpu_type != kDrcrashCpuTypeArm64) {
    return DRCRASH_ENOTSUP;
  }
  reader->section = section;
  reader->cpu_type = cpu_type;
  std::uint32_t words[kHeaderSize / 4];
  const std::uint64_t base = drcrash_async_mobject_target_address(section);
  if (drcrash_async_mobject_read(section, base, 0, words, sizeof words) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  // The header was copied as raw bytes, so each word still has to go through the byte order.
  const drcrash_async_byteorder* bo = reader->byteorder;
  reader->version = bo->swap32(words[0]);
  reader->common_encodings_offset = bo->swap32(words[1]);
  reader->common_encodings_count = bo->swap32(words[2]);
  reader->personality_offset = bo->swap32(words[3]);
  reader->personality_count = bo->swap32(words[4]);
  reader->index_offset = bo->swap32(words[5]);
  reader->index_count = bo->swap32(words[6]);
  // The fields are filled in even for a refused version, so callers must go by the return code and
  // not by the contents.
  return reader->version == 1 ? DRCRASH_ESUCCESS : DRCRASH_ENOTSUP;
}

// Two searches narrow the target down: the index gives the page whose first function is the last
// one not above it, then the page gives the function. Both outputs are meaningful only on success.
drcrash_error_t drcrash_async_unwind_info_find(const drcrash_async_unwind_info_reader* reader, std::uint32_t target,
                                               std::uint32_t* function_offset, std::uint32_t* encoding) {
  drcrash_async_mobject* section = reader->section;
  const drcrash_async_byteorder* bo = reader->byteorder;
  const std::uint64_t base = drcrash_async_mobject_target_address(section);
  // Both helpers take an offset from the section start and turn any failed read into false, which
  // the callers report as a damaged table.
  auto u32 = [&](std::uint64_t offset, std::uint32_t* out) {
    return drcrash_async_mobject_read_uint32(section, bo, base, static_cast<std::int64_t>(offset), out) == DRCRASH_ESUCCESS;
  };
  auto u16 = [&](std::uint64_t offset, std::uint16_t* out) {
    return drcrash_async_mobject_read_uint16(section, bo, base, static_cast<std::int64_t>(offset), out) == DRCRASH_ESUCCESS;
  };
  const std::uint64_t common = reader->common_encodings_offset;
  // The count is widened before the multiplication: 0x40000000 entries times 4 would wrap to 0 in
  // 32 bits and pass the check.
  if (!drcrash_async_mobject_verify(section, base, static_cast<std::int64_t>(common),
                                    std::uint64_t{reader->common_encodings_count} * 4)) {
    return DRCRASH_EINVAL;
  }
  if (reader->index_count == 0) return DRCRASH_ENOTFOUND;
  const std::uint64_t index = reader->index_offset;
  const std::uint32_t searched = reader->index_count - 1;  // the last entry only ends the table
  if (!drcrash_async_mobject_verify(section, base, static_cast<std::int64_t>(index), std::uint64_t{searched} * kIndexEntrySize)) {
    return DRCRASH_EINVAL;
  }
  std::uint32_t slot;
  // With a single index entry `searched` is 0, and this search answers "not found" without reading
  // anything.
  drcrash_error_t error = searchSorted(searched, target, [&](std::uint32_t i, std::uint32_t* offset) {
    return u32(index + std::uint64_t{i} * kIndexEntrySize, offset);
  }, &slot);
  if (error != DRCRASH_ESUCCESS) return error;
  std::uint32_t firstFunction, page, kind;
  // The order matters: the second word of the index entry is the page's offset, and only then can
  // the page's first word, its kind, be read.
  if (!u32(index + std::uint64_t{slot} * kIndexEntrySize, &firstFunction) ||
      !u32(index + std::uint64_t{slot} * kIndexEntrySize + 4, &page) || !u32(page, &kind)) {
    return DRCRASH_EINVAL;
  }
  std::uint16_t entriesOffset, entryCount;
  if (!u16(std::uint64_t{page} + 4, &entriesOffset) || !u16(std::uint64_t{page} + 6, &entryCount)) return DRCRASH_EINVAL;
  // The entries offset counts from the page, not from the section.
  const std::uint64_t entries = std::uint64_t{page} + entriesOffset;
  if (kind == kPageCompressed) {
    std::uint16_t encodingsOffset, encodingCount;
    if (!u16(std::uint64_t{page} + 8, &encodingsOffset) || !u16(std::uint64_t{page} + 10, &encodingCount) ||
        !drcrash_async_mobject_verify(section, base, static_cast<std::int64_t>(entries), std::uint64_t{entryCount} * 4)) {
      return DRCRASH_EINVAL;
    }
    std::uint32_t found;
    // A compressed entry packs the function offset, relative to the page's first function, into
    // its low 24 bits. The first function is added back before comparing, because the target is
    // relative to the image.
    error = searchSorted(entryCount, target, [&](std::uint32_t i, std::uint32_t* offset) {
      std::uint32_t entry;
      if (!u32(entries + std::uint64_t{i} * 4, &entry)) return false;
      *offset = (entry & 0xFFFFFF) + firstFunction;
      return true;
    }, &found);
    if (error != DRCRASH_ESUCCESS) return error;
    std::uint32_t entry;
    if (!u32(entries + std::uint64_t{found} * 4, &entry)) return DRCRASH_EINVAL;
    *function_offset = (entry & 0xFFFFFF) + firstFunction;
    // The top 8 bits number one combined list: the section's common encodings first, then the
    // page's own. With 3 common encodings, index 2 is the last common one and index 5 is the
    // page's entry 2, at 8 bytes into its table.
    const std::uint32_t encodingIndex = entry >> 24;
    if (encodingIndex < reader->common_encodings_count) {
      return u32(common + std::uint64_t{encodingIndex} * 4, encoding) ? DRCRASH_ESUCCESS : DRCRASH_EINVAL;
    }
    const std::uint32_t local = encodingIndex - reader->common_encodings_count;
    if (local >= encodingCount) return DRCRASH_EINVAL;
    return u32(std::uint64_t{page} + encodingsOffset + std::uint64_t{local} * 4, encoding) ? DRCRASH_ESUCCESS : DRCRASH_EINVAL;
  }
  if (kind == kPageRegular) {
    if (!drcrash_async_mobject_verify(section, base, static_cast<std::int64_t>(entries), std::uint64_t{entryCount} * 8)) {
      return DRCRASH_EINVAL;
    }
    std::uint32_t found;
    // Regular entries are pairs of 32-bit words, function offset and encoding. The offset is
    // already relative to the image, so the page's first function is not added.
    error = searchSorted(entryCount, target, [&](std::uint32_t i, std::uint32_t* offset) {
      return u32(entries + std::uint64_t{i} * 8, offset);
    }, &found);
    if (error != DRCRASH_ESUCCESS) return error;
    return u32(entries + std::uint64_t{found} * 8, function_offset) && u32(entries + std::uint64_t{found} * 8 + 4, encoding)
               ? DRCRASH_ESUCCESS
               : DRCRASH_EINVAL;
  }
  return DRCRASH_EINVAL;
}

// The permutation is a mixed-radix number, and each digit picks among the registers not yet taken.
// For count 3 and permutation 27 the digits are 1, 1, 3; they pick codes 2, 3 and 6, which on
// x86-64 are registers 13, 14 and 1.
drcrash_error_t drcrash_async_unwind_permutation_decode(std::uint32_t permutation, std::uint32_t count,
                                                        std::uint32_t cpu_type, std::uint32_t* registers) {
  if (count > 6) return DRCRASH_EINVAL;
  std::uint32_t digits[6] = {};
  const std::uint32_t p = permutation;
  // Each divisor is the number of ways to fill the places that remain: for three of six registers
  // the first digit is worth 5 * 4 = 20, the second 4.
  switch (count) {
    case 1: digits[0] = p; break;
    case 2: digits[0] = p / 5; digits[1] = p % 5; break;
    case 3: digits[0] = p / 20; digits[1] = (p % 20) / 4; digits[2] = p % 4; break;
    case 4: digits[0] = p / 60; digits[1] = (p % 60) / 12; digits[2] = (p % 60 % 12) / 3; digits[3] = p % 60 % 12 % 3; break;
    // Five and six registers share their digits: once five are placed only one code is left, so
    // the sixth digit stays 0. The low bit of p serves as the last digit because 120, 24 and 6 are
    // all even.
    case 5:
    case 6:
      digits[0] = p / 120; digits[1] = (p % 120) / 24; digits[2] = (p % 120 % 24) / 6;
      digits[3] = (p % 120 % 24 % 6) / 2; digits[4] = p & 1;
      break;
    default: break;
  }
  bool used[7] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    // The (digit + 1)-th code among 1..6 not used yet.
    std::uint32_t remaining = digits[i], code = 0;
    for (std::uint32_t candidate = 1; candidate <= 6; ++candidate) {
      if (used[candidate]) continue;
      if (remaining == 0) {
        code = candidate;
        break;
      }
      --remaining;
    }
    // A digit larger than the number of free codes runs off the candidates, as permutation 1023
    // with count 1 does.
    if (code == 0) return DRCRASH_EINVAL;
    used[code] = true;
    if (mapCode(cpu_type, code, &registers[i]) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
  }
  return DRCRASH_ESUCCESS;
}

// Bits 24 to 27 select the mode, and their meaning depends on the processor: mode 4 is a frame on
// arm64 but DWARF on x86. The entry is reset first and may be partly filled when decoding fails.
drcrash_error_t drcrash_async_unwind_entry_decode(drcrash_async_unwind_entry* entry, std::uint32_t cpu_type,
                                                  std::uint32_t encoding) {
  *entry = drcrash_async_unwind_entry{};
  entry->cpu_type = cpu_type;
  // The apply step skips only slots holding this marker, so unused slots must not keep their
  // initial zero.
  for (std::uint32_t& reg : entry->saved_registers) reg = kDrcrashNoRegister;
  const std::uint32_t mode = bits(encoding, 24, 4);
  if (cpu_type == kDrcrashCpuTypeArm64) {
    switch (mode) {
      case 0: entry->kind = DRCRASH_UNWIND_NONE; return DRCRASH_ESUCCESS;
      case 3:
        entry->kind = DRCRASH_UNWIND_DWARF;
        entry->stack_offset = bits(encoding, 0, 24);
        return DRCRASH_ESUCCESS;
      case 2:
      case 4: {
        // Pairs from the highest flag down: x28, x27 ... x20, x19.
        for (int pair = 4; pair >= 0; --pair) {
          // Each flag stands for two registers, so five flags fill at most the ten slots of the
          // entry. Flag 0 alone gives 23 then 22, x20 before x19, the order in which they lie from
          // the lowest address up.
          if ((encoding & (1u << pair)) == 0) continue;
          entry->saved_registers[entry->saved_register_count++] = kArm64X19 + 2 * static_cast<std::uint32_t>(pair) + 1;
          entry->saved_registers[entry->saved_register_count++] = kArm64X19 + 2 * static_cast<std::uint32_t>(pair);
        }
        if (mode == 2) {
          entry->kind = DRCRASH_UNWIND_FRAMELESS_IMMEDIATE;
          // The size is stored in units of 16 bytes: a field of 3 means a 48-byte frame.
          entry->stack_offset = 16 * static_cast<std::int64_t>(bits(encoding, 12, 12));
          // Setting this register makes the apply step take the pc from it instead of from the
          // stack.
          entry->return_address_register = kArm64LinkRegister;
        } else {
          entry->kind = DRCRASH_UNWIND_FRAME;
          // The saved registers sit directly below the frame pointer; two pairs put the area at fp
          // - 32.
          entry->stack_offset = -8 * static_cast<std::int64_t>(entry->saved_register_count);
        }
        return DRCRASH_ESUCCESS;
      }
      default: return DRCRASH_ENOTSUP;
    }
  }
  if (cpu_type != kDrcrashCpuTypeX86 && cpu_type != kDrcrashCpuTypeX86_64) return DRCRASH_ENOTSUP;
  const std::int64_t width = cpu_type == kDrcrashCpuTypeX86 ? 4 : 8;
  switch (mode) {
    case 0: entry->kind = DRCRASH_UNWIND_NONE; return DRCRASH_ESUCCESS;
    case 1: {
      entry->kind = DRCRASH_UNWIND_FRAME;
      // The field counts words down from the frame pointer to the lowest saved register. On
      // x86-64, 0x01020011 gives -16 and codes 1 and 2, so register 4 is at fp - 16 and 13 at fp -
      // 8.
      entry->stack_offset = -width * bits(encoding, 16, 8);
      std::uint32_t remaining = bits(encoding, 0, 15);
      // Zero codes between others keep a slot, because the position decides the address; the loop
      // ends once only zero codes are left.
      while (remaining != 0 && entry->saved_register_count < 5) {
        if (mapCode(cpu_type, remaining & 7, &entry->saved_registers[entry->saved_register_count]) != DRCRASH_ESUCCESS) {
          return DRCRASH_EINVAL;
        }
        ++entry->saved_register_count;
        remaining >>= 3;
      }
      return DRCRASH_ESUCCESS;
    }
    case 2:
    case 3: {
      entry->kind = mode == 2 ? DRCRASH_UNWIND_FRAMELESS_IMMEDIATE : DRCRASH_UNWIND_FRAMELESS_INDIRECT;
      if (mode == 2) {
        entry->stack_offset = width * bits(encoding, 16, 8);
      } else {
        // Large frames do not fit the field, so it holds the offset from the function's start to
        // the 32-bit immediate with the size. The adjustment, counted in words, is added to that
        // immediate.
        entry->stack_offset = bits(encoding, 16, 8);
        entry->stack_adjust = static_cast<std::uint32_t>(width) * bits(encoding, 13, 3);
      }
      // Three bits can say 7; the permutation decoder refuses that count before it writes a
      // register.
      entry->saved_register_count = bits(encoding, 10, 3);
      return drcrash_async_unwind_permutation_decode(bits(encoding, 0, 10), entry->saved_register_count, cpu_type,
                                                     entry->saved_registers);
    }
    case 4:
      entry->kind = DRCRASH_UNWIND_DWARF;
      entry->stack_offset = bits(encoding, 0, 24);
      return DRCRASH_ESUCCESS;
    default: return DRCRASH_ENOTSUP;
  }
}

// Works on a copy: `out` is altered early while `current` is still being read, so the two must be
// different objects. After an error `out` may be partly updated and must not be used.
drcrash_error_t drcrash_async_unwind_entry_apply(std::uint64_t function_start, const drcrash_async_thread_state* current,
                                                 const drcrash_async_unwind_entry* entry, drcrash_async_thread_state* out) {
  *out = *current;
  drcrash_async_thread_state_clear_volatile_regs(out);
  const std::uint64_t width = current->greg_size;
  const drcrash_async_byteorder* bo = &drcrash_async_byteorder_native;
  // Words have the width of the thread's registers; a 4-byte word is widened with zeros.
  auto readWord = [&](std::uint64_t address, std::uint64_t* value) {
    if (width == 4) {
      std::uint32_t word;
      const drcrash_error_t error = drcrash_async_task_read_uint32(bo, address, 0, &word);
      *value = word;
      return error;
    }
    return drcrash_async_task_read_uint64(bo, address, 0, value);
  };
  std::uint64_t saveArea = 0;
  switch (entry->kind) {
    case DRCRASH_UNWIND_FRAME: {
      if (!drcrash_async_thread_state_has_reg(current, DRCRASH_REG_FP)) return DRCRASH_ENOTFOUND;
      const std::uint64_t fp = drcrash_async_thread_state_get_reg(current, DRCRASH_REG_FP);
      // Both the save area and the caller's stack pointer are checked for wrapping around the
      // address space before anything is read.
      if (!drcrash_async_address_apply_offset(fp, entry->stack_offset, &saveArea) || fp + 2 * width < fp) return DRCRASH_EINVAL;
      std::uint64_t callerFp, pc;
      // The frame pointer addresses the caller's frame pointer, with the return address one word
      // above. With fp 0x1000 on a 64-bit thread they are at 0x1000 and 0x1008, and the caller's
      // sp is 0x1010.
      drcrash_error_t error = readWord(fp, &callerFp);
      if (error == DRCRASH_ESUCCESS) error = readWord(fp + width, &pc);
      if (error != DRCRASH_ESUCCESS) return error;
      drcrash_async_thread_state_set_reg(out, DRCRASH_REG_SP, fp + 2 * width);
      drcrash_async_thread_state_set_reg(out, DRCRASH_REG_FP, callerFp);
      drcrash_async_thread_state_set_reg(out, DRCRASH_REG_IP, pc);
      break;
    }
    case DRCRASH_UNWIND_FRAMELESS_IMMEDIATE:
    case DRCRASH_UNWIND_FRAMELESS_INDIRECT: {
      if (!drcrash_async_thread_state_has_reg(current, DRCRASH_REG_SP)) return DRCRASH_ENOTFOUND;
      std::uint64_t stackSize = static_cast<std::uint64_t>(entry->stack_offset);
      if (entry->kind == DRCRASH_UNWIND_FRAMELESS_INDIRECT) {
        std::uint32_t immediate;
        const drcrash_error_t error = drcrash_async_task_read_uint32(bo, function_start, entry->stack_offset, &immediate);
        if (error != DRCRASH_ESUCCESS) return error;
        stackSize = std::uint64_t{immediate} + entry->stack_adjust;
      }
      const std::uint64_t sp = drcrash_async_thread_state_get_reg(current, DRCRASH_REG_SP) + stackSize;
      drcrash_async_thread_state_set_reg(out, DRCRASH_REG_SP, sp);
      const std::uint64_t saved = std::uint64_t{entry->saved_register_count} * width;
      if (entry->return_address_register != kDrcrashNoRegister) {
        if (!drcrash_async_thread_state_has_reg(current, entry->return_address_register)) return DRCRASH_ENOTFOUND;
        // Read from `current`, since `out` has already had registers cleared.
        drcrash_async_thread_state_set_reg(out, DRCRASH_REG_IP,
                                           drcrash_async_thread_state_get_reg(current, entry->return_address_register));
        saveArea = sp - saved;
      } else {
        std::uint64_t pc;
        // The return address is the top word of the frame and the saved registers lie just below
        // it. With sp 0x1000, size 32 and two saved 8-byte registers, the new sp is 0x1020, the pc
        // is at 0x1018 and the save area starts at 0x1008.
        const drcrash_error_t error = readWord(sp - width, &pc);
        if (error != DRCRASH_ESUCCESS) return error;
        drcrash_async_thread_state_set_reg(out, DRCRASH_REG_IP, pc);
        saveArea = sp - width - saved;
      }
      break;
    }
    default: return DRCRASH_ENOTSUP;
  }
  // Slot i lies i words above the start of the save area. The second bound keeps the index inside
  // the array whatever count the entry carries.
  for (std::uint32_t i = 0; i < entry->saved_register_count && i < kDrcrashUnwindMaxSavedRegisters; ++i) {
    if (entry->saved_registers[i] == kDrcrashNoRegister) continue;  // an empty slot still takes its word
    std::uint64_t value;
    const drcrash_error_t error = readWord(saveArea + i * width, &value);
    if (error != DRCRASH_ESUCCESS) return error;
    drcrash_async_thread_state_set_reg(out, entry->saved_registers[i], value);
  }
  return DRCRASH_ESUCCESS;
}

}  // namespace crashreporter
