/*
 * Pairs each ordinary channel unit with a mirror unit, kept in a table by the ordinary unit's
 * group id. When a log has been prepared on an ordinary unit, it goes to the mirror as it is if it
 * is already a Shared Schema log, or converted if it names target tokens, and the filter callback
 * then keeps it out of the ordinary unit. Preparing a Shared Schema log also stamps it from a
 * second table, of epochs and sequence numbers by instrumentation key. Enable, pause and resume
 * events of a unit are passed on to its mirror.
 */
#include "telemetry/core/Channel/DRTLRizErazuzudeChannelDelegate.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Utility/DRTLCSExtensions.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

// The whole name must match: a letter or digit, then 3 to 99 letters, digits, underscores or dots,
// where a dot may not be last or stand before another dot. So "a.bc" passes, while "abc" is too
// short and "ab..c" and "abc." break the dot rule. An ICU error counts as no match.
bool matchesLogNamePattern(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  // Never destroyed: workers reach it during exit.
  static const icu::RegexPattern* const pattern = [] {
    UErrorCode compileStatus = U_ZERO_ERROR;
    UParseError parseError;
    return icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kDRTLLogNamePattern), 0, parseError, compileStatus);
  }();
  // If the pattern did not compile, each name is refused; the static is set once, so compiling is
  // not tried again.
  if (!pattern) return false;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);  // the matcher keeps a reference to it
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  return U_SUCCESS(status) && matcher && matcher->matches(status) && U_SUCCESS(status);
}

}  // namespace

DRTLRizErazuzudeChannelDelegate::DRTLRizErazuzudeChannelDelegate(std::shared_ptr<DRTLHttpClientProtocol> httpClient,
                                                                 std::string installId,
                                                                 const std::optional<std::string>& baseUrl)
    : installId_(std::move(installId)),
      ingestion_(DRTLHttpIngestion::make<DRTLRizErazuzudeIngestion>(
          std::move(httpClient), baseUrl.value_or(kDRTLDefaultRizErazuzudeBaseUrl))) {}

// The mirrors share this one ingestion, so a new URL applies to all groups at once.
void DRTLRizErazuzudeChannelDelegate::setLogUrl(const std::string& logUrl) { ingestion_->setBaseURL(logUrl); }

