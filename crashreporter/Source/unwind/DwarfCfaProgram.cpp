/*
 * Runs DWARF call frame instructions to find the unwind rules in force at one pc, then uses those
 * rules to compute the caller's registers. The two steps meet in the state object, which holds one
 * CFA rule and a rule per register. Evaluation changes only that state, so the same state can be
 * passed through several programs, each starting from the rules the one before left behind.
 * Applying it first computes the CFA, because most register rules are offsets from it or need it
 * as input, and then restores registers into a new thread state.
 */
#include "crashreporter/Source/unwind/DwarfCfaProgram.h"

#include "crashreporter/Source/unwind/DwarfExpression.h"

namespace crashreporter::drcrash::async {

// With a target, execution stops at the first location beyond it, so the state holds the row that
// covers the target. Without one the whole program runs. On an error the state keeps the changes
// made so far.
template <typename T, typename ST>
drcrash_error_t eval_program(dwarf_cfa_state<T, ST>* state, drcrash_async_mobject* mobj, bool has_target, T target,
                             T initial_location, const drcrash_async_dwarf_cie_info* cie,
                             const gnu_ehptr_reader<T>* ptr_reader, const drcrash_async_byteorder* bo,
                             std::uint64_t address, std::int64_t offset, std::uint64_t length) {
  // The rules DW_CFA_restore returns to: those in effect before this program.
  dwarf_cfa_state<T, ST> initial;
  // The callback cannot stop the iteration, so a first failure is remembered and the remaining
  // rules are skipped.
  bool copied = true;
  state->for_each_rule([&](std::uint32_t reg, drcrash_dwarf_cfa_reg_rule_t rule, T value) {
    copied = copied && initial.set_register(reg, rule, value);
  });
  if (!copied) return DRCRASH_ENOMEM;

  // Only DW_CFA_set_loc uses this encoding. Without both an encoding in the CIE and a reader from
  // the caller, its operand is taken as a plain absolute pointer.
  const std::uint8_t setLocEncoding = cie->has_eh_augmentation && cie->has_pointer_encoding && ptr_reader != nullptr
                                          ? cie->pointer_encoding
                                          : static_cast<std::uint8_t>(DW_EH_PE_absptr);
  const gnu_ehptr_reader<T> absolute(bo);
  const gnu_ehptr_reader<T>* setLocReader = ptr_reader != nullptr ? ptr_reader : &absolute;

  std::uint64_t start;
  // Both additions are checked for wrapping, because every later bound compares pc with `end`.
  if (!drcrash_async_address_apply_offset(address, offset, &start) || start + length < start) return DRCRASH_EINVAL;
  if (!drcrash_async_mobject_verify(mobj, start, 0, length)) return DRCRASH_EINVAL;
  const std::uint64_t end = start + length;
  std::uint64_t pc = start;
  T location = initial_location;
  // The target lies before the first row, so the state stays as it came in.
  if (has_target && location > target) return DRCRASH_ESUCCESS;

  // The cursor advances the same `pc` that the loop and the helpers below use; reading a number
  // moves past it.
  const DwarfInstructionCursor numbers{mobj, pc, end};
  auto reg32 = [&](std::uint32_t* out) -> drcrash_error_t {
    std::uint64_t value;
    const drcrash_error_t error = numbers.uleb(&value);
    if (error != DRCRASH_ESUCCESS) return error;
    // Cutting the number to 32 bits could make it name another register, so it is refused.
    if (value > 0xffffffffu) return DRCRASH_ENOTSUP;
    *out = static_cast<std::uint32_t>(value);
    return DRCRASH_ESUCCESS;
  };
  // Reads an unsigned operand of 1, 2 or 4 bytes in the given byte order. `pc` moves on even if
  // the read fails, which does no harm as the callers then give up.
  auto fixed = [&](std::uint64_t size, std::uint64_t* out) -> bool {
    if (pc + size > end) return false;
    std::uint8_t b1;
    std::uint16_t b2;
    std::uint32_t b4;
    bool ok = false;
    if (size == 1) ok = drcrash_async_mobject_read_uint8(mobj, pc, 0, &b1) == DRCRASH_ESUCCESS, *out = b1;
    if (size == 2) ok = drcrash_async_mobject_read_uint16(mobj, bo, pc, 0, &b2) == DRCRASH_ESUCCESS, *out = b2;
    if (size == 4) ok = drcrash_async_mobject_read_uint32(mobj, bo, pc, 0, &b4) == DRCRASH_ESUCCESS, *out = b4;
    pc += size;
    return ok;
  };
  auto setRule = [&](std::uint32_t reg, drcrash_dwarf_cfa_reg_rule_t rule, T value) -> drcrash_error_t {
    return state->set_register(reg, rule, value) ? DRCRASH_ESUCCESS : DRCRASH_ENOMEM;
  };
  auto restore = [&](std::uint32_t reg) -> drcrash_error_t {
    drcrash_dwarf_cfa_reg_rule_t rule;
    T value;
    // A register without an initial rule goes back to having none, rather than keeping the one
    // this program gave it.
    if (initial.get_register_rule(reg, &rule, &value)) return setRule(reg, rule, value);
    state->remove_register(reg);
    return DRCRASH_ESUCCESS;
  };
  // An expression block: ULEB length, then the bytes, all inside the range.
  auto block = [&](std::uint64_t* blockStart, std::uint64_t* blockLength) -> drcrash_error_t {
    const drcrash_error_t error = numbers.uleb(blockLength);
    if (error != DRCRASH_ESUCCESS) return error;
    // The second test catches a length so large that the sum wraps and looks as if it were inside
    // the range.
    if (pc + *blockLength > end || pc + *blockLength < pc) return DRCRASH_EINVAL;
    *blockStart = pc;
    pc += *blockLength;
    return DRCRASH_ESUCCESS;
  };
  const T codeAlign = static_cast<T>(cie->code_alignment_factor);
  // Offsets scale in the word's unsigned arithmetic: hostile factors wrap instead of overflowing.
  const auto scaled = [dataAlign = static_cast<T>(cie->data_alignment_factor)](auto operand) {
    // With data alignment -8, operand 2 becomes 2^64 - 16 in 64 bits; adding that to the CFA later
    // wraps around to CFA - 16.
    return static_cast<T>(static_cast<T>(operand) * dataAlign);
  };

  while (pc < end) {
    std::uint8_t opcode;
    if (drcrash_async_mobject_read_uint8(mobj, pc++, 0, &opcode) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
    drcrash_error_t error = DRCRASH_ESUCCESS;
    std::uint32_t reg, reg2;
    std::uint64_t u, blockStart, blockLength;
    std::int64_t s;
    // The top two bits select three compact instructions whose operand is the low six bits; with
    // both clear, the whole byte is the opcode. So 0x86 is an offset rule for register 6, and its
    // ULEB operand follows.
    switch (opcode & 0xc0) {
      case 0x40:  // DW_CFA_advance_loc
        // With code alignment 4, opcode 0x43 moves the location by 12 bytes.
        location = static_cast<T>(location + (opcode & 0x3f) * codeAlign);
        break;
      case 0x80:  // DW_CFA_offset
        if ((error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
        if ((error = setRule(opcode & 0x3f, DRCRASH_DWARF_CFA_REG_RULE_OFFSET, scaled(u))) != DRCRASH_ESUCCESS) return error;
        break;
      case 0xc0:  // DW_CFA_restore
        if ((error = restore(opcode & 0x3f)) != DRCRASH_ESUCCESS) return error;
        break;
      default:
        switch (opcode) {
          case 0x00: break;  // nop
          case 0x01: {       // set_loc
            if (cie->segment_size != 0) return DRCRASH_ENOTSUP;
            T value;
            std::uint64_t size;
            // The size of the pointer depends on its encoding, so the reader reports it and the
            // end of the range is checked afterwards.
            if ((error = setLocReader->read(mobj, pc, 0, setLocEncoding, &value, &size)) != DRCRASH_ESUCCESS) return error;
            if (pc + size > end) return DRCRASH_EINVAL;
            pc += size;
            location = value;
            break;
          }
          // These three differ only in the width of the delta, which is unsigned and in units of
          // the code alignment: 0x10 with alignment 4 moves 64 bytes.
          case 0x02: if (!fixed(1, &u)) return DRCRASH_EINVAL; location = static_cast<T>(location + u * codeAlign); break;
          case 0x03: if (!fixed(2, &u)) return DRCRASH_EINVAL; location = static_cast<T>(location + u * codeAlign); break;
          case 0x04: if (!fixed(4, &u)) return DRCRASH_EINVAL; location = static_cast<T>(location + u * codeAlign); break;
          case 0x05:  // offset_extended
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_OFFSET, scaled(u))) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x11:  // offset_extended_sf
            // The signed operand can point to the other side of the CFA: -1 with data alignment -8
            // gives +8.
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.sleb(&s)) != DRCRASH_ESUCCESS) return error;
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_OFFSET, scaled(s))) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x06:  // restore_extended
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = restore(reg)) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x07:  // undefined
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS) return error;
            // An undefined register is kept as no rule at all, so applying the state does not
            // restore it.
            state->remove_register(reg);
            break;
          case 0x08:  // same_value
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS) return error;
            // Not the same as having no rule: the apply step copies the value from the current
            // state, even if the register was cleared in the new one.
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0)) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x09:  // register
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = reg32(&reg2)) != DRCRASH_ESUCCESS) return error;
            // The value here is a DWARF register number, not an offset; it is translated when the
            // rule is applied.
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_REGISTER, reg2)) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x0a:  // remember_state
            if (!state->push_state()) return DRCRASH_ENOMEM;
            break;
          case 0x0b:  // restore_state
            // A restore without a matching remember has nothing to return to.
            if (!state->pop_state()) return DRCRASH_EINVAL;
            break;
          case 0x0c:  // def_cfa
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
            // The offset of this form is in bytes and is not scaled, unlike the signed form below.
            state->set_cfa_register(reg, static_cast<T>(u));
            break;
          case 0x12:  // def_cfa_sf
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.sleb(&s)) != DRCRASH_ESUCCESS) return error;
            state->set_cfa_register_signed(reg, static_cast<ST>(scaled(s)));
            break;
          case 0x0d: {  // def_cfa_register
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS) return error;
            auto& rule = state->cfa_rule();
            // Changing only the register makes sense only if an offset already exists, so an
            // expression rule or no rule is an error. The offset and its signedness stay as they
            // were.
            if (rule.kind != CfaRuleKind::RegisterOffset && rule.kind != CfaRuleKind::RegisterSignedOffset) return DRCRASH_EINVAL;
            rule.reg = reg;
            break;
          }
          case 0x0e:    // def_cfa_offset
          case 0x13: {  // def_cfa_offset_sf
            auto& rule = state->cfa_rule();
            if (rule.kind != CfaRuleKind::RegisterOffset && rule.kind != CfaRuleKind::RegisterSignedOffset) return DRCRASH_EINVAL;
            // Both forms keep the register; only the signed one multiplies by the data alignment,
            // so it also switches the rule to a signed offset.
            if (opcode == 0x0e) {
              if ((error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
              state->set_cfa_register(rule.reg, static_cast<T>(u));
            } else {
              if ((error = numbers.sleb(&s)) != DRCRASH_ESUCCESS) return error;
              state->set_cfa_register_signed(rule.reg, static_cast<ST>(scaled(s)));
            }
            break;
          }
          case 0x0f:  // def_cfa_expression
            if ((error = block(&blockStart, &blockLength)) != DRCRASH_ESUCCESS) return error;
            // Values whose top bit is set in the word's signed type are refused.
            if (static_cast<ST>(blockLength) < 0 || static_cast<ST>(blockStart) < 0) return DRCRASH_ENOTSUP;
            state->set_cfa_expression(blockStart, blockLength);
            break;
          case 0x10:    // expression
          case 0x16: {  // val_expression
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS) return error;
            // A register rule has room for a single value, so it stores the address of the length
            // field and the apply step reads the length again from there. Calling `block` still
            // checks that the expression lies inside the range and skips it.
            const std::uint64_t lengthField = pc;
            if ((error = block(&blockStart, &blockLength)) != DRCRASH_ESUCCESS) return error;
            const auto rule = opcode == 0x10 ? DRCRASH_DWARF_CFA_REG_RULE_EXPRESSION : DRCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION;
            if ((error = setRule(reg, rule, static_cast<T>(lengthField))) != DRCRASH_ESUCCESS) return error;
            break;
          }
          case 0x14:  // val_offset
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, scaled(u))) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x15:  // val_offset_sf
            if ((error = reg32(&reg)) != DRCRASH_ESUCCESS || (error = numbers.sleb(&s)) != DRCRASH_ESUCCESS) return error;
            if ((error = setRule(reg, DRCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, scaled(s))) != DRCRASH_ESUCCESS) return error;
            break;
          case 0x2e:  // GNU_args_size: the operand is read, no rule changes
            if ((error = numbers.uleb(&u)) != DRCRASH_ESUCCESS) return error;
            break;
          default:
            // The operands of an unknown opcode have unknown length, so the instructions after it
            // cannot be found.
            return DRCRASH_ENOTSUP;
        }
    }
    // Tested after the move and before the next instruction, so rules of the following row are not
    // applied. From 0x100 with target 0x105, an advance of 4 goes on with 0x104, and another 4
    // stops at 0x108.
    if (has_target && location > target) return DRCRASH_ESUCCESS;
  }
  return DRCRASH_ESUCCESS;
}

