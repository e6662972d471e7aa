// Feeds arbitrary bytes, as the answers of one address query, to the service
// browser's record reader: each answer is a record type (two bytes), a length
// (one byte) and that many bytes of record data, cut short at the end. Nothing
// may crash; every address read is IPv4 and none is kept twice.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nodes/link/DNSSDServiceBrowser.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  std::vector<nodes::ServiceAddress> addresses;
  while (rest.size() >= 3) {
    const auto recordType = static_cast<std::uint16_t>(rest[0] << 8 | rest[1]);
    const std::size_t length = std::min<std::size_t>(rest[2], rest.size() - 3);
    const std::size_t before = addresses.size();
    const bool added = nodes::DNSSDServiceBrowser::addAddressRecord(addresses, recordType, rest.subspan(3, length));
    check(addresses.size() == before + (added ? 1 : 0));
    rest = rest.subspan(3 + length);
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    check(addresses[i].family == nodes::ServiceAddress::Family::IPv4);
    for (std::size_t j = 0; j < i; ++j) check(addresses[i].bytes != addresses[j].bytes);
  }
  return 0;
}