bool DRTLRizErazuzudeChannelDelegate::isRizErazuzudeGroup(const std::string& groupId) {
  const std::string suffix = kDRTLRizErazuzudeGroupIdSuffix;
  // The size test comes first because a shorter id would make the unsigned subtraction wrap around
  // and compare throw. For "core/one" the comparison starts at 8 - 4 = 4.
  return groupId.size() >= suffix.size() && groupId.compare(groupId.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Shared Schema logs are refused because they need no conversion; other logs qualify only with at
// least one target token.
bool DRTLRizErazuzudeChannelDelegate::shouldSendLogToRizErazuzude(const DRTLAbstractLog& log) {
  if (dynamic_cast<const DRTLSharedSchemaLog*>(&log)) return false;
  const auto tokens = log.transmissionTargetTokens();
  return tokens && !tokens->empty();
}

bool DRTLRizErazuzudeChannelDelegate::validateLog(const DRTLSharedSchemaLog& log) { return validateLogName(log.name); }

bool DRTLRizErazuzudeChannelDelegate::validateLogName(const std::optional<std::string>& name) {
  if (!name || name->empty()) {
    DRTLLogError(std::string("Log validation failed. Name must not be nil or empty."));
    return false;
  }
  if (!matchesLogNamePattern(*name)) {
    DRTLLogError("Log validation failed. Name must match '" + std::string(kDRTLLogNamePattern) + "' but was '" +
                 *name + "'");
    return false;
  }
  return true;
}

// Returns a copy of the pointer, so the caller can use the mirror after the lock is released.
// Mirrors have no entry of their own, so asking with a mirror's group id gives null, as does an
// unknown id.
std::shared_ptr<DRTLChannelUnitProtocol> DRTLRizErazuzudeChannelDelegate::mirrorForGroupId(const std::string& groupId) const {
  std::lock_guard lock(mutex_);
  const auto found = rizErazuzudeChannels_.find(groupId);
  return found == rizErazuzudeChannels_.end() ? nullptr : found->second;
}

// The channel group is not a unit, so it gives null and callers pass nothing on.
std::shared_ptr<DRTLChannelUnitProtocol> DRTLRizErazuzudeChannelDelegate::mirrorOf(DRTLChannelProtocol* channel) const {
  auto* unit = dynamic_cast<DRTLChannelUnitProtocol*>(channel);
  return unit ? mirrorForGroupId(unit->configuration().groupId) : nullptr;
}

void DRTLRizErazuzudeChannelDelegate::channelGroupDidAddChannelUnit(DRTLChannelGroupProtocol* group,
                                                                    const std::shared_ptr<DRTLChannelUnitProtocol>& unit) {
  if (!group || !unit) return;
  const DRTLChannelUnitConfiguration& source = unit->configuration();
  // A mirror is itself a unit of the group. Without this check, being told of "core/one" would
  // lead to "core/one/one" and so on.
  if (isRizErazuzudeGroup(source.groupId)) return;
  // The mirror takes over only the flush interval of its unit; the rest is the default
  // configuration for its own group id.
  auto mirror = group->addChannelUnitWithConfiguration(
      DRTLChannelUnitConfiguration::defaultConfiguration(source.groupId + kDRTLRizErazuzudeGroupIdSuffix,
                                                         source.flushInterval),
      ingestion_);
  std::lock_guard lock(mutex_);
  rizErazuzudeChannels_[source.groupId] = std::move(mirror);
}

// Stamps Shared Schema logs in place and ignores other logs. The extension objects are created
// only where missing, so other values already set in them survive, but epoch, sequence number and
// install id are overwritten.
void DRTLRizErazuzudeChannelDelegate::channelPrepareLog(DRTLChannelProtocol*, const std::shared_ptr<DRTLAbstractLog>& log) {
  auto* shared = dynamic_cast<DRTLSharedSchemaLog*>(log.get());
  if (!shared) return;
  if (!shared->ext) shared->ext = std::make_shared<DRTLCSExtensions>();
  if (!shared->ext->sdkExt) shared->ext->sdkExt = std::make_shared<DRTLSDKExtension>();
  // Under the lock: enqueueing threads must never share a sequence number.
  std::lock_guard lock(mutex_);
  // Logs without an instrumentation key share the entry of the empty key.
  const std::string iKey = shared->iKey.value_or("");
  auto entry = epochsAndSeqsByIKey_.find(iKey);
  if (entry == epochsAndSeqsByIKey_.end()) {
    // Each key gets its own epoch on first use. Two logs for key A and then one for key B are
    // numbered 1, 2 and 1, with different epochs for A and B.
    entry = epochsAndSeqsByIKey_.emplace(iKey, DRTLCSEpochAndSeq(foundation::GenerateUniqueID::generateUniqueID())).first;
  }
  ++entry->second.seq;
  shared->ext->sdkExt->epoch = entry->second.epoch;
  shared->ext->sdkExt->seq = static_cast<std::int64_t>(entry->second.seq);
  shared->ext->sdkExt->installId = installId_;
}

// Decides what the mirror receives, using the unit's group id to find it. It must agree with
// channelUnitShouldFilterLog, which removes the same logs from the ordinary unit; changing one
// test alone would send a log twice or not at all.
void DRTLRizErazuzudeChannelDelegate::channelDidPrepareLog(DRTLChannelProtocol* channel,
                                                           const std::shared_ptr<DRTLAbstractLog>& log,
                                                           const std::string&, std::uint64_t flags) {
  auto* unit = dynamic_cast<DRTLChannelUnitProtocol*>(channel);
  if (!unit || !log) return;
  const std::string& groupId = unit->configuration().groupId;
  if (dynamic_cast<DRTLSharedSchemaLog*>(log.get())) {
    // On a mirror the log has already arrived where it belongs.
    if (isRizErazuzudeGroup(groupId)) return;
    if (auto mirror = mirrorForGroupId(groupId)) mirror->enqueueItem(log, flags);
    return;
  }
  if (!shouldSendLogToRizErazuzude(*log)) return;
  auto mirror = mirrorForGroupId(groupId);
  if (!mirror) return;
  // One log may convert to several, each enqueued on its own with the original flags; no result
  // enqueues nothing.
  if (auto converted = log->toSharedSchemaLogsWithFlags(static_cast<std::int64_t>(flags))) {
    for (const auto& shared : *converted) mirror->enqueueItem(shared, flags);
  }
}

// True keeps the log out of the unit. A Shared Schema log is dropped from an ordinary unit
// whatever its name, and from a mirror only when its name is invalid. Other logs are dropped when
// they have target tokens, and those without tokens stay.
bool DRTLRizErazuzudeChannelDelegate::channelUnitShouldFilterLog(DRTLChannelUnitProtocol* unit,
                                                                 const std::shared_ptr<DRTLAbstractLog>& log) {
  if (!unit || !log) return false;
  if (const auto* shared = dynamic_cast<const DRTLSharedSchemaLog*>(log.get())) {
    return isRizErazuzudeGroup(unit->configuration().groupId) ? !validateLog(*shared) : true;
  }
  const auto tokens = log->transmissionTargetTokens();
  return tokens && !tokens->empty();
}

void DRTLRizErazuzudeChannelDelegate::channelDidSetEnabled(DRTLChannelProtocol* channel, bool enabled, bool deleteData) {
  if (auto* unit = dynamic_cast<DRTLChannelUnitProtocol*>(channel)) {
    // Changes to a mirror go no further; only the ordinary unit drives the pair.
    if (isRizErazuzudeGroup(unit->configuration().groupId)) return;
    if (auto mirror = mirrorOf(channel)) mirror->setEnabled(enabled, deleteData);
  } else if (dynamic_cast<DRTLChannelGroupProtocol*>(channel) && !enabled && deleteData) {
    std::lock_guard lock(mutex_);
    // Disabling the whole group with deletion starts numbering afresh: the next log of a key gets
    // a new epoch and the number 1. Disabling a single unit, or the group without deletion, keeps
    // the counters.
    epochsAndSeqsByIKey_.clear();
  }
}

void DRTLRizErazuzudeChannelDelegate::channelDidPauseWithIdentifyingObject(DRTLChannelProtocol* channel,
                                                                           const std::shared_ptr<void>& object) {
  // The same identifying object is handed on, so that the later resume names the object the mirror
  // was paused with.
  if (auto mirror = mirrorOf(channel)) mirror->pauseWithIdentifyingObject(object);
}

void DRTLRizErazuzudeChannelDelegate::channelDidResumeWithIdentifyingObject(DRTLChannelProtocol* channel,
                                                                            const std::shared_ptr<void>& object) {
  if (auto mirror = mirrorOf(channel)) mirror->resumeWithIdentifyingObject(object);
}

}  // namespace telemetry::core