// Computes the caller's state into `out` while still reading from `current`, so they must be
// different objects. After an error `out` may be partly filled and must not be used.
template <typename T, typename ST>
drcrash_error_t apply_state(const dwarf_cfa_state<T, ST>* state, const drcrash_async_dwarf_cie_info* cie,
                            const drcrash_async_thread_state* current, const drcrash_async_byteorder* bo,
                            drcrash_async_thread_state* out) {
  *out = *current;
  drcrash_async_thread_state_clear_volatile_regs(out);

  // Reads one word of the target's width, 8 or 4 bytes, and passes on the error of the task read.
  auto readWord = [&](T address, T* value) -> drcrash_error_t {
    if constexpr (sizeof(T) == 8) {
      std::uint64_t v;
      const drcrash_error_t error = drcrash_async_task_read_uint64(bo, address, 0, &v);
      *value = v;
      return error;
    } else {
      std::uint32_t v;
      const drcrash_error_t error = drcrash_async_task_read_uint32(bo, address, 0, &v);
      *value = v;
      return error;
    }
  };

  T cfa;
  const auto& cfaRule = state->get_cfa_rule();
  switch (cfaRule.kind) {
    case CfaRuleKind::RegisterOffset:
    case CfaRuleKind::RegisterSignedOffset: {
      std::uint32_t reg;
      // Rules use DWARF numbers and the thread state has its own; a number with no counterpart is
      // unsupported, while a known register without a value is "not found".
      if (!drcrash_async_thread_state_map_dwarf_to_reg(current, cfaRule.reg, &reg)) return DRCRASH_ENOTSUP;
      if (!drcrash_async_thread_state_has_reg(current, reg)) return DRCRASH_ENOTFOUND;
      const T base = static_cast<T>(drcrash_async_thread_state_get_reg(current, reg));
      // Both kinds add in unsigned arithmetic, so a signed offset of -16 wraps to the right
      // address.
      cfa = cfaRule.kind == CfaRuleKind::RegisterOffset ? static_cast<T>(base + cfaRule.offset)
                                                        : static_cast<T>(base + static_cast<T>(cfaRule.signed_offset));
      break;
    }
    case CfaRuleKind::Expression: {
      drcrash_async_mobject expression;
      if (drcrash_async_mobject_init(&expression, cfaRule.expression, cfaRule.expression_length, true) != DRCRASH_ESUCCESS) return DRCRASH_EINVAL;
      // The CFA does not exist yet, so this expression starts with an empty stack, unlike the
      // register expressions below.
      const drcrash_error_t error = drcrash_async_dwarf_expression_eval<T, ST>(&expression, current, bo, cfaRule.expression, 0,
                                                                               cfaRule.expression_length, nullptr, 0, &cfa);
      if (error != DRCRASH_ESUCCESS) return error;
      break;
    }
    default: return DRCRASH_EINVAL;
  }
  // The CFA is by definition the caller's stack pointer. It is set before the rules run, so an
  // explicit rule for that register replaces it.
  drcrash_async_thread_state_set_reg(out, DRCRASH_REG_SP, cfa);

  // The callback has no way to end the iteration, so the first error is kept here and turns the
  // later calls into no-ops.
  drcrash_error_t failure = DRCRASH_ESUCCESS;
  state->for_each_rule([&](std::uint32_t dwarfReg, drcrash_dwarf_cfa_reg_rule_t rule, T value) {
    if (failure != DRCRASH_ESUCCESS) return;
    std::uint32_t target;
    const bool isReturnAddress = dwarfReg == cie->return_address_register;
    // The return address column may be a number with no real register behind it; its value then
    // goes straight to the pc. Any other unmapped register is an error.
    if (!drcrash_async_thread_state_map_dwarf_to_reg(current, dwarfReg, &target)) {
      if (!isReturnAddress) {
        failure = DRCRASH_EINVAL;
        return;
      }
      target = DRCRASH_REG_IP;
    }
    T result = 0;
    drcrash_error_t error = DRCRASH_ESUCCESS;
    switch (rule) {
      case DRCRASH_DWARF_CFA_REG_RULE_OFFSET: error = readWord(static_cast<T>(cfa + value), &result); break;
      case DRCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET: result = static_cast<T>(cfa + value); break;
      case DRCRASH_DWARF_CFA_REG_RULE_REGISTER: {
        std::uint32_t source;
        // The source is read from `current`, so rules that swap registers do not see values
        // already restored into `out`.
        if (!drcrash_async_thread_state_map_dwarf_to_reg(current, value, &source)) error = DRCRASH_EINVAL;
        else if (!drcrash_async_thread_state_has_reg(current, source)) error = DRCRASH_ENOTFOUND;
        else result = static_cast<T>(drcrash_async_thread_state_get_reg(current, source));
        break;
      }
      case DRCRASH_DWARF_CFA_REG_RULE_EXPRESSION:
      case DRCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION: {
        std::uint64_t length, size;
        // The rule value is the address of the length field. If 0x2000 holds the single byte 5,
        // `size` is 1 and the expression is the five bytes from 0x2001.
        if ((error = read_task_uleb128(value, 0, &length, &size)) != DRCRASH_ESUCCESS) break;
        drcrash_async_mobject expression;
        if (drcrash_async_mobject_init(&expression, value + size, length, true) != DRCRASH_ESUCCESS) {
          error = DRCRASH_EINVAL;
          break;
        }
        // Register expressions start with the CFA on the stack.
        error = drcrash_async_dwarf_expression_eval<T, ST>(&expression, current, bo, value + size, 0, length, &cfa, 1, &result);
        // The plain expression yields the address where the register was saved and needs one more
        // read; the value form yields the register itself.
        if (error == DRCRASH_ESUCCESS && rule == DRCRASH_DWARF_CFA_REG_RULE_EXPRESSION) error = readWord(result, &result);
        break;
      }
      case DRCRASH_DWARF_CFA_REG_RULE_SAME_VALUE:
        if (!drcrash_async_thread_state_has_reg(current, target)) error = DRCRASH_ENOTFOUND;
        else result = static_cast<T>(drcrash_async_thread_state_get_reg(current, target));
        break;
    }
    if (error != DRCRASH_ESUCCESS) {
      failure = error;
      return;
    }
    drcrash_async_thread_state_set_reg(out, target, result);
    // If the return address has a register of its own, both that register and the pc receive the
    // value.
    if (isReturnAddress) drcrash_async_thread_state_set_reg(out, DRCRASH_REG_IP, result);
  });
  if (failure != DRCRASH_ESUCCESS) return failure;

  // Without a pc so far, the return address is taken to be still in its register, as in a leaf
  // function on processors with a link register. If that register has no value either, the caller
  // cannot be found.
  if (!drcrash_async_thread_state_has_reg(out, DRCRASH_REG_IP)) {
    std::uint32_t reg;
    if (!drcrash_async_thread_state_map_dwarf_to_reg(current, cie->return_address_register, &reg) ||
        !drcrash_async_thread_state_has_reg(current, reg)) {
      return DRCRASH_EINVAL;
    }
    drcrash_async_thread_state_set_reg(out, DRCRASH_REG_IP, drcrash_async_thread_state_get_reg(current, reg));
  }
  return DRCRASH_ESUCCESS;
}

