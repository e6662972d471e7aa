/*
 * Keeps one CFA rule and a set of register rules for each remember/restore level. Entries are
 * array slots linked by index, and a slot is either in the free list or in a bucket chain of one
 * level. Setting, lookup and removal act on the current level; push_state copies that level into
 * free slots, and pop_state gives the top level's slots back, which brings the earlier rules into
 * force unchanged. Where a call returns false, the table is as it was before.
 */
#pragma once
// dwarf_cfa_state: the rule table call-frame instructions build. Fixed
// storage, no heap: 100 register rules shared by 6 levels (remember/restore
// state), looked up through 14 buckets per level. Async-signal-safe.

#include <cstdint>

namespace crashreporter::drcrash::async {

enum drcrash_dwarf_cfa_reg_rule_t : std::uint8_t {
  DRCRASH_DWARF_CFA_REG_RULE_OFFSET = 0,
  DRCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET = 1,
  DRCRASH_DWARF_CFA_REG_RULE_REGISTER = 2,
  DRCRASH_DWARF_CFA_REG_RULE_EXPRESSION = 3,
  DRCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION = 4,
  DRCRASH_DWARF_CFA_REG_RULE_SAME_VALUE = 5,
};

enum class CfaRuleKind : std::uint8_t { Undefined = 0, Expression = 1, RegisterOffset = 2, RegisterSignedOffset = 3 };

// The setters fill this by position, so the order of the fields must match their brace lists.
// `kind` tells which of the others count; the setters zero the rest.
template <typename T, typename ST>
struct dwarf_cfa_rule {
  CfaRuleKind kind = CfaRuleKind::Undefined;
  std::uint32_t reg = 0;
  T offset = 0;                 // RegisterOffset
  ST signed_offset = 0;         // RegisterSignedOffset
  std::uint64_t expression = 0; // Expression: address of the first byte
  std::uint64_t expression_length = 0;
};

template <typename T, typename ST>
class dwarf_cfa_state {
 public:
  static constexpr std::uint8_t kMaxRules = 100;
  static constexpr std::uint8_t kMaxLevels = 6;
  static constexpr std::uint8_t kBuckets = 14;
  // Ends a chain. It must stay outside the slot indices, so kMaxRules cannot grow past 255.
  static constexpr std::uint8_t kEnd = 255;

  dwarf_cfa_state() {
    for (std::uint8_t i = 0; i < kMaxRules; ++i) entries_[i].next = i + 1 < kMaxRules ? i + 1 : kEnd;
    free_ = 0;
    // Slot 0 is a real entry, so zeroed buckets would not read as empty. Only level 0 is set here;
    // push_state prepares the others as it opens them.
    for (auto& bucket : buckets_[0]) bucket = kEnd;
  }

  bool set_register(std::uint32_t reg, drcrash_dwarf_cfa_reg_rule_t rule, T value) {
    // `link` points at the index that leads to the next slot, first the bucket's and then an
    // entry's `next`, so a new slot is hung on the tail with no special case for an empty chain.
    // Registers 2 and 16 share bucket 2 (16 % 14).
    std::uint8_t* link = &buckets_[level_][reg % kBuckets];
    while (*link != kEnd) {
      Entry& e = entries_[*link];
      if (e.reg == reg) {
        e.rule = rule;
        e.value = value;
        return true;
      }
      link = &e.next;
    }
    // Only a new register needs a slot, so changing an existing rule works even when the table is
    // full.
    if (free_ == kEnd) return false;
    const std::uint8_t index = free_;
    free_ = entries_[index].next;
    entries_[index] = Entry{reg, rule, value, kEnd};
    *link = index;
    ++counts_[level_];
    return true;
  }

  bool get_register_rule(std::uint32_t reg, drcrash_dwarf_cfa_reg_rule_t* rule, T* value) const {
    for (std::uint8_t i = buckets_[level_][reg % kBuckets]; i != kEnd; i = entries_[i].next) {
      if (entries_[i].reg == reg) {
        *rule = entries_[i].rule;
        *value = entries_[i].value;
        return true;
      }
    }
    return false;
  }

