// The SQLite files the system keeps between runs, as a damaged disk or another
// program may leave them: the input (after its first byte, which picks the
// store) becomes the clip catalogue's file or the telemetry log store's, which
// is then opened, read and written. A file that is no store of ours, or a
// damaged one, is refused or kept aside and started afresh; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "nodes/catalogue/ClipCatalogueStore.h"
#include "platform/Diagnostics.h"
#include "telemetry/core/Context/DRTLDevice.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace {

namespace fs = std::filesystem;

fs::path& folder() {
  static fs::path* made = new fs::path;
  return *made;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

void catalogue(const std::uint8_t* data, std::size_t size) {
  const fs::path file = folder() / "catalogue.sql";
  writeFile(file, data, size);
  auto store = nodes::ClipCatalogueStore::open(file);
  if (!store.ok()) return;
  nodes::ClipCatalogueStore& opened = **store;
  (void)opened.countClips();
  const auto clips = opened.fetchClips({});
  (void)opened.fetchAttributes(std::nullopt);
  (void)opened.fetchLanguages(std::nullopt);
  if (clips.ok() && !clips->empty()) {
    const std::string id = platform::Value(clips->front())["clipInfoUniqueID"].stringOr("");
    (void)opened.fetchMetadata({id});
  }
  (void)opened.performTransaction([&] {
    if (platform::Status inserted = opened.insertClip({{"clipInfoUniqueID", platform::Value("FUZZ-CLIP")}});
        !inserted) {
      return inserted;
    }
    return opened.setAttributes("FUZZ-CLIP", {{"Clip End Behaviour", platform::Value("Loop")}});
  });
}

void telemetryStore(const std::uint8_t* data, std::size_t size) {
  writeFile(*telemetry::core::DRTLUtility::fullURLForPathComponent(telemetry::core::kDRTLLogsFileName), data, size);
  telemetry::core::DRTLLogDBStorage storage;
  (void)storage.countLogs();
  storage.loadLogsWithGroupId("Analytics", 8, std::nullopt, [](const auto&, const auto&) {});
  auto log = std::make_shared<telemetry::core::DRTLLogWithProperties>();
  log->type = "event";
  log->timestamp = platform::Date(std::chrono::milliseconds(1700000000000));
  log->device = std::make_shared<telemetry::core::DRTLDevice>();
  log->device->sdkName = "diraraded.linux";
  log->device->sdkVersion = "4.0.0";
  log->properties = std::map<std::string, std::string>{{"name", "fuzz"}};
  (void)storage.saveLog(log, "Analytics", 1);
  (void)storage.deleteLogsWithGroupId("Analytics");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setDiagnosticHandler([](platform::DiagnosticLevel, const std::string&) {});
  telemetry::core::DRTLLogger::setCurrentLogLevel(telemetry::core::DRTLLogLevelNone);
  // The stores' folders, this process's own.
  char pattern[] = "/tmp/vz-fuzz-stores-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder() = pattern;
  ::setenv("XDG_DATA_HOME", pattern, 1);
  std::atexit([] {
    std::error_code error;
    fs::remove_all(folder(), error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    catalogue(data + 1, size - 1);
  } else {
    telemetryStore(data + 1, size - 1);
  }
  // Kept-aside copies and journals go with the input.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder(), error)) {
    if (entry.is_regular_file(error)) fs::remove(entry.path(), error);
  }
  const fs::path telemetryFolder = telemetry::core::DRTLUtility::dirAradedDirectoryURL();
  for (const auto& entry : fs::directory_iterator(telemetryFolder, error)) fs::remove(entry.path(), error);
  return 0;
}
