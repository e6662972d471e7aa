// What an ATEM driver answers when the controller reads the switcher's inputs
// into its model. Each input takes from the bytes: a status byte (bit 0: the
// identifier reads, bit 1: the name reads, bit 2: the port type reads), an
// identifier byte, a four-byte port type, and a two-byte length (low byte
// first) with that many name bytes the driver writes into the caller's buffer
// as they are, cut at its capacity. The iterator ends when the bytes do. Nothing may crash, and
// every input kept read all three.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "control/switchers/ATEMDeviceController.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

class Replies {
 public:
  explicit Replies(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  bool empty() const { return rest_.empty(); }
  std::uint8_t byte() {
    const auto one = take(1);
    return one.empty() ? 0 : one[0];
  }
  std::span<const std::uint8_t> take(std::size_t count) {
    const auto taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

// Counts its own references, as a driver object does.
template <typename Interface>
class Counted : public Interface {
 public:
  atem::HRESULT QueryInterface(const atem::InterfaceID&, void** object) override {
    *object = nullptr;
    return atem::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> references_{1};
};

class FakeInput final : public Counted<atem::IBMDSwitcherInput> {
 public:
  explicit FakeInput(Replies& replies)
      : status_(replies.byte()), identifier_(static_cast<std::int8_t>(replies.byte())) {
    for (std::uint8_t byte : replies.take(4)) portType_ = portType_ << 8 | byte;
    const std::size_t low = replies.byte();
    const std::size_t length = low | std::size_t{replies.byte()} << 8;
    name_ = replies.take(length);
  }
  atem::HRESULT GetInputId(atem::BMDSwitcherInputId* identifier) override {
    *identifier = identifier_;
    return answer(0);
  }
  atem::HRESULT GetLongName(char* buffer, std::size_t capacity) override {
    std::memcpy(buffer, name_.data(), std::min(capacity, name_.size()));
    return answer(1);
  }
  atem::HRESULT GetPortType(atem::FourCharCode* portType) override {
    *portType = portType_;
    return answer(2);
  }
  atem::HRESULT IsProgramTallied(bool*) override { return atem::E_FAIL; }
  atem::HRESULT AddCallback(atem::IBMDSwitcherInputCallback*) override { return atem::E_FAIL; }
  atem::HRESULT RemoveCallback(atem::IBMDSwitcherInputCallback*) override { return atem::E_FAIL; }

  bool readsWhole() const { return (status_ & 7) == 7; }

 private:
  atem::HRESULT answer(int bit) const { return (status_ >> bit & 1) ? atem::S_OK : atem::E_FAIL; }

  std::uint8_t status_;
  std::int64_t identifier_;
  atem::FourCharCode portType_ = 0;
  std::span<const std::uint8_t> name_;
};

class FakeIterator final : public Counted<atem::IBMDSwitcherInputIterator> {
 public:
  explicit FakeIterator(Replies& replies) : replies_(replies) {}
  atem::HRESULT Next(atem::IBMDSwitcherInput** input) override {
    if (replies_.empty()) {
      *input = nullptr;
      return atem::S_FALSE;
    }
    auto* fake = new FakeInput(replies_);
    wholeInputs += fake->readsWhole() ? 1 : 0;
    *input = fake;
    return atem::S_OK;
  }

  std::size_t wholeInputs = 0;

 private:
  Replies& replies_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Replies replies({data, size});
  auto iterator = control::ComPtr<FakeIterator>::adopt(new FakeIterator(replies));
  const std::vector<control::ATEMInput> inputs = control::ATEMDeviceController::inputsFromIterator(*iterator);
  check(inputs.size() == iterator->wholeInputs);
  return 0;
}
