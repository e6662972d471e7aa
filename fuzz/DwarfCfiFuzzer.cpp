// Call-frame information: damaged .eh_frame bytes, programs and expressions
// must give an error code and never read outside the section.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crashreporter/Source/unwind/DwarfCfaProgram.h"
#include "crashreporter/Source/unwind/DwarfExpression.h"
#include "crashreporter/Source/unwind/DwarfFrameInfo.h"

using namespace crashreporter;
using namespace crashreporter::drcrash::async;

// Splits the input into an 8-byte pc and a section made of the remaining bytes, then takes two
// routes through the unwinder. The first looks up the frame entry covering pc, runs its programs
// and applies the resulting rules to a made-up thread state. The second runs whatever the first
// returned, so bytes that hold no valid entry still reach the program and expression evaluators.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initialiser runs once per process, ahead of the first mapping and read.
  static const bool ready = [] {
    drcrash_async_memory_init();
    return true;
  }();
  (void)ready;
  if (size < 8) return 0;
  std::uint64_t pc;
  std::memcpy(&pc, data, sizeof pc);
  const auto section = reinterpret_cast<std::uint64_t>(data + 8);
  const std::size_t length = size - 8;
  const drcrash_async_byteorder* bo = &drcrash_async_byteorder_native;

  drcrash_async_mobject mobj;
  if (length == 0 || drcrash_async_mobject_init(&mobj, section, length, true) != DRCRASH_ESUCCESS) return 0;
  // SP points at the lowest of 16 zeroed words, so a load at SP+8 reads stack[1] and gives 0.
  std::uint64_t stack[16] = {};
  drcrash_async_thread_state registers;
  drcrash_async_thread_state_set_reg(&registers, DRCRASH_REG_SP, reinterpret_cast<std::uint64_t>(stack));
  drcrash_async_thread_state_set_reg(&registers, DRCRASH_REG_IP, pc);

  drcrash_async_dwarf_fde_info fde;
  // The lowest pc bit picks the section format and stays in the address: 0x1001 searches as
  // debug_frame, 0x1000 as eh_frame.
  const bool debugFrame = (pc & 1) != 0;
  if (drcrash_async_cfi_find_fde<std::uint64_t>(&mobj, bo, debugFrame, section, pc, &fde) == DRCRASH_ESUCCESS) {
    dwarf_cfa_state<std::uint64_t, std::int64_t> rules;
    const gnu_ehptr_reader<std::uint64_t> reader(bo);
    // The CIE's initial instructions must run first, because the FDE's program continues from the
    // rules they leave. If either fails, no state is applied.
    if (eval_program<std::uint64_t, std::int64_t>(&rules, &mobj, false, 0, fde.pc_start, &fde.cie, &reader, bo,
                                                  fde.cie.initial_instructions_offset, 0,
                                                  fde.cie.initial_instructions_length) == DRCRASH_ESUCCESS &&
        eval_program<std::uint64_t, std::int64_t>(&rules, &mobj, true, pc, fde.pc_start, &fde.cie, &reader, bo,
                                                  fde.instructions_offset, 0, fde.instructions_length) == DRCRASH_ESUCCESS) {
      drcrash_async_thread_state next;
      apply_state<std::uint64_t, std::int64_t>(&rules, &fde.cie, &registers, bo, &next);
    }
  }
  // The same bytes as a program from the start, and as an expression.
  dwarf_cfa_state<std::uint64_t, std::int64_t> rules;
  drcrash_async_dwarf_cie_info cie;
  // With these factors a factored offset of 2 means -16 bytes.
  cie.code_alignment_factor = 1;
  cie.data_alignment_factor = -8;
  eval_program<std::uint64_t, std::int64_t>(&rules, &mobj, true, pc, 0, &cie, nullptr, bo, section, 0, length);
  std::uint64_t result;
  drcrash_async_dwarf_expression_eval<std::uint64_t, std::int64_t>(&mobj, &registers, bo, section, 0, length, nullptr, 0,
                                                                   &result);
  return 0;
}
