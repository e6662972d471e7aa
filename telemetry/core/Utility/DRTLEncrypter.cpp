/*
 * Encrypts and decrypts short values with keys that live in the keychain, and decides which of two
 * key tags new values use. Encryption asks for the current tag, fetches or makes its key, and
 * writes the tag in front of the vector and cipher text. Decryption takes the tag from the value
 * itself, so it does not depend on which tag is current. The tag and its expiry are kept in the
 * user defaults, apart from the keys, and one mutex covers both the tag decision and the key
 * lookup.
 */
#include "telemetry/core/Utility/DRTLEncrypter.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <mutex>

#include "platform/plist/Base64.h"
#include "platform/text/Utf8.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/Utility/DRTLKeychainUtil.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kVectorLength = 16;
constexpr std::size_t kBlockLength = 16;
constexpr const char* kMetadataKey = "EncryptionKeyMetadata";

// Not recursive: a method that holds it must not call getCurrentKeyTag or keyWithTag.
std::mutex& keyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<DRTLEncrypter::Bytes> randomBytes(std::size_t count, const char* what) {
  DRTLEncrypter::Bytes bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    DRTLLogError(std::string("Error generating ") + what + ". Error code: -1");
    return std::nullopt;
  }
  return bytes;
}

std::optional<DRTLEncrypter::Bytes> crypt(bool encrypt, const DRTLEncrypter::Bytes& input,
                                          const DRTLEncrypter::Bytes& vector, const DRTLEncrypter::Bytes& key) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // PKCS7 adds 1 to 16 bytes when encrypting, so a block more than the input is enough: 20 bytes
  // become 32, and 16 also become 32.
  DRTLEncrypter::Bytes output(input.size() + kBlockLength + 1);
  int written = 0, last = 0;
  // The chain stops at the first failing step, a null context included; the context is then freed
  // on success and failure alike.
  const bool ok = context &&
                  EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), vector.data(), encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(context, output.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(context, output.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) {
    DRTLLogError(std::string("Error performing encryption or decryption."));
    return std::nullopt;
  }
  // The final step writes the last block after the bytes of the update, so the real length is the
  // sum of both counts.
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

}  // namespace

// Takes no lock, because getCurrentKeyTag calls it with keyMutex held. Only the tag and expiry
// change; the stored keys stay, so values written under the other tag can still be read.
void DRTLEncrypter::rotateToNewKeyTag(const std::string& tag) {
  const platform::Date expiry = DRTLUtility::now() + std::chrono::seconds(kDRTLEncryptionKeyLifetimeSeconds);
  DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(tag + "/" + DRTLUtility::dateToISO8601(expiry)),
                                                 kMetadataKey);
}

std::string DRTLEncrypter::getCurrentKeyTag() {
  std::lock_guard lock(keyMutex());
  const platform::Value metadata = DRTLDirAradedUserDefaults::shared()->objectForKey(kMetadataKey);
  if (!metadata.isString()) {
    rotateToNewKeyTag(kDRTLEncryptionKeyTagAlternate);
    return kDRTLEncryptionKeyTagAlternate;
  }
  const std::string& text = *metadata.string();
  // Neither a tag nor an ISO 8601 date contains "/", so the first one separates them.
  const std::size_t slash = text.find('/');
  const std::string tag = text.substr(0, slash);
  std::optional<platform::Date> expiry =
      slash == std::string::npos ? std::nullopt : DRTLUtility::dateFromISO8601(text.substr(slash + 1));
  // Metadata without a readable expiry counts as expired, so a damaged entry is replaced here
  // rather than kept for good.
  if (!expiry || *expiry < DRTLUtility::now()) {
    // The two tags take turns; a tag that is neither of them leads to the alternate one.
    const std::string next = tag == kDRTLEncryptionKeyTagAlternate ? kDRTLEncryptionKeyTag : kDRTLEncryptionKeyTagAlternate;
    rotateToNewKeyTag(next);
    return next;
  }
  return tag;
}

std::optional<DRTLEncrypter::Bytes> DRTLEncrypter::keyWithTag(const std::string& tag, bool create) {
  std::lock_guard lock(keyMutex());
  if (std::optional<std::string> stored = DRTLKeychainUtil::stringForKey(tag, nullptr)) {
    std::optional<Bytes> key = platform::base64Decode(*stored);
    // A stored text that does not decode to exactly 32 bytes counts as no key, since AES-256 needs
    // that length.
    if (key && key->size() == kKeyLength) return key;
  }
  if (!create) return std::nullopt;
  std::optional<Bytes> key = randomBytes(kKeyLength, "encryption key");
  // The new key is handed out only once it is stored; a value encrypted with an unsaved key could
  // never be decrypted.
  if (!key || !DRTLKeychainUtil::storeString(platform::base64Encode(*key), tag)) return std::nullopt;
  return key;
}

