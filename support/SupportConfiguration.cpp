/*
 * Fills the two service configurations: addresses and options come from user defaults, secrets
 * from an environment lookup or else the keychain. Both fromSettings functions get all three
 * sources as arguments, and processEnvironment supplies the lookup that reads real variables. No
 * failure is reported here; a value that is not found keeps the struct's default, and isComplete
 * later tells whether enough was found to make requests.
 */
#include "support/SupportConfiguration.h"

#include <cstdlib>

#include "platform/application/Keychain.h"
#include "platform/application/UserDefaults.h"

namespace support {

namespace {
constexpr const char* kDeskKeychainService = "Corvane Support Desk";
constexpr const char* kStorageKeychainService = "Corvane Support Storage";

std::string stringSetting(const platform::UserDefaults& defaults, const char* key) {
  return defaults.stringForKey(key).value_or("");
}

std::optional<std::filesystem::path> pathSetting(const platform::UserDefaults& defaults, const char* key) {
  std::string path = stringSetting(defaults, key);
  // An empty setting counts as unset, so the result is none and not an empty path.
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}
}  // namespace

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A variable set to the empty string counts as unset, so an empty SUPPORT_DESK_TOKEN still
    // leads to the keychain.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

ZendeskConfiguration ZendeskConfiguration::fromSettings(const platform::UserDefaults& defaults,
                                                        const platform::Keychain& keychain,
                                                        const EnvironmentLookup& environment) {
  ZendeskConfiguration configuration;
  configuration.baseAddress = stringSetting(defaults, "supportDeskAPIAddress");
  configuration.agentAddress = stringSetting(defaults, "supportDeskAgentAddress");
  configuration.supportWebAddress = stringSetting(defaults, "supportDeskWebAddress");
  configuration.certificateAuthorities = pathSetting(defaults, "supportDeskCertificateAuthorities");
  // The keychain is asked only when the environment has no token. Its account name is the agent
  // address, so agentAddress must be filled in before this step.
  if (auto token = environment("SUPPORT_DESK_TOKEN")) {
    configuration.token = *token;
  } else if (auto stored = keychain.password(kDeskKeychainService, configuration.agentAddress); stored && stored.value()) {
    configuration.token = *stored.value();
  }
  return configuration;
}

CloudStorageConfiguration CloudStorageConfiguration::fromSettings(const platform::UserDefaults& defaults,
                                                                  const platform::Keychain& keychain,
                                                                  const EnvironmentLookup& environment) {
  CloudStorageConfiguration configuration;
  configuration.endpoint = stringSetting(defaults, "supportStorageEndpoint");
  configuration.bucketName = stringSetting(defaults, "supportStorageBucket");
  // Assigned only when non-empty, so that the struct's default region survives a missing setting.
  if (std::string region = stringSetting(defaults, "supportStorageRegion"); !region.empty()) {
    configuration.region = region;
  }
  // Only exactly 2 selects the older signature; a missing setting, 0 or 3 leaves the default of 4.
  if (defaults.integerForKey("supportStorageSignatureVersion") == 2) configuration.signatureVersion = 2;
  configuration.certificateAuthorities = pathSetting(defaults, "supportStorageCertificateAuthorities");
  auto accessKey = environment("SUPPORT_STORAGE_ACCESS_KEY");
  auto secretKey = environment("SUPPORT_STORAGE_SECRET_KEY");
  // The two keys are taken as a pair from one source. With only the access key in the environment,
  // both come from the keychain, so halves of different credentials are not mixed.
  if (accessKey && secretKey) {
    configuration.accessKey = *accessKey;
    configuration.secretKey = *secretKey;
  } else if (auto stored = keychain.itemForService(kStorageKeychainService); stored && stored.value()) {
    configuration.accessKey = stored.value()->account;
    configuration.secretKey = stored.value()->password;
  }
  return configuration;
}

}  // namespace support