  void remove_register(std::uint32_t reg) {
    std::uint8_t* link = &buckets_[level_][reg % kBuckets];
    while (*link != kEnd) {
      const std::uint8_t index = *link;
      if (entries_[index].reg == reg) {
        *link = entries_[index].next;
        // The chain has already been joined past this slot; overwriting its `next` earlier would
        // lose the rest of the chain.
        entries_[index].next = free_;
        free_ = index;
        --counts_[level_];
      } else {
        link = &entries_[index].next;
      }
    }
  }

  std::uint8_t get_register_count() const { return counts_[level_]; }

  void set_cfa_register(std::uint32_t reg, T offset) {
    cfa_[level_] = dwarf_cfa_rule<T, ST>{CfaRuleKind::RegisterOffset, reg, offset, 0, 0, 0};
  }
  void set_cfa_register_signed(std::uint32_t reg, ST offset) {
    cfa_[level_] = dwarf_cfa_rule<T, ST>{CfaRuleKind::RegisterSignedOffset, reg, 0, offset, 0, 0};
  }
  void set_cfa_expression(std::uint64_t address, std::uint64_t length) {
    cfa_[level_] = dwarf_cfa_rule<T, ST>{CfaRuleKind::Expression, 0, 0, 0, address, length};
  }
  const dwarf_cfa_rule<T, ST>& get_cfa_rule() const { return cfa_[level_]; }
  dwarf_cfa_rule<T, ST>& cfa_rule() { return cfa_[level_]; }

  bool push_state() {
    if (level_ + 1 >= kMaxLevels) return false;
    // The new level starts as a copy of this one; it must fit in the free entries.
    std::uint8_t available = 0;
    for (std::uint8_t i = free_; i != kEnd; i = entries_[i].next) ++available;
    // With 40 rules, level 0 and one copy take 80 slots; a second push finds 20 free and is
    // refused before anything changes.
    if (available < counts_[level_]) return false;
    const std::uint8_t below = level_;
    ++level_;
    for (auto& bucket : buckets_[level_]) bucket = kEnd;
    counts_[level_] = 0;
    cfa_[level_] = cfa_[below];
    for (std::uint8_t b = 0; b < kBuckets; ++b) {
      for (std::uint8_t i = buckets_[below][b]; i != kEnd; i = entries_[i].next) {
        set_register(entries_[i].reg, entries_[i].rule, entries_[i].value);
      }
    }
    return true;
  }

  bool pop_state() {
    if (level_ == 0) return false;
    for (std::uint8_t b = 0; b < kBuckets; ++b) {
      std::uint8_t i = buckets_[level_][b];
      while (i != kEnd) {
        const std::uint8_t next = entries_[i].next;
        entries_[i].next = free_;
        free_ = i;
        i = next;
      }
    }
    --level_;
    return true;
  }

  // Visits every rule of the current level: visit(reg, rule, value).
  template <typename Visit>
  void for_each_rule(Visit visit) const {
    // The order is by bucket, then by insertion, not by register number: 2, 15 and 1 set in that
    // order are visited as 15, 1, 2.
    for (std::uint8_t b = 0; b < kBuckets; ++b) {
      for (std::uint8_t i = buckets_[level_][b]; i != kEnd; i = entries_[i].next) {
        visit(entries_[i].reg, entries_[i].rule, entries_[i].value);
      }
    }
  }

 private:
  struct Entry {
    std::uint32_t reg = 0;
    drcrash_dwarf_cfa_reg_rule_t rule = DRCRASH_DWARF_CFA_REG_RULE_OFFSET;
    T value = 0;
    std::uint8_t next = kEnd;
  };

  Entry entries_[kMaxRules];
  std::uint8_t buckets_[kMaxLevels][kBuckets] = {};
  std::uint8_t counts_[kMaxLevels] = {};
  dwarf_cfa_rule<T, ST> cfa_[kMaxLevels] = {};
  std::uint8_t level_ = 0;
  std::uint8_t free_ = 0;
};

}  // namespace crashreporter::drcrash::async
