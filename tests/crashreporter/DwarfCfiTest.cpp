/*
 * Runs the unwinder's DWARF readers on short byte sequences written out in the tests, from single
 * encoded numbers up to a recovered caller frame. Each test puts its bytes in a vector, wraps them
 * with window() to bound the reads, and passes addresses from at() to the reader under test.
 * EhFrameBuilder assembles whole CIE and FDE records for the frame tests, while run() feeds bare
 * instruction bytes to the CFA interpreter with a fixed CIE. The addresses point straight into the
 * vectors, so a vector must stay alive and unchanged while its window is in use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crashreporter/Source/unwind/DwarfCfaProgram.h"
#include "crashreporter/Source/unwind/DwarfExpression.h"
#include "crashreporter/Source/unwind/DwarfFrameInfo.h"

namespace crashreporter::drcrash::async {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The fixtures spell multi-byte numbers low byte first, so reading them in native order gives the
// expected values on a little-endian host.
const drcrash_async_byteorder* const kNative = &drcrash_async_byteorder_native;

// The result is a real address in this process, so it goes stale once the vector grows or is
// destroyed.
std::uint64_t at(const Bytes& bytes, std::size_t offset = 0) {
  return reinterpret_cast<std::uint64_t>(bytes.data()) + offset;
}

// The window is exactly as long as the vector, so an operand cut short at its end comes back as an
// error instead of a read of neighbouring memory. EXPECT is used because ASSERT cannot return from
// a function that yields a value.
drcrash_async_mobject window(const Bytes& bytes) {
  drcrash_async_mobject mobj;
  EXPECT_EQ(drcrash_async_mobject_init(&mobj, at(bytes), bytes.size(), true), DRCRASH_ESUCCESS);
  return mobj;
}

std::string spacedHex(const Bytes& bytes) {
  std::string out;
  char b[4];
  // The comma operator formats into b first and then yields b for the append. Four chars hold two
  // digits, the space and the terminating zero.
  for (auto v : bytes) out += (std::snprintf(b, sizeof b, "%02x ", v), b);
  return out;
}

TEST(DwarfEncodingTest, ReadsLeb128AsTheTableSays) {
  // Each byte gives seven bits, lowest group first, and its top bit says that another byte
  // follows. For e5 8e 26 that is 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 =
  // 624485. A value that needs an eleventh byte is refused as unsupported, while a lone 0x80
  // promises a byte that the window does not hold and is invalid.
  const struct {
    Bytes bytes;
    drcrash_error_t error;
    std::uint64_t unsignedValue;
    // The signed reading extends bit 6 of the last byte: 80 7f is 0x3f80 = 16256 unsigned, but
    // 16256 - 16384 = -128 signed.
    std::int64_t signedValue;
  } cases[] = {
      {{0x00}, DRCRASH_ESUCCESS, 0, 0},
      {{0x7f}, DRCRASH_ESUCCESS, 127, -1},
      {{0x80, 0x01}, DRCRASH_ESUCCESS, 128, 128},
      {{0x80, 0x7f}, DRCRASH_ESUCCESS, 0x3f80, -128},
      {{0xe5, 0x8e, 0x26}, DRCRASH_ESUCCESS, 624485, 624485},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, DRCRASH_ESUCCESS, ~0ull, -1},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, DRCRASH_ENOTSUP, 0, 0},
      {{0x80}, DRCRASH_EINVAL, 0, 0},
  };
  for (const auto& c : cases) {
    auto mobj = window(c.bytes);
    std::uint64_t u = 0, size = 0;
    std::int64_t s = 0;
    EXPECT_EQ(read_uleb128(&mobj, at(c.bytes), 0, &u, &size), c.error) << spacedHex(c.bytes);
    EXPECT_EQ(read_sleb128(&mobj, at(c.bytes), 0, &s, &size), c.error) << spacedHex(c.bytes);
    // Failing rows carry zeros only as fillers, so value and size are compared on success alone.
    if (c.error == DRCRASH_ESUCCESS) {
      EXPECT_EQ(u, c.unsignedValue) << spacedHex(c.bytes);
      EXPECT_EQ(s, c.signedValue) << spacedHex(c.bytes);
      // The successful rows have no trailing bytes, so the reported size must equal the whole row.
      EXPECT_EQ(size, c.bytes.size());
    }
  }
}

TEST(DwarfEncodingTest, DecodesPointerEncodings) {
  static std::uint64_t target = 0x1122334455667788ull;
  // These eight bytes hold the address of target, not its value. The reader has to load twice, and
  // the second load lies outside the window over this vector.
  Bytes indirect(8);
  const std::uint64_t targetAddress = reinterpret_cast<std::uint64_t>(&target);
  std::memcpy(indirect.data(), &targetAddress, 8);
  const Bytes minus16 = {0xf0, 0xff, 0xff, 0xff};
  const Bytes udata4 = {0x78, 0x56, 0x34, 0x12};
  gnu_ehptr_reader<std::uint64_t> reader(kNative);
  std::uint64_t value, size;

  auto m1 = window(minus16);
  ASSERT_EQ(reader.read(&m1, at(minus16), 0, 0x1b, &value, &size), DRCRASH_ESUCCESS);
  // The four bytes are the signed number -16, taken relative to the address of the encoded field
  // itself.
  EXPECT_EQ(value, at(minus16) - 16);
  EXPECT_EQ(size, 4u);
  // The refusals use different codes: ENOTSUP for an encoding that cannot be resolved, ENOTFOUND
  // for a pointer that is left out on purpose, and EINVAL for data that runs past the window. They
  // must run before set_data_base below, because the data-relative case relies on this same reader
  // having no base yet.
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0x50, &value, &size), DRCRASH_ENOTSUP) << "aligned without a base";
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0x30, &value, &size), DRCRASH_ENOTSUP) << "datarel without a base";
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0x05, &value, &size), DRCRASH_ENOTSUP) << "format 5";
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0x60, &value, &size), DRCRASH_ENOTSUP) << "application 6";
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0xff, &value, &size), DRCRASH_ENOTFOUND) << "omit";
  EXPECT_EQ(reader.read(&m1, at(minus16), 0, 0x04, &value, &size), DRCRASH_EINVAL) << "8 bytes past a 4-byte window";

  auto m2 = window(udata4);
  ASSERT_EQ(reader.read(&m2, at(udata4), 0, 0x03, &value, &size), DRCRASH_ESUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  // With a base set, the data-relative form that was refused above resolves to the base plus the
  // stored number.
  reader.set_data_base(0x1000);
  ASSERT_EQ(reader.read(&m2, at(udata4), 0, 0x3b, &value, &size), DRCRASH_ESUCCESS);
  EXPECT_EQ(value, 0x1000u + 0x12345678u);

  auto m3 = window(indirect);
  ASSERT_EQ(reader.read(&m3, at(indirect), 0, 0x80, &value, &size), DRCRASH_ESUCCESS);
  EXPECT_EQ(value, target);
}

// Builds .eh_frame records with 32-bit lengths.
class EhFrameBuilder {
 public:
  // Appends one CIE and returns the offset of its length field, which fde() needs to point back at
  // it. An id of 0 is what marks the record as a CIE, so another value builds a malformed one.
  std::size_t cie(std::uint8_t version, const std::string& augmentation, const Bytes& augmentationData,
                  const Bytes& instructions, std::uint32_t id = 0) {
    const std::size_t start = bytes_.size();
    Bytes body;
    append32(body, id);
    body.push_back(version);
    body.insert(body.end(), augmentation.begin(), augmentation.end());
    body.push_back(0);
    // Version 4 has two more header bytes, the address size and the segment selector size, between
    // the augmentation string and the alignment factors.
    if (version == 4) body.insert(body.end(), {8, 0});
    body.insert(body.end(), {0x01, 0x78, 0x10});  // code align 1, data align -8, return address column 16
    // Only an augmentation starting with 'z' has a length and data block. The length is written as
    // a single byte, which is a valid LEB128 only below 128.
    if (!augmentation.empty() && augmentation[0] == 'z') {
      body.push_back(static_cast<std::uint8_t>(augmentationData.size()));
      body.insert(body.end(), augmentationData.begin(), augmentationData.end());
    }
    body.insert(body.end(), instructions.begin(), instructions.end());
    // The length counts the body but not its own four bytes, so it can be written only after the
    // body is complete.
    append32(bytes_, static_cast<std::uint32_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return start;
  }

  // An FDE with absolute 8-byte addresses (for a CIE without 'R').
  std::size_t fde(std::size_t cieStart, std::uint64_t start, std::uint64_t range, const Bytes& instructions,
                  bool augmented = false) {
    const std::size_t begin = bytes_.size();
    Bytes body;
    // The CIE pointer is the distance back from this field, four bytes into the record, to the
    // start of the CIE. With a 16-byte CIE at offset 0 and the FDE right behind it, that is 16 + 4
    // - 0 = 20.
    append32(body, static_cast<std::uint32_t>(begin + 4 - cieStart));
    append64(body, start);
    append64(body, range);
    if (augmented) body.push_back(0);
    body.insert(body.end(), instructions.begin(), instructions.end());
    append32(bytes_, static_cast<std::uint32_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return begin;
  }

  // A record length of zero ends the search through the section, whatever bytes follow it.
  void terminator() { append32(bytes_, 0); }
  // Take addresses from this reference only after the last record is added, since another append
  // may move the storage.
  const Bytes& bytes() const { return bytes_; }

 private:
  // Writes the low byte first, independent of the host's own order.
  static void append32(Bytes& b, std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  static void append64(Bytes& b, std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  Bytes bytes_;
};

TEST(DwarfFrameInfoTest, ParsesCiesAsTheTableSays) {
  // The order of the augmentation letters decides how the data is read. In zPLR, P takes an
  // encoding byte and a four-byte address, then L and R take one encoding byte each. S has no
  // data, so zPLRS uses the same seven bytes and only turns on the signal flag.
  const struct {
    const char* name;
    std::uint8_t version;
    std::string augmentation;
    Bytes data;
    drcrash_error_t error;
    bool pointerEncoding, lsda, personality, signal;
  } cases[] = {
      {"version 1, no augmentation", 1, "", {}, DRCRASH_ESUCCESS, false, false, false, false},
      {"version 3 zR", 3, "zR", {0x1b}, DRCRASH_ESUCCESS, true, false, false, false},
      {"version 4", 4, "", {}, DRCRASH_ESUCCESS, false, false, false, false},
      {"zPLR", 1, "zPLR", {0x03, 0x00, 0x10, 0x00, 0x00, 0x1b, 0x1b}, DRCRASH_ESUCCESS, true, true, true, false},
      {"zPLRS", 1, "zPLRS", {0x03, 0x00, 0x10, 0x00, 0x00, 0x1b, 0x1b}, DRCRASH_ESUCCESS, true, true, true, true},
      {"version 2", 2, "", {}, DRCRASH_EINVAL, false, false, false, false},
      {"augmentation eh", 1, "eh", {}, DRCRASH_ENOTSUP, false, false, false, false},
  };
  for (const auto& c : cases) {
    EhFrameBuilder builder;
    // All rows share these five instruction bytes. Finding a length of 5 below therefore also
    // shows that the header was parsed to its exact end, whatever the version and augmentation.
    builder.cie(c.version, c.augmentation, c.data, {0x0c, 0x07, 0x08, 0x90, 0x01});
    const Bytes& bytes = builder.bytes();
    auto mobj = window(bytes);
    const gnu_ehptr_reader<std::uint64_t> reader(kNative);
    drcrash_async_dwarf_cie_info cie;
    ASSERT_EQ((drcrash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &mobj, kNative, &reader, at(bytes))), c.error) << c.name;
    if (c.error != DRCRASH_ESUCCESS) continue;
    EXPECT_EQ(cie.cie_version, c.version) << c.name;
    EXPECT_EQ(cie.code_alignment_factor, 1u);
    EXPECT_EQ(cie.data_alignment_factor, -8);
    EXPECT_EQ(cie.return_address_register, 16u);
    EXPECT_EQ(cie.has_pointer_encoding, c.pointerEncoding) << c.name;
    EXPECT_EQ(cie.has_lsda_encoding, c.lsda) << c.name;
    EXPECT_EQ(cie.has_personality_address, c.personality) << c.name;
    if (c.personality) {
      // The address bytes 00 10 00 00 behind the encoding byte read as 0x1000.
      EXPECT_EQ(cie.personality_address, 0x1000u) << c.name;
    }
    EXPECT_EQ(cie.signal_frame, c.signal) << c.name;
    EXPECT_EQ(cie.initial_instructions_length, 5u) << c.name;
  }
  // A record whose id is not 0 is no CIE here and must be refused even though the rest of it is
  // well formed.
  EhFrameBuilder badId;
  badId.cie(1, "", {}, {}, 7);
  auto mobj = window(badId.bytes());
  const gnu_ehptr_reader<std::uint64_t> reader(kNative);
  drcrash_async_dwarf_cie_info cie;
  EXPECT_EQ((drcrash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &mobj, kNative, &reader, at(badId.bytes()))), DRCRASH_EINVAL);
}

TEST(DwarfFrameInfoTest, FindsTheFdeThatHoldsAnAddressAndStopsAtTheTerminator) {
  EhFrameBuilder builder;
  const std::size_t cie = builder.cie(1, "", {}, {0x0c, 0x07, 0x08});
  const std::size_t first = builder.fde(cie, 0x1000, 0x100, {0x0e, 0x10});
  builder.fde(cie, 0x2000, 0x10, {});
  builder.terminator();
  builder.fde(cie, 0x3000, 0x10, {});
  const Bytes& bytes = builder.bytes();
  auto mobj = window(bytes);
  drcrash_async_dwarf_fde_info fde;
  // Every lookup writes into the same fde, so the checks after a find() describe the latest
  // successful one.
  const auto find = [&](std::uint64_t pc) {
    return drcrash_async_cfi_find_fde<std::uint64_t>(&mobj, kNative, false, at(bytes), pc, &fde);
  };
  ASSERT_EQ(find(0x1050), DRCRASH_ESUCCESS);
  EXPECT_EQ(fde.pc_start, 0x1000u);
  EXPECT_EQ(fde.pc_end, 0x1100u);
  EXPECT_EQ(fde.instructions_length, 2u);
  // Despite its name, cie_offset holds an address; the CIE is the first record, so that is the
  // start of the buffer.
  EXPECT_EQ(fde.cie_offset, at(bytes));
  ASSERT_EQ(find(0x2000), DRCRASH_ESUCCESS);
  EXPECT_EQ(find(0x1100), DRCRASH_ENOTFOUND) << "the range end is exclusive";
  EXPECT_EQ(find(0x3000), DRCRASH_ENOTFOUND) << "behind the terminator";

  // An FDE whose CIE pointer reaches below address zero.
  Bytes broken = bytes;
  // The pointer field occupies bytes 4 to 7 of the record. Setting its top byte turns the distance
  // 20 into 0xff000014, which puts the CIE far in front of the buffer, and the lookup has to
  // report that instead of following it.
  broken[first + 7] = 0xff;  // the top byte of the first FDE's CIE pointer
  auto brokenWindow = window(broken);
  EXPECT_EQ((drcrash_async_cfi_find_fde<std::uint64_t>(&brokenWindow, kNative, false, at(broken), 0x1050, &fde)),
            DRCRASH_EINVAL);
}

using State = dwarf_cfa_state<std::uint64_t, std::int64_t>;

// Runs bare instructions with a CIE that has just the factors and the return column set. The data
// factor of -8 means that an offset operand of 1 stands for CFA - 8. The caller owns the state, so
// several programs can run on it one after another.
drcrash_error_t run(State* state, const Bytes& program) {
  drcrash_async_dwarf_cie_info cie;
  cie.code_alignment_factor = 1;
  cie.data_alignment_factor = -8;
  cie.return_address_register = 16;
  auto mobj = window(program);
  return eval_program<std::uint64_t, std::int64_t>(state, &mobj, false, 0, 0, &cie, nullptr, kNative, at(program), 0,
                                                   program.size());
}

TEST(DwarfCfaProgramTest, RunsProgramsWithinTheirLimits) {
  // Five and six remember-states pin the nesting limit from both sides. The oversized register is
  // 0x10 << 28 = 2^32, the first number that no longer fits in 32 bits.
  const struct {
    const char* name;
    Bytes program;
    drcrash_error_t error;
  } cases[] = {
      {"five remember-states", Bytes(5, 0x0a), DRCRASH_ESUCCESS},
      {"six remember-states", Bytes(6, 0x0a), DRCRASH_ENOMEM},
      {"restore-state at level 0", {0x0b}, DRCRASH_EINVAL},
      {"def_cfa_register without a CFA rule", {0x0d, 0x06}, DRCRASH_EINVAL},
      {"args size is accepted", {0x0c, 0x07, 0x08, 0x2e, 0x10}, DRCRASH_ESUCCESS},
      {"an unknown opcode", {0x2d}, DRCRASH_ENOTSUP},
      {"an operand past the end", {0x0c, 0x07}, DRCRASH_EINVAL},
      {"a register above 32 bits", {0x07, 0x80, 0x80, 0x80, 0x80, 0x10}, DRCRASH_ENOTSUP},
  };
  for (const auto& c : cases) {
    // A fresh state for each row keeps rules and remembered levels from leaking into the next one.
    State state;
    EXPECT_EQ(run(&state, c.program), c.error) << c.name;
  }
  Bytes many;
  // The register numbers all differ, so each instruction needs a rule entry of its own, and they
  // stay below 128, so one byte encodes each. Running out of entries must be an error, not a
  // silently dropped rule.
  for (std::uint32_t reg = 0; reg < 101; ++reg) many.insert(many.end(), {0x05, static_cast<std::uint8_t>(reg), 0x01});
  State full;
  EXPECT_EQ(run(&full, many), DRCRASH_ENOMEM) << "101 registers";
}

TEST(DwarfCfaProgramTest, RememberAndRestoreKeepAndDiscardRules) {
  State state;
  // offset r3 at cfa-8; remember; offset r4; args size; restore.
  ASSERT_EQ(run(&state, {0x0c, 0x07, 0x10, 0x83, 0x01, 0x0a, 0x84, 0x02}), DRCRASH_ESUCCESS);
  drcrash_dwarf_cfa_reg_rule_t rule;
  std::uint64_t value;
  EXPECT_TRUE(state.get_register_rule(3, &rule, &value)) << "set before remember, still in effect";
  EXPECT_TRUE(state.get_register_rule(4, &rule, &value));
  EXPECT_EQ(state.get_cfa_rule().offset, 16u);
  // The level remembered by the first run lives in the state, so a second program can restore it.
  ASSERT_EQ(run(&state, {0x0b}), DRCRASH_ESUCCESS);
  EXPECT_TRUE(state.get_register_rule(3, &rule, &value));
  // The operand 1 times the data factor -8, kept as the unsigned bit pattern.
  EXPECT_EQ(value, static_cast<std::uint64_t>(-8));
  EXPECT_FALSE(state.get_register_rule(4, &rule, &value)) << "discarded with the level";
}

TEST(DwarfCfaProgramTest, AppliesRulesToRecoverTheCallersRegisters) {
  // With rsp at stack[0], the CFA is stack + 16 bytes, which is stack[2]. The return address at
  // CFA - 8 is therefore stack[1] = 0x4242, and rbx is stack[2] = 0x99.
  std::uint64_t stack[4] = {0, 0x4242, 0x99, 0};
  State state;
  // CFA = rsp + 16; return address (column 16) at CFA - 8; rbx (3) at CFA - 0 (stack[2]).
  ASSERT_EQ(run(&state, {0x0c, 0x07, 0x10, 0x90, 0x01, 0x83, 0x00}), DRCRASH_ESUCCESS);
  drcrash_async_dwarf_cie_info cie;
  cie.return_address_register = 16;
  drcrash_async_thread_state current;
  drcrash_async_thread_state_set_reg(&current, DRCRASH_REG_SP, reinterpret_cast<std::uint64_t>(stack));
  drcrash_async_thread_state_set_reg(&current, DRCRASH_REG_IP, 0x1234);
  // The thread state numbers registers differently from DWARF: 3 is rax here but rbx in the CFA
  // program, and rbx is 4 here. apply_state has to translate between the two.
  drcrash_async_thread_state_set_reg(&current, 3, 7);  // rax: volatile, dropped
  drcrash_async_thread_state next;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_EQ((apply_state<std::uint64_t, std::int64_t>(&state, &cie, &current, kNative, &next)), DRCRASH_ESUCCESS);
  EXPECT_EQ(drcrash_async_thread_state_get_reg(&next, DRCRASH_REG_IP), 0x4242u);
  // The caller's stack pointer is the CFA itself and needs no rule of its own.
  EXPECT_EQ(drcrash_async_thread_state_get_reg(&next, DRCRASH_REG_SP), reinterpret_cast<std::uint64_t>(stack) + 16);
  EXPECT_EQ(drcrash_async_thread_state_get_reg(&next, 4), 0x99u) << "rbx from its rule";
  EXPECT_FALSE(drcrash_async_thread_state_has_reg(&next, 3));
}

TEST(DwarfExpressionTest, EvaluatesAndRefusesAsTheTableSays) {
  // The skip loop jumps by -3 from the end of its own three bytes, back to its start, so the
  // evaluator must give up rather than spin. In the taken branch, 1 is pushed and popped as the
  // condition, the offset of 1 passes over the push of 2, and 3 remains as the result.
  const struct {
    const char* name;
    Bytes expression;
    drcrash_error_t error;
    std::uint64_t result;
  } cases[] = {
      {"lit5 lit3 minus", {0x35, 0x33, 0x1c}, DRCRASH_ESUCCESS, 2},
      {"division by zero", {0x35, 0x30, 0x1b}, DRCRASH_EINVAL, 0},
      {"logical shift right", {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x31, 0x25}, DRCRASH_ESUCCESS,
       0x7fffffffffffffffull},
      {"arithmetic shift right", {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x31, 0x26}, DRCRASH_ESUCCESS, ~0ull},
      {"empty stack", {0x96}, DRCRASH_EINVAL, 0},
      {"skip loop", {0x2f, 0xfd, 0xff}, DRCRASH_EINVAL, 0},
      {"bra taken", {0x31, 0x28, 0x01, 0x00, 0x32, 0x33}, DRCRASH_ESUCCESS, 3},
      {"skip out of the expression", {0x2f, 0x10, 0x00}, DRCRASH_EINVAL, 0},
      {"breg7 + 8", {0x77, 0x08}, DRCRASH_ESUCCESS, 0x1008},
      {"breg of an unknown register", {0x70 + 16, 0x00}, DRCRASH_ENOTSUP, 0},
      {"breg of an unset register", {0x70 + 0, 0x00}, DRCRASH_ENOTFOUND, 0},
      {"DW_OP_addr is not supported", {0x03, 0, 0, 0, 0, 0, 0, 0, 0}, DRCRASH_ENOTSUP, 0},
      {"pick past the depth", {0x31, 0x15, 0x01}, DRCRASH_EINVAL, 0},
      {"deref_size 3", {0x31, 0x94, 0x03}, DRCRASH_EINVAL, 0},
      {"comparisons", {0x32, 0x33, 0x2d}, DRCRASH_ESUCCESS, 1},
  };
  drcrash_async_thread_state registers;
  // Only the stack pointer is set. That gives breg7 + 8 = 0x1008, and it separates a known
  // register without a value (ENOTFOUND) from a number that has no register (ENOTSUP).
  drcrash_async_thread_state_set_reg(&registers, DRCRASH_REG_SP, 0x1000);
  for (const auto& c : cases) {
    auto mobj = window(c.expression);
    std::uint64_t result = 0;
    EXPECT_EQ((drcrash_async_dwarf_expression_eval<std::uint64_t, std::int64_t>(&mobj, &registers, kNative, at(c.expression), 0,
                                                                                 c.expression.size(), nullptr, 0, &result)),
              c.error)
        << c.name;
    if (c.error == DRCRASH_ESUCCESS) {
      EXPECT_EQ(result, c.result) << c.name;
    }
  }
}

}  // namespace
}  // namespace crashreporter::drcrash::async
