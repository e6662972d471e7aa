// The Shared Schema conversion of DRTLAbstractLog.
#include <cstdio>
#include <cstdlib>

#include "platform/application/Bundle.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// The main bundle's first localization, else "en".
std::string applicationLocale() {
  if (auto bundle = platform::Bundle::main()) {
    const platform::Value value = bundle->objectForInfoDictionaryKey("CFBundleLocalizations");
    if (const platform::Array* localizations = value.array()) {
      // Only the first entry is considered: if it is empty or not a string, the result is "en"
      // even when later entries are usable.
      if (!localizations->empty() && localizations->front().isString() && !localizations->front().string()->empty()) {
        return *localizations->front().string();
      }
    }
  }
  return "en";
}

// Folds an empty string into none, so callers have a single test for "nothing to show".
std::optional<std::string> noneIfMissingOrEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> DRTLAbstractLog::combineOsVersion(const std::optional<std::string>& version,
                                                             const std::optional<std::string>& build) {
  // Version "1.2" with build "34" gives "Version 1.2 (Build 34)"; with an empty build it gives
  // "Version 1.2".
  if (!noneIfMissingOrEmpty(version)) return std::nullopt;
  std::string text = "Version " + *version;
  if (noneIfMissingOrEmpty(build)) text += " (Build " + *build + ")";
  return text;
}

std::optional<std::string> DRTLAbstractLog::combineSDKLibVer(const std::optional<std::string>& name,
                                                             const std::optional<std::string>& version) {
  // Both parts are required, so the result never begins or ends with a dangling "-" from an empty
  // part.
  if (!noneIfMissingOrEmpty(name) || !noneIfMissingOrEmpty(version)) return std::nullopt;
  return *name + "-" + *version;
}

std::string DRTLAbstractLog::convertTimeZoneOffsetToISO8601(std::int64_t minutes) {
  // The sign comes from the minutes, not the hours: -30 is "-00:30".
  char text[32];
  // The absolute value keeps the remainder positive: -330 gives 330 / 60 = 5 and 330 % 60 = 30,
  // hence "-05:30", and 0 gives "+00:00".
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                static_cast<long long>(std::llabs(minutes) / 60), static_cast<long long>(std::llabs(minutes) % 60));
  return text;
}

std::optional<std::vector<std::shared_ptr<DRTLSharedSchemaLog>>> DRTLAbstractLog::toSharedSchemaLogsWithFlags(
    std::int64_t flags) const {
  // Works on a copy taken under the token lock, so a token added meanwhile does not disturb the
  // loop. The set's sorted order is also the order of the resulting logs.
  std::optional<std::set<std::string>> tokens = transmissionTargetTokens();
  std::vector<std::shared_ptr<DRTLSharedSchemaLog>> logs;
  for (const std::string& token : tokens.value_or(std::set<std::string>())) {
    // The conversion is virtual, and an override may return null to produce no log for a token.
    if (auto log = toSharedSchemaLogForTargetToken(token, flags)) logs.push_back(std::move(log));
  }
  if (logs.empty()) return std::nullopt;
  return logs;
}

std::shared_ptr<DRTLSharedSchemaLog> DRTLAbstractLog::toSharedSchemaLogForTargetToken(const std::string& token,
                                                                                      std::int64_t flags) const {
  // Each call builds a new log with its own extension objects, so the logs made for different
  // tokens can be changed independently. The source's sid, distributionGroupId and tag are not
  // carried over here.
  auto log = std::make_shared<DRTLSharedSchemaLog>();
  log->setTransmissionTargetTokens(std::set<std::string>{token});
  log->ver = "3.0";
  log->timestamp = timestamp;
  log->iKey = DRTLUtility::iKeyFromTargetToken(token);
  log->flags = flags;
  log->ext = std::make_shared<DRTLCSExtensions>();
  auto& ext = *log->ext;
  const DRTLDevice empty;
  // With no device, an empty one is read instead, so its fields come out as none and need no null
  // checks below.
  const DRTLDevice& source = device ? *device : empty;

  ext.protocolExt = std::make_shared<DRTLProtocolExtension>();
  ext.protocolExt->devMake = source.oemName;
  ext.protocolExt->devModel = source.model;

  ext.userExt = std::make_shared<DRTLUserExtension>();
  ext.userExt->localId = DRTLUserIdContext::prefixedUserIdFromUserId(userId);
  if (source.locale) {
    std::string locale = *source.locale;
    // Every underscore is replaced, not just the first: "zh_Hans_CN" becomes "zh-Hans-CN".
    for (char& c : locale) c = c == '_' ? '-' : c;
    ext.userExt->locale = locale;
  }

  ext.osExt = std::make_shared<DRTLOSExtension>();
  ext.osExt->name = source.osName;
  ext.osExt->ver = combineOsVersion(source.osVersion, source.osBuild);

  ext.appExt = std::make_shared<DRTLAppExtension>();
  // "com.example.app" becomes "I:com.example.app"; without a namespace the id stays unset instead
  // of being a bare "I:".
  if (source.appNamespace) ext.appExt->appId = "I:" + *source.appNamespace;
  ext.appExt->ver = source.appVersion;
  // This is the application's locale, taken from its bundle, whereas the user extension above
  // carries the device's locale.
  ext.appExt->locale = applicationLocale();

  ext.netExt = std::make_shared<DRTLNetExtension>();
  ext.netExt->provider = source.carrierName;

  ext.sdkExt = std::make_shared<DRTLSDKExtension>();
  ext.sdkExt->libVer = combineSDKLibVer(source.sdkName, source.sdkVersion);

  ext.locExt = std::make_shared<DRTLLocExtension>();
  // An unknown offset leaves tz unset, which keeps it distinct from a real offset of 0, written as
  // "+00:00".
  if (source.timeZoneOffset) ext.locExt->tz = convertTimeZoneOffsetToISO8601(*source.timeZoneOffset);

  // No field is filled in here, but the object exists, so a later step can set its fields without
  // creating it first.
  ext.deviceExt = std::make_shared<DRTLDeviceExtension>();
  return log;
}

}  // namespace telemetry::core
