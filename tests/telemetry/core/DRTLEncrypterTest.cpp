/*
 * Checks the encrypter's stored format, key rotation and reading of older values, using OpenSSL as
 * an independent second implementation. A current value is base64 over metadata naming the key, a
 * 16-byte vector and the cipher text; an older one is bare cipher text under the main key with a
 * zero vector. The first encryption uses the alternate key, and one made after the key's lifetime
 * uses the main key, so tests that need the main key encrypt, advance the clock and encrypt again.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "ContextFixture.h"
#include "TelemetryTestSupport.h"
#include "platform/plist/Base64.h"
#include "telemetry/core/Utility/DRTLEncrypter.h"
#include "telemetry/core/Utility/DRTLKeychainUtil.h"
#include "tests/common/TemporaryDirectory.h"

namespace telemetry::core {
namespace {

class DRTLEncrypterTest : public testing_support::ContextFixture {};

// The openssl command takes key and vector as hex digits. The high half of each byte comes first,
// so 0xA5 gives "a5".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto byte : bytes) text += {kHex[byte >> 4], kHex[byte & 15]};
  return text;
}

TEST_F(DRTLEncrypterTest, FirstValueUsesTheAlternateKeyAndOpensslDecryptsIt) {
  DRTLEncrypter encrypter;
  auto value = encrypter.encryptString("token-1234/secret");
  ASSERT_TRUE(value.has_value());
  auto bytes = *platform::base64Decode(*value);
  const std::string metadata = "kDREncryptionKeyTagAlternate/AES/CBC/PKCS7/32:";
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + metadata.size()), metadata);
  // Encrypting the same text again must give a different value, since each encryption takes a new
  // vector.
  EXPECT_NE(encrypter.encryptString("token-1234/secret"), value);
  EXPECT_EQ(encrypter.decryptString(*value), "token-1234/secret");
  EXPECT_TRUE(DRTLDirAradedUserDefaults::shared()->objectForKey("EncryptionKeyMetadata").stringOr("")
                  .starts_with("kDREncryptionKeyTagAlternate/"));

  ::testing_support::TemporaryDirectory folder;
  // The cipher text starts 16 bytes after the metadata; the bytes between them are the vector.
  std::vector<std::uint8_t> cipher(bytes.begin() + metadata.size() + 16, bytes.end());
  std::vector<std::uint8_t> vector(bytes.begin() + metadata.size(), bytes.begin() + metadata.size() + 16);
  std::ofstream(folder / "cipher", std::ios::binary).write(reinterpret_cast<const char*>(cipher.data()), cipher.size());
  // The keychain holds the key as base64 text, so it is decoded before being turned into hex.
  auto key = *platform::base64Decode(*DRTLKeychainUtil::stringForKey(kDRTLEncryptionKeyTagAlternate, nullptr));
  EXPECT_EQ(testing_support::runCommand("openssl enc -d -aes-256-cbc -K " + hex(key) + " -iv " + hex(vector) +
                                        " -in " + testing_support::quoted((folder / "cipher").string())),
            "token-1234/secret");
}

TEST_F(DRTLEncrypterTest, ExpiredTagRotatesAndOldValuesStillDecrypt) {
  DRTLEncrypter encrypter;
  auto old = *encrypter.encryptString("first");
  // One second past the lifetime, so the alternate key has expired and the current tag moves to
  // the main key.
  advance(std::chrono::seconds(kDRTLEncryptionKeyLifetimeSeconds + 1));
  EXPECT_EQ(DRTLEncrypter::getCurrentKeyTag(), kDRTLEncryptionKeyTag);
  auto fresh = *encrypter.encryptString("second");
  // The old value names its own key, so it can still be read after the rotation.
  EXPECT_EQ(encrypter.decryptString(old), "first");
  EXPECT_EQ(encrypter.decryptString(fresh), "second");
}

TEST_F(DRTLEncrypterTest, LegacyValueOfTheMainKeyWithAZeroVectorIsRead) {
  DRTLEncrypter encrypter;
  encrypter.encryptString("makes the alternate key");
  advance(std::chrono::seconds(kDRTLEncryptionKeyLifetimeSeconds + 1));
  encrypter.encryptString("makes the main key");
  auto key = *platform::base64Decode(*DRTLKeychainUtil::stringForKey(kDRTLEncryptionKeyTag, nullptr));

  ::testing_support::TemporaryDirectory folder;
  std::ofstream(folder / "plain", std::ios::binary) << "legacy-token";
  // 32 zero digits stand for the 16 zero bytes of the vector.
  testing_support::runCommand("openssl enc -aes-256-cbc -K " + hex(key) + " -iv " + std::string(32, '0') + " -in " +
                              testing_support::quoted((folder / "plain").string()) + " -out " +
                              testing_support::quoted((folder / "cipher").string()));
  std::ifstream input(folder / "cipher", std::ios::binary);
  const std::string cipher((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  // "legacy-token" has 12 bytes, which padding fills up to a single block of 16. An empty or
  // missing output file stops the test here.
  ASSERT_EQ(cipher.size(), 16u);
  EXPECT_EQ(encrypter.decryptString(platform::base64Encode(std::vector<std::uint8_t>(cipher.begin(), cipher.end()))),
            "legacy-token");
}

// An older value in the main slot's key with the all-zero vector.
std::vector<std::uint8_t> legacyCipher(const std::vector<std::uint8_t>& key, const std::string& plain) {
  // Padding adds between 1 and 16 bytes, so 16 spare bytes always suffice. The 8 bytes of
  // "legacy-7" reserve 24 and use 16.
  std::vector<std::uint8_t> cipher(plain.size() + 16);
  const std::uint8_t vector[16] = {};
  int written = 0, last = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), vector);
  EVP_EncryptUpdate(context, cipher.data(), &written, reinterpret_cast<const std::uint8_t*>(plain.data()),
                    static_cast<int>(plain.size()));
  // Writes the padded last block behind what the update produced; the two lengths together give
  // the final size.
  EVP_EncryptFinal_ex(context, cipher.data() + written, &last);
  EVP_CIPHER_CTX_free(context);
  cipher.resize(static_cast<std::size_t>(written + last));
  return cipher;
}

// Bare cipher text may hold a ":" byte; what comes before it is no metadata.
TEST_F(DRTLEncrypterTest, OlderValuesWhoseCipherHoldsAColonAreRead) {
  DRTLEncrypter encrypter;
  encrypter.encryptString("makes the alternate key");
  advance(std::chrono::seconds(kDRTLEncryptionKeyLifetimeSeconds + 1));
  encrypter.encryptString("makes the main key");
  const auto key = *platform::base64Decode(*DRTLKeychainUtil::stringForKey(kDRTLEncryptionKeyTag, nullptr));

  // Each predicate describes cipher text that a plain search for ":" could mistake for metadata,
  // with either nothing or one ASCII byte before the colon.
  const std::vector<std::pair<const char*, std::function<bool(const std::vector<std::uint8_t>&)>>> cases = {
      {"colon first", [](const auto& cipher) { return cipher[0] == ':'; }},
      {"colon after a text byte", [](const auto& cipher) { return cipher[0] < 0x80 && cipher[1] == ':'; }},
  };
  for (const auto& [name, wanted] : cases) {
    SCOPED_TRACE(name);
    std::string plain;
    std::vector<std::uint8_t> cipher;
    // Tries new plain texts until the cipher text has the wanted start. A given first byte turns
    // up about once in 256 tries, so the limit only guards against an endless loop. The empty
    // check keeps the predicate from indexing an empty vector on the first pass.
    for (int i = 0; i < 1'000'000 && (cipher.empty() || !wanted(cipher)); ++i) {
      plain = "legacy-" + std::to_string(i);
      cipher = legacyCipher(key, plain);
    }
    ASSERT_TRUE(wanted(cipher));
    EXPECT_EQ(encrypter.decryptString(platform::base64Encode(cipher)), plain);
  }
}

TEST_F(DRTLEncrypterTest, BadValuesGiveNothingAndNeverMakeAKey) {
  // Removes any main key first, so that the final check shows whether decryption created one.
  DRTLKeychainUtil::deleteStringForKey(kDRTLEncryptionKeyTag);
  testing_support::LogCapture capture;
  DRTLEncrypter encrypter;
  auto good = *platform::base64Decode(*encrypter.encryptString("x"));
  auto encoded = [](const std::string& text) { return platform::base64Encode(std::vector<std::uint8_t>(text.begin(), text.end())); };
  std::vector<std::uint8_t> badPadding = good;
  // Altering a byte in the last cipher block garbles that whole block once decrypted, and its
  // padding with it.
  badPadding.back() ^= 0x5A;
  // In order: text that is not base64, too few bytes for a vector, an unknown key tag, 15 bytes
  // that fill no block, a full block in the older form whose main key does not exist, and damaged
  // padding.
  const std::string cases[] = {
      "not base64 !!",
      encoded("kDREncryptionKeyTagAlternate/AES/CBC/PKCS7/32:short"),
      encoded("unknownTag/AES/CBC/PKCS7/32:0123456789abcdef0123456789abcdef"),
      encoded("0123456789abcde"),
      encoded("0123456789abcdef"),
      platform::base64Encode(badPadding),
  };
  for (const auto& text : cases) EXPECT_EQ(encrypter.decryptString(text), std::nullopt) << text;
  // Only the first case fails at base64 decoding; the other five get past it and fail during
  // decryption, hence the counts 1 and 5.
  EXPECT_EQ(capture.count(DRTLLogLevelWarning, "Conversion of encrypted string to NSData failed."), 1);
  EXPECT_EQ(capture.count(DRTLLogLevelWarning, "Converting decrypted NSData to NSString failed."), 5);
  // A legacy value names the main key, which does not exist yet: none is made.
  EXPECT_EQ(DRTLKeychainUtil::stringForKey(kDRTLEncryptionKeyTag, nullptr), std::nullopt);
}

}  // namespace
}  // namespace telemetry::core