// The template bodies are in this source file, so other files can link only against the 64-bit and
// 32-bit pairs instantiated here. Another word type would need its own line for both functions.
template drcrash_error_t eval_program<std::uint64_t, std::int64_t>(dwarf_cfa_state<std::uint64_t, std::int64_t>*, drcrash_async_mobject*, bool, std::uint64_t, std::uint64_t, const drcrash_async_dwarf_cie_info*, const gnu_ehptr_reader<std::uint64_t>*, const drcrash_async_byteorder*, std::uint64_t, std::int64_t, std::uint64_t);
template drcrash_error_t eval_program<std::uint32_t, std::int32_t>(dwarf_cfa_state<std::uint32_t, std::int32_t>*, drcrash_async_mobject*, bool, std::uint32_t, std::uint32_t, const drcrash_async_dwarf_cie_info*, const gnu_ehptr_reader<std::uint32_t>*, const drcrash_async_byteorder*, std::uint64_t, std::int64_t, std::uint64_t);
template drcrash_error_t apply_state<std::uint64_t, std::int64_t>(const dwarf_cfa_state<std::uint64_t, std::int64_t>*, const drcrash_async_dwarf_cie_info*, const drcrash_async_thread_state*, const drcrash_async_byteorder*, drcrash_async_thread_state*);
template drcrash_error_t apply_state<std::uint32_t, std::int32_t>(const dwarf_cfa_state<std::uint32_t, std::int32_t>*, const drcrash_async_dwarf_cie_info*, const drcrash_async_thread_state*, const drcrash_async_byteorder*, drcrash_async_thread_state*);

}  // namespace crashreporter::drcrash::async