std::optional<DRTLEncrypter::Bytes> DRTLEncrypter::encryptData(const Bytes& data) {
  const std::string tag = getCurrentKeyTag();
  // The lock is released between choosing the tag and fetching the key. A rotation in between does
  // no harm, because the value records the tag that its key belongs to.
  std::optional<Bytes> key = keyWithTag(tag, true);
  std::optional<Bytes> vector = randomBytes(kVectorLength, "initialization vector");
  if (!key || !vector) return std::nullopt;
  std::optional<Bytes> cipher = crypt(true, data, *vector, *key);
  if (!cipher) return std::nullopt;
  // decryptData splits at the first ":" and the first "/", so a tag may contain neither. With the
  // main tag this text is 37 bytes, and a 5-byte input gives 37 + 16 (vector) + 16 (one padded
  // block) = 69 bytes.
  const std::string metadata = tag + "/AES/CBC/PKCS7/32:";
  Bytes value(metadata.begin(), metadata.end());
  value.insert(value.end(), vector->begin(), vector->end());
  value.insert(value.end(), cipher->begin(), cipher->end());
  return value;
}

std::optional<std::string> DRTLEncrypter::encryptString(const std::string& text) {
  std::optional<Bytes> value = encryptData(Bytes(text.begin(), text.end()));
  if (!value) return std::nullopt;
  return platform::base64Encode(*value);
}

// A value carries metadata only when the text before its first ":" names one
// of the two slots; an older value is bare cipher text, which may hold a ":"
// byte of its own. Lengths are checked, and a missing key is never made here,
// since it could not decrypt anything.
std::optional<DRTLEncrypter::Bytes> DRTLEncrypter::decryptData(const Bytes& value) {
  // These starting values serve a value without metadata: the main tag, and the whole input as
  // cipher text.
  std::string tag = kDRTLEncryptionKeyTag;
  Bytes vector(kVectorLength, 0), cipher = value;
  const auto colon = std::find(value.begin(), value.end(), static_cast<std::uint8_t>(':'));
  const std::string head(value.begin(), colon);
  const std::size_t slash = head.find('/');
  const std::string headTag = head.substr(0, slash);
  // Only the tag is compared; the algorithm names after it are not read, and crypt uses the same
  // cipher for both forms.
  const bool hasMetadata = colon != value.end() && slash != std::string::npos &&
                           (headTag == kDRTLEncryptionKeyTag || headTag == kDRTLEncryptionKeyTagAlternate);
  if (hasMetadata) {
    tag = headTag;
    const std::size_t rest = static_cast<std::size_t>(value.end() - colon) - 1;
    // At least 32 bytes must follow the ":", the vector and one block, because even empty text
    // encrypts to a full block of padding.
    if (rest < kVectorLength + kBlockLength) return std::nullopt;
    vector.assign(colon + 1, colon + 1 + kVectorLength);
    cipher.assign(colon + 1 + kVectorLength, value.end());
  }
  // CBC cipher text comes in whole blocks: 48 bytes pass, 50 are refused before the keychain is
  // asked.
  if (cipher.empty() || cipher.size() % kBlockLength != 0) return std::nullopt;
  std::optional<Bytes> key = keyWithTag(tag, false);
  if (!key) return std::nullopt;
  return crypt(false, cipher, vector, *key);
}

std::optional<std::string> DRTLEncrypter::decryptString(const std::string& base64) {
  std::optional<Bytes> value = platform::base64Decode(base64);
  if (!value) {
    DRTLLogWarning(std::string("Conversion of encrypted string to NSData failed."));
    return std::nullopt;
  }
  std::optional<Bytes> plain = decryptData(*value);
  std::string text = plain ? std::string(plain->begin(), plain->end()) : std::string();
  // Testing plain as well as the text keeps a failed decryption apart from a value that decrypts
  // to an empty string, which is returned as such.
  if (!plain || !platform::isValidUtf8(text)) {
    DRTLLogWarning(std::string("Converting decrypted NSData to NSString failed."));
    return std::nullopt;
  }
  return text;
}

}  // namespace telemetry::core
