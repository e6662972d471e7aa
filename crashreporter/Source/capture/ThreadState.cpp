/*
 * Holds one frame's registers apart from any processor's layout: an array of values plus a bit
 * mask telling which are known. Setting a register writes both, while clearing drops only the bit
 * and leaves the old number in the array. A caller therefore has to ask for the bit before relying
 * on a value it reads.
 */
#include "crashreporter/Source/capture/ThreadState.h"

namespace crashreporter {

const char* drcrash_frame_strerror(int status) {
  switch (status) {
    case DRCRASH_FRAME_ESUCCESS: return "No error";
    case DRCRASH_FRAME_EUNKNOWN: return "Unknown error";
    case DRCRASH_FRAME_ENOFRAME: return "No frames are available";
    case DRCRASH_FRAME_EBADFRAME: return "Corrupted frame";
    case DRCRASH_FRAME_ENOTSUP: return "Operation not supported";
    case DRCRASH_FRAME_EINVAL: return "Invalid argument";
    case DRCRASH_FRAME_INTERNAL: return "Internal error";
    case DRCRASH_FRAME_EBADREG: return "Invalid register";
    default: return "Unhandled error code";
  }
}

bool drcrash_async_thread_state_has_reg(const drcrash_async_thread_state* state, std::uint32_t reg) {
  // The range test comes first because shifting a 64-bit one by 64 or more is undefined.
  return reg < kDrcrashMaxRegisters && (state->valid_regs & (std::uint64_t{1} << reg)) != 0;
}

std::uint64_t drcrash_async_thread_state_get_reg(const drcrash_async_thread_state* state, std::uint32_t reg) {
  // Does not consult the mask: a cleared register still yields its old value, and an index out of
  // range yields 0.
  return reg < kDrcrashMaxRegisters ? state->regs[reg] : 0;
}

void drcrash_async_thread_state_set_reg(drcrash_async_thread_state* state, std::uint32_t reg, std::uint64_t value) {
  if (reg >= kDrcrashMaxRegisters) return;
  // With a greg_size of 4 only the low half is kept, so 0x1ffffffff is stored as 0xffffffff.
  state->regs[reg] = state->greg_size == 4 ? (value & 0xffffffffu) : value;
  state->valid_regs |= std::uint64_t{1} << reg;
}

void drcrash_async_thread_state_clear_reg(drcrash_async_thread_state* state, std::uint32_t reg) {
  if (reg < kDrcrashMaxRegisters) state->valid_regs &= ~(std::uint64_t{1} << reg);
}

void drcrash_async_thread_state_clear_all_regs(drcrash_async_thread_state* state) { state->valid_regs = 0; }

}  // namespace crashreporter
