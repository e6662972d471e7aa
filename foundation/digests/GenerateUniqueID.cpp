#include "foundation/digests/GenerateUniqueID.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <span>

#include "foundation/digests/FileItemAttributes.h"
#include "foundation/digests/MediaIdentityHash.h"
#include "platform/plist/Value.h"

namespace foundation {
namespace {

// Each thread draws a block of the kernel's generator at a time (one call
// instead of one per ID) and hands out 16 bytes per ID. The kernel keeps no
// state per thread, where libcrypto's generator keeps one for every thread
// that asks, left behind by the threads still running at exit. A forked
// child drops what it inherited, so parent and child never share an ID.
inline constexpr std::size_t kRandomBlockBytes = 1024;

std::atomic<std::uint64_t> forkGeneration{0};

// Fills `bytes` from the kernel's generator; false when it cannot.
bool fillFromKernel(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

struct RandomBlock {
  std::array<std::uint8_t, kRandomBlockBytes> bytes{};
  std::size_t used = kRandomBlockBytes;
  std::uint64_t generation = 0;
};

void noteFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

std::array<std::uint8_t, 16> randomBytes() {
  static const bool watchingForks = (::pthread_atfork(nullptr, nullptr, noteFork), true);
  (void)watchingForks;
  thread_local RandomBlock block;
  const std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
  std::array<std::uint8_t, 16> bytes{};
  if (block.generation != generation || block.used + bytes.size() > block.bytes.size()) {
    block.used = block.bytes.size();
    block.generation = generation;
    if (fillFromKernel(block.bytes)) block.used = 0;
  }
  if (block.used + bytes.size() <= block.bytes.size()) {
    std::copy_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(block.used), bytes.size(), bytes.begin());
    // Handed out once: no copy stays behind.
    std::fill_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(block.used), bytes.size(), std::uint8_t{0});
    block.used += bytes.size();
    return bytes;
  }
  // The standard library's device stands in if the kernel's generator
  // fails; a unique ID must never fail.
  std::random_device device;
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  return bytes;
}

std::optional<platform::Dictionary> resourceValues(const std::filesystem::path& fileURL) {
  if (fileURL.empty()) return std::nullopt;
  platform::Result<FileItemAttributes> attributes = readFileItemAttributes(fileURL);
  if (!attributes.ok()) return std::nullopt;
  platform::Dictionary values;
  values[kURLNameKey] = platform::Value(attributes->name);
  if (attributes->creationDate) values[kURLCreationDateKey] = platform::Value(*attributes->creationDate);
  if (attributes->modificationDate) {
    values[kURLContentModificationDateKey] = platform::Value(*attributes->modificationDate);
  }
  // The size is a property of regular files only.
  if (attributes->isRegularFile && attributes->size) {
    values[kURLFileSizeKey] = platform::Value(static_cast<std::int64_t>(*attributes->size));
  }
  return values;
}

}  // namespace

std::string GenerateUniqueID::generateUniqueID() {
  std::array<std::uint8_t, 16> bytes = randomBytes();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHexDigits[bytes[i] >> 4]);
    id.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return id;
}

std::optional<std::string> GenerateUniqueID::hashStringForFileAtURL(const std::filesystem::path& fileURL) {
  std::optional<platform::Dictionary> values = resourceValues(fileURL);
  if (!values || values->empty()) return std::nullopt;
  return cryptedHashStringWithDictionary(*values);
}

std::optional<std::string> GenerateUniqueID::hashStringForFileAtURLs(
    const std::vector<std::filesystem::path>& fileURLs) {
  platform::Dictionary byName;
  for (const std::filesystem::path& fileURL : fileURLs) {
    std::optional<platform::Dictionary> values = resourceValues(fileURL);
    if (!values) return std::nullopt;
    if (values->empty()) continue;
    std::string name = (*values)[kURLNameKey].stringOr("");
    byName[std::move(name)] = platform::Value(std::move(*values));
  }
  if (byName.empty()) return std::nullopt;
  return cryptedHashStringWithDictionary(byName);
}

}  // namespace foundation
