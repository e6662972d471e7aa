/*
 * Turns a dictionary into a short printable hash by chaining serialisation, encryption, SHA-1 and
 * a byte-to-symbol mapping. Each stage needs the complete output of the one before, and a failure
 * in any of them ends the chain with none.
 */
#include "foundation/digests/MediaIdentityHash.h"

#include "foundation/crypto/AESCrypt.h"
#include "foundation/digests/Digests.h"
#include "platform/Diagnostics.h"
#include "platform/plist/PropertyList.h"

namespace foundation {
namespace {

constexpr const char* kHashFailureMessage = "Error trying to compute a hash string for media item";
constexpr std::size_t kSymbolsPerGroup = 4;
constexpr std::size_t kGroupCount = 5;

std::optional<platform::Data> encryptedPropertyList(const platform::Dictionary& dictionary) {
  platform::Result<std::string> xml = platform::writePropertyList(platform::Value(dictionary));
  if (!xml.ok()) return std::nullopt;
  // An MD5 digest is 16 bytes, exactly the AES-128 key length, so no part of it is cut off.
  std::optional<platform::Data> key = CreateMD5DigestOfString(kIdentityKeyString);
  if (!key) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml->data()), xml->size());
  return aesEncryptData(bytes, *key, AESPadding::OnlyWhenUnaligned);
}

// Remainders 0 to 25 become A to Z and 26 to 35 become 0 to 9: byte 200 leaves 20, giving 'U', and
// byte 250 leaves 34, giving '8'.
char symbolFor(std::uint8_t byte) {
  const int value = byte % 36;
  return value < 26 ? static_cast<char>('A' + value) : static_cast<char>('0' + (value - 26));
}

}  // namespace

std::optional<std::string> cryptedHashStringWithDictionary(const platform::Dictionary& dictionary) {
  std::optional<platform::Data> cipher = encryptedPropertyList(dictionary);
  if (!cipher) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error, kHashFailureMessage);
    return std::nullopt;
  }
  // Empty cipher text still has a SHA-1; only a failing library gives none.
  std::optional<platform::Data> digest = digestOfBytes(DigestAlgorithm::SHA1, *cipher);
  if (!digest) return std::nullopt;

  std::string hash;
  hash.reserve(kIdentityHashLength);
  // Five groups of four use up all 20 SHA-1 bytes; with the four dashes that makes
  // kIdentityHashLength.
  for (std::size_t i = 0; i < kSymbolsPerGroup * kGroupCount; ++i) {
    if (i > 0 && i % kSymbolsPerGroup == 0) hash.push_back('-');
    hash.push_back(symbolFor((*digest)[i]));
  }
  return hash;
}

}  // namespace foundation
