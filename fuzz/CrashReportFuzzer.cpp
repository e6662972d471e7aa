// Crash report files: the reader must refuse damaged bytes with an error and
// never read past them; what it accepts must format without fault.

#include <cstddef>
#include <cstdint>

#include "crashreporter/Source/report/DCRCrashReport.h"
#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "crashreporter/Source/report/DCRCrashReportTextFormatter.h"
#include "platform/Diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    platform::setDiagnosticHandler([](platform::DiagnosticLevel, const std::string&) {});
    return true;
  }();
  (void)quiet;
  // The first byte chooses: odd gives the rest a valid header, so the message
  // parser sees it; even reads the rest as it is (a whole report, as seeded).
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes;
  if (data[0] & 1) {
    bytes.assign(std::begin(crashreporter::kDrcrashReportHeader), std::end(crashreporter::kDrcrashReportHeader));
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  auto report = crashreporter::DCRCrashReport::initWithData(bytes);
  if (report.ok()) {
    const std::string text = crashreporter::DCRCrashReportTextFormatter::stringValueForCrashReport(**report, 0);
    (void)text;
  }
  return 0;
}
