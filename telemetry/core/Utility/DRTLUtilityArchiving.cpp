#include "telemetry/core/Logs/DRTLArchiveClasses.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"

#include "platform/plist/KeyedArchive.h"
#include "platform/plist/PropertyList.h"

namespace telemetry::core {

namespace {

// The archive written with every character XML cannot carry as U+FFFD; false
// when it still cannot be written.
bool writeWithSafeText(const platform::Archivable& object, std::string& bytes) {
  platform::Result<platform::Value> tree = platform::archive(object);
  if (!tree.ok()) return false;
  platform::makePropertyListSafe(*tree);
  platform::Result<std::string> written = platform::writePropertyList(*tree);
  if (!written.ok()) return false;
  bytes = std::move(*written);
  return true;
}

}  // namespace

platform::KeyedArchiveRegistry& DRTLUtility::archiveRegistry() {
  static platform::KeyedArchiveRegistry* registry = [] {
    auto* made = new platform::KeyedArchiveRegistry();  // lives for the process: archives may be read during exit
    registerCoreArchiveClasses(*made);
    return made;
  }();
  return *registry;
}

std::optional<std::string> DRTLUtility::archiveKeyedData(const platform::Archivable* object) {
  std::string bytes;
  if (!archiveKeyedData(object, bytes)) return std::nullopt;
  return bytes;
}

// A log's text may hold characters XML cannot carry (an error text with an
// escape sequence): such a log is kept with each of them as U+FFFD rather
// than lost. The reader takes either form, so older files stay readable.
bool DRTLUtility::archiveKeyedData(const platform::Archivable* object, std::string& bytes) {
  if (!object) return false;
  const platform::Status status = platform::archivedDataInto(*object, bytes);
  if (status.ok()) return true;
  const bool unwritableValue =
      status.error().is(platform::kKeyedArchiveErrorDomain, platform::KeyedArchiveErrorCode::UnsupportedValue);
  if (unwritableValue && writeWithSafeText(*object, bytes)) return true;
  DRTLLogError("Archiving NSData failed with error: " + status.error().describe());
  return false;
}

std::shared_ptr<platform::Archivable> DRTLUtility::unarchiveKeyedData(const std::optional<std::string>& data) {
  if (!data) return nullptr;
  platform::Result<std::shared_ptr<platform::Archivable>> object = platform::unarchive(*data, archiveRegistry());
  if (!object.ok()) {
    DRTLLogError("Unarchiving NSData failed with error: " + object.error().describe());
    return nullptr;
  }
  return std::move(*object);
}

// The table is the registry itself, which locks: an old name is registered as
// a decoder that forwards to the current class's decoder when it runs, so
// other threads may unarchive while names are added.
void DRTLUtility::addMigrationClasses(const std::map<std::string, std::string>& migrationClasses) {
  platform::KeyedArchiveRegistry& registry = archiveRegistry();
  for (const auto& entry : migrationClasses) {
    const std::string& oldName = entry.first;
    const std::string& currentName = entry.second;
    registry.registerClass(
        oldName, [&registry, oldName, currentName](const platform::KeyedArchiveDecoder& decoder)
                     -> platform::Result<std::shared_ptr<platform::Archivable>> {
          platform::KeyedArchiveRegistry::Decoder current = registry.decoderFor(currentName);
          if (!current || currentName == oldName) {
            return decoder.error("$class", "no class reads \"" + oldName + "\"",
                                 platform::KeyedArchiveErrorCode::UnknownClass);
          }
          return current(decoder);
        });
  }
}

}  // namespace telemetry::core
