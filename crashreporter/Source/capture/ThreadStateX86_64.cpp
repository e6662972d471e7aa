// The x86-64 register set (CMake picks this file on x86-64 hosts).
#include <ucontext.h>

#include "crashreporter/Source/capture/ThreadState.h"

namespace crashreporter {
namespace {

constexpr std::uint32_t kRegisterCount = 21;
// Indexed by report register number, so the order has to match the values array in the ucontext
// initialiser.
constexpr const char* kNames[kRegisterCount] = {"rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx",
                                                "rdi", "rsi", "r8",  "r9",  "r10", "r11", "r12",
                                                "r13", "r14", "r15", "rflags", "cs", "fs", "gs"};
// rbx, rsp, rbp, r12..r15
constexpr std::uint64_t kCalleePreserved = (1u << 4) | (1u << 2) | (1u << 1) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16);

// One pair of the two numberings; the lookups below scan the same table in either direction.
struct DwarfRow {
  std::uint32_t reg;
  std::uint64_t dwarf;
};
// No number repeats in either column, so the first hit is the only one. The orders differ: DWARF 1
// is rdx (6) and DWARF 2 is rcx (5). Register 0, rip, has no row, so mapping it to DWARF returns
// false.
constexpr DwarfRow kDwarf[] = {{3, 0},   {6, 1},   {5, 2},   {4, 3},   {8, 4},   {7, 5},   {1, 6},
                               {2, 7},   {9, 8},   {10, 9},  {11, 10}, {12, 11}, {13, 12}, {14, 13},
                               {15, 14}, {16, 15}, {17, 49}, {18, 51}, {19, 54}, {20, 55}};

}  // namespace

void drcrash_async_thread_state_ucontext_init(drcrash_async_thread_state* state, const void* context) {
  *state = drcrash_async_thread_state{};
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  // Listed in report order, since the position becomes the register number. REG_CSGSFS packs
  // 16-bit selectors with cs lowest, then gs, then fs, which is why fs (19) is shifted by 32 and
  // gs (20) by 16. A packed 0x002b000000000033 gives cs 0x33, gs 0 and fs 0.
  const std::uint64_t values[kRegisterCount] = {
      static_cast<std::uint64_t>(g[REG_RIP]), static_cast<std::uint64_t>(g[REG_RBP]),
      static_cast<std::uint64_t>(g[REG_RSP]), static_cast<std::uint64_t>(g[REG_RAX]),
      static_cast<std::uint64_t>(g[REG_RBX]), static_cast<std::uint64_t>(g[REG_RCX]),
      static_cast<std::uint64_t>(g[REG_RDX]), static_cast<std::uint64_t>(g[REG_RDI]),
      static_cast<std::uint64_t>(g[REG_RSI]), static_cast<std::uint64_t>(g[REG_R8]),
      static_cast<std::uint64_t>(g[REG_R9]),  static_cast<std::uint64_t>(g[REG_R10]),
      static_cast<std::uint64_t>(g[REG_R11]), static_cast<std::uint64_t>(g[REG_R12]),
      static_cast<std::uint64_t>(g[REG_R13]), static_cast<std::uint64_t>(g[REG_R14]),
      static_cast<std::uint64_t>(g[REG_R15]), static_cast<std::uint64_t>(g[REG_EFL]),
      static_cast<std::uint64_t>(g[REG_CSGSFS]) & 0xffff,
      (static_cast<std::uint64_t>(g[REG_CSGSFS]) >> 32) & 0xffff,
      (static_cast<std::uint64_t>(g[REG_CSGSFS]) >> 16) & 0xffff,
  };
  // Each call also sets the valid bit, so the mask ends as 0x1fffff.
  for (std::uint32_t i = 0; i < kRegisterCount; ++i) drcrash_async_thread_state_set_reg(state, i, values[i]);
}

// Must not be inlined: the frame and return addresses read below have to belong to this routine's
// own frame.
__attribute__((noinline)) drcrash_error_t drcrash_async_thread_state_current(drcrash_async_capture_callback callback,
                                                                              void* context) {
  ucontext_t uc;
  getcontext(&uc);
  drcrash_async_thread_state state;
  // Fills all the registers first; the three set below then replace this routine's own rip, rbp
  // and rsp with the caller's.
  drcrash_async_thread_state_ucontext_init(&state, &uc);
  // This routine's frame: [rbp] = the caller's rbp, [rbp + 8] = the return address.
  auto* frame = static_cast<std::uint64_t*>(__builtin_frame_address(0));
  drcrash_async_thread_state_set_reg(&state, DRCRASH_REG_IP, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
  drcrash_async_thread_state_set_reg(&state, DRCRASH_REG_FP, frame[0]);
  // Two 8-byte slots, the saved rbp and the return address, are gone after the return: a frame at
  // 0x7ffe1000 gives 0x7ffe1010.
  drcrash_async_thread_state_set_reg(&state, DRCRASH_REG_SP, reinterpret_cast<std::uint64_t>(frame + 2));
  // The state lives on this stack frame, so the callback must not keep the pointer after it
  // returns.
  return callback(&state, context);
}

drcrash_host_processor drcrash_async_host_processor() { return {0x01000007, 3, 1}; }

std::uint32_t drcrash_async_thread_state_get_reg_count(const drcrash_async_thread_state*) { return kRegisterCount; }

const char* drcrash_async_thread_state_get_reg_name(const drcrash_async_thread_state*, std::uint32_t reg) {
  return reg < kRegisterCount ? kNames[reg] : "???";
}

void drcrash_async_thread_state_clear_volatile_regs(drcrash_async_thread_state* state) {
  // A full mask of 0x1fffff becomes 0x1e016. The bit of rip goes too, so whoever steps to the next
  // frame has to set it again.
  state->valid_regs &= kCalleePreserved;
}

// On false `*reg` is left untouched, so the result has to be checked before it is used.
bool drcrash_async_thread_state_map_dwarf_to_reg(const drcrash_async_thread_state*, std::uint64_t dwarf_reg,
                                                 std::uint32_t* reg) {
  for (const DwarfRow& row : kDwarf) {
    if (row.dwarf == dwarf_reg) {
      *reg = row.reg;
      return true;
    }
  }
  return false;
}

bool drcrash_async_thread_state_map_reg_to_dwarf(const drcrash_async_thread_state*, std::uint32_t reg,
                                                 std::uint64_t* dwarf_reg) {
  for (const DwarfRow& row : kDwarf) {
    if (row.reg == reg) {
      *dwarf_reg = row.dwarf;
      return true;
    }
  }
  return false;
}

}  // namespace crashreporter
