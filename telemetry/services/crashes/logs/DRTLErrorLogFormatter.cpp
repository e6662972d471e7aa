/*
 * Converts a parsed crash report into a DRTLAppleErrorLog, and such a log into the DRTLErrorReport
 * given to the host. errorLogFromCrashReport drives the work: it finds the crashed thread and the
 * processor type first, because the thread, register and selector steps depend on them. The error
 * id also selects the stored wrapper exception, and the timestamp selects the device. The methods
 * keep no state between calls; missing report parts become placeholders, zeros or unset fields
 * instead of errors.
 */
#include "telemetry/services/crashes/logs/DRTLErrorLogFormatter.h"
#include "telemetry/services/crashes/logs/DRTLImageSymbolTable.h"
#include "telemetry/services/crashes/exceptions/DRTLWrapperExceptionManager.h"

#include <chrono>
#include <cstdio>

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Services/DRTLDirAraded.h"

namespace telemetry::crashes {
namespace {

using crashreporter::DCRCrashReportProcessorInfo;
using crashreporter::DCRCrashReportSystemInfo;
using crashreporter::ReportDate;

// Mach processor types: the 64-bit ones are the 32-bit ones plus 0x01000000, so 7 becomes
// 0x01000007 and 12, which is 0xC, becomes 0x0100000C.
constexpr std::uint64_t kCodeTypeX86 = 7;
constexpr std::uint64_t kCodeTypeArm = 12;
constexpr std::uint64_t kCodeTypeX86_64 = 0x01000007;
constexpr std::uint64_t kCodeTypeArm64 = 0x0100000C;

#define DRTL_CRASHES_LOG(level, expression) DRTL_LOG((level), kDRTLCrashesLogTag, expression)

// Anything finer than a microsecond is cut off, not rounded.
platform::Date toDate(ReportDate time) { return std::chrono::time_point_cast<std::chrono::microseconds>(time); }

// The format may use one or both values; printf ignores surplus arguments, so callers with one
// value pass 0 as the second. Text beyond 63 characters would be cut.
std::string hexText(const char* format, unsigned long long a, long long b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The selector registers by code type, tried in order.
std::vector<const char*> selectorRegisters(std::uint64_t codeType) {
  switch (codeType) {
    case kCodeTypeX86: return {"ecx"};
    case kCodeTypeArm: return {"r1", "r2"};
    case kCodeTypeX86_64: return {"rsi", "rdx"};
    case kCodeTypeArm64: return {"x1"};
    // An unknown type yields an empty list, so no register is tried and the log gets no selector
    // value.
    default: return {};
  }
}

}  // namespace

std::shared_ptr<DRTLAppleErrorLog> DRTLErrorLogFormatter::errorLogFromCrashReport(const Report& report) {
  auto log = std::make_shared<DRTLAppleErrorLog>();
  log->errorId = errorIdForCrashReport(report);
  addProcessInfoAndApplicationPathTo(*log, report);

  const auto crashedThread = findCrashedThreadInReport(report);
  // With no thread marked as crashed the id is 0, not unset.
  log->errorThreadId = crashedThread ? crashedThread->threadNumber() : 0;
  log->fatal = true;
  log->appLaunchTimestamp = getAppLaunchTimeFromReport(report);

  // A whole-second crash time gets 0.999 s, so it never sorts before logs of
  // the same second; no time at all counts as 0 s.
  const std::optional<platform::Date> crashTime = getCrashTimeFromReport(report);
  platform::Date timestamp = crashTime.value_or(platform::Date{});
  // A crash at 12:00:05.000 is stored as 12:00:05.999, while 12:00:05.250 stays as it is. A
  // missing time is also a whole second and becomes 0.999 s.
  if (timestamp.time_since_epoch() % std::chrono::seconds(1) == std::chrono::microseconds(0)) {
    timestamp += std::chrono::milliseconds(999);
  }
  log->timestamp = timestamp;

  // The machine info is the fallback. The first image with a Mach type encoding replaces both
  // values, and if neither source exists they stay 0, which counts as 32-bit.
  std::uint64_t codeType = 0, codeSubtype = 0;
  if (report.hasMachineInfo() && report.machineInfo()->processorInfo()) {
    codeType = report.machineInfo()->processorInfo()->type();
    codeSubtype = report.machineInfo()->processorInfo()->subtype();
  }
  for (const auto& image : report.images()) {
    const auto& imageCodeType = image->codeType();
    // Other encodings number processors differently, so their values could not be compared with
    // the Mach constants above.
    if (imageCodeType && imageCodeType->typeEncoding() == DCRCrashReportProcessorInfo::TypeEncodingMach) {
      codeType = imageCodeType->type();
      codeSubtype = imageCodeType->subtype();
      break;
    }
  }
  const bool is64bit = isCodeType64bit(codeType);
  log->primaryArchitectureId = codeType;
  log->architectureVariantId = codeSubtype;

  if (const auto& signal = report.signalInfo()) {
    log->osExceptionType = signal->name();
    log->osExceptionCode = signal->code();
    // This address is not padded, unlike those from formatAddress: 16 is written as 0x10.
    log->osExceptionAddress = hexText("0x%llx", signal->address(), 0);
  }
  log->exceptionReason = extractExceptionReasonFromReport(report);
  if (report.hasExceptionInfo()) log->exceptionType = report.exceptionInfo()->exceptionName();
  log->selectorRegisterValue = selectorRegisterValueFromReport(report, crashedThread, codeType);
  log->threads = extractThreadsFromReport(report, crashedThread, is64bit);
  log->registers = extractRegistersFromCrashedThread(crashedThread, is64bit);
  log->binaries = extractBinaryImagesFromReport(report, is64bit);
  // Must come after the timestamp is final. errorReportFromLog looks up the device with the same
  // adjusted time.
  log->device = core::DRTLDeviceTracker::sharedInstance()->deviceForTimestamp(log->timestamp);
  // The wrapper exception is found by the log's own error id. If none is stored, the log's
  // exception stays null; the one built from the report is attached to the crashed thread instead.
  if (const auto wrapper = DRTLWrapperExceptionManager::loadWrapperExceptionWithUUIDString(log->errorId.value_or(""))) {
    log->exception = wrapper->modelException;
  }
  return log;
}

std::shared_ptr<DRTLErrorReport> DRTLErrorLogFormatter::errorReportFromCrashReport(const Report* report) {
  if (report == nullptr) return nullptr;
  return errorReportFromLog(*errorLogFromCrashReport(*report));
}

std::shared_ptr<DRTLErrorReport> DRTLErrorLogFormatter::errorReportFromLog(const DRTLAppleErrorLog& log) {
  // The install id is read when the report is made, not taken from the log. A missing process id
  // becomes 0.
  return std::make_shared<DRTLErrorReport>(
      log.errorId, core::DRTLDirAraded::installId(), log.osExceptionType, log.exceptionType, log.exceptionReason,
      log.appLaunchTimestamp, log.timestamp, core::DRTLDeviceTracker::sharedInstance()->deviceForTimestamp(log.timestamp),
      static_cast<std::uint64_t>(log.processId.value_or(0)));
}

// A report with a UUID gives the same id on each call. Without one a new id is generated each
// time, so callers should keep the log's errorId rather than ask again.
std::string DRTLErrorLogFormatter::errorIdForCrashReport(const Report& report) {
  if (auto text = uuidRefToString(report.uuidRef())) return *text;
  return foundation::GenerateUniqueID::generateUniqueID();
}

DRTLAppleErrorLog& DRTLErrorLogFormatter::addProcessInfoAndApplicationPathTo(DRTLAppleErrorLog& log,
                                                                             const Report& report) {
  // Placeholders go in first, so the early return still leaves the process id, process name and
  // path that isValid requires. The parent process id stays unset in that case.
  log.processId = 0;
  log.processName = "???";
  log.parentProcessName = "???";
  log.parentProcessId.reset();
  log.applicationPath = "???";
  if (!report.hasProcessInfo()) return log;
  const auto& process = *report.processInfo();
  log.processId = process.processID();
  if (process.processName()) log.processName = *process.processName();
  // The log gets the anonymized path, while formatStackFrame compares images against the original
  // path from the report.
  if (process.processPath()) log.applicationPath = anonymizedPathFromPath(*process.processPath());
  if (process.parentProcessName()) log.parentProcessName = *process.parentProcessName();
  log.parentProcessId = process.parentProcessID();
  return log;
}

std::optional<platform::Date> DRTLErrorLogFormatter::getAppLaunchTimeFromReport(const Report& report) {
  if (report.hasProcessInfo()) {
    const auto& start = report.processInfo()->processStartTime();
    // Process info without a start time gives no launch time. The crash time stands in just for
    // reports that have no process info.
    return start ? std::optional(toDate(*start)) : std::nullopt;
  }
  return getCrashTimeFromReport(report);
}

std::optional<platform::Date> DRTLErrorLogFormatter::getCrashTimeFromReport(const Report& report) {
  if (!report.systemInfo() || !report.systemInfo()->timestamp()) return std::nullopt;
  return toDate(*report.systemInfo()->timestamp());
}

std::shared_ptr<const DRTLErrorLogFormatter::ThreadInfo> DRTLErrorLogFormatter::findCrashedThreadInReport(
    const Report& report) {
  // If several threads are marked as crashed, the first in report order is used.
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) return thread;
  }
  return nullptr;
}

bool DRTLErrorLogFormatter::isCodeType64bit(std::uint64_t codeType) {
  return codeType == kCodeTypeX86_64 || codeType == kCodeTypeArm64;
}

std::string DRTLErrorLogFormatter::formatAddress(std::uint64_t address, bool is64bit) {
  char text[32];
  // The width is a minimum: 0x1f becomes 0x0000001f in 32-bit form and 0x000000000000001f in
  // 64-bit form, and a value too wide for 8 digits is not cut.
  std::snprintf(text, sizeof text, "0x%0*llx", is64bit ? 16 : 8, static_cast<unsigned long long>(address));
  return text;
}

std::optional<std::string> DRTLErrorLogFormatter::uuidRefToString(const std::optional<Report::UUID>& uuid) {
  if (!uuid) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < uuid->size(); ++i) {
    // For 16 bytes this gives groups of 8, 4, 4, 4 and 12 uppercase hex digits. The text serves as
    // the error id and as the key for the wrapper exception, so a change of case or layout would
    // change both.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", (*uuid)[i]);
    text += pair;
  }
  return text;
}

std::vector<std::shared_ptr<DRTLThread>> DRTLErrorLogFormatter::extractThreadsFromReport(
    const Report& report, const std::shared_ptr<const ThreadInfo>& crashedThread, bool is64bit) {
  std::shared_ptr<DRTLException> exception;
  // An exception is built just when it has frames, as DRTLException::isValid demands at least one.
  if (report.hasExceptionInfo() && report.exceptionInfo()->stackFrames() &&
      !report.exceptionInfo()->stackFrames()->empty()) {
    const auto& info = *report.exceptionInfo();
    exception = std::make_shared<DRTLException>();
    exception->message = info.exceptionReason();
    exception->type = info.exceptionName();
    // An exception without a name takes the signal's name, for example SIGABRT, so that its type
    // is not empty.
    if (info.exceptionName().empty() && report.signalInfo()) exception->type = report.signalInfo()->name();
    // A new DRTLException has unset frames, so the list must be created before anything is pushed.
    // DRTLThread starts with an empty list and needs no such step.
    exception->frames.emplace();
    for (const auto& frame : *info.stackFrames()) {
      auto model = std::make_shared<DRTLStackFrame>();
      model->address = formatAddress(frame.instructionPointer(), is64bit);
      exception->frames->push_back(std::move(model));
    }
  }

  std::vector<std::shared_ptr<DRTLThread>> threads;
  threads.reserve(report.threads().size());
  for (const auto& info : report.threads()) {
    auto thread = std::make_shared<DRTLThread>();
    thread->threadId = info->threadNumber();
    // The crashed thread is recognized by number, and it alone receives the exception.
    if (crashedThread && exception && info->threadNumber() == crashedThread->threadNumber()) {
      thread->exception = exception;
    }
    thread->frames->reserve(info->stackFrames().size());
    for (const auto& frame : info->stackFrames()) {
      auto model = std::make_shared<DRTLStackFrame>();
      model->address = formatAddress(frame.instructionPointer(), is64bit);
      model->code = formatStackFrame(frame, report);
      thread->frames->push_back(std::move(model));
    }
    threads.push_back(std::move(thread));
  }
  return threads;
}

std::string DRTLErrorLogFormatter::formatStackFrame(const FrameInfo& frame, const Report& report) {
  const std::uint64_t pc = frame.instructionPointer();
  const auto image = report.imageForAddress(pc);
  // With no image both stay 0, so a frame that also lacks a symbol reads "0x0 + 0".
  std::uint64_t base = 0, offset = 0;
  if (image) {
    base = image->imageBaseAddress();
    offset = pc - base;
  } else if (pc != 0) {
    DRTL_CRASHES_LOG(core::DRTLLogLevelWarning, hexText("Cannot find image for 0x%llx", pc, 0));
  }
  // Frames of the application and its own libraries stay image base and
  // offset even with a symbol.
  const auto& symbol = frame.symbolInfo();
  const std::optional<std::string> processPath =
      report.hasProcessInfo() ? report.processInfo()->processPath() : std::nullopt;
  const ImageKind kind =
      imageTypeForImagePath(image ? std::optional(image->imageName()) : std::nullopt, processPath);
  // The base is hexadecimal and the offset decimal: a pc of 0x100004a10 in an image at 0x100000000
  // gives "0x100000000 + 18960".
  if (kind != kOtherImage) return hexText("0x%llx + %lld", base, static_cast<long long>(offset));
  if (!symbol) {
    // Functions the image does not export were left unnamed at crash time;
    // the image's full symbol table on disk may name them now.
    if (image && image->hasImageUUID()) {
      if (auto table = DRTLImageSymbolTable::shared(image->imageName(), *image->imageUUID())) {
        // The table is searched by offset from the image base, so the load address does not
        // matter. For offset 18960 and a symbol at 18944 the result is the name followed by " +
        // 16".
        if (auto found = table->symbolAt(offset)) {
          return found->name + " + " + std::to_string(static_cast<long long>(offset - found->offset));
        }
      }
    }
    return hexText("0x%llx + %lld", base, static_cast<long long>(offset));
  }

  std::string name = symbol->symbolName();
  // On the Apple systems listed, C symbols carry one extra leading underscore. Just that one is
  // removed: "_main" becomes "main" and "__exit" becomes "_exit". The length test keeps a lone "_"
  // from becoming empty.
  if (name.size() >= 2 && name[0] == '_' && report.systemInfo()) {
    switch (report.systemInfo()->operatingSystem()) {
      case DCRCrashReportSystemInfo::MacOSX:
      case DCRCrashReportSystemInfo::IPhoneOS:
      case DCRCrashReportSystemInfo::IPhoneSimulator:
      case DCRCrashReportSystemInfo::AppleTVOS:
        name.erase(0, 1);
        break;
      case DCRCrashReportSystemInfo::OSUnknown:
        DRTL_CRASHES_LOG(core::DRTLLogLevelWarning, "Symbol \"" + name + "\" prefix rules are unknown for this OS!");
        break;
      default:
        break;
    }
  }
  // Here the offset counts from the start of the symbol, not from the image base: pc 0x1010 in a
  // function starting at 0x1000 gives " + 16".
  return name + " + " + std::to_string(static_cast<long long>(pc - symbol->startAddress()));
}

std::map<std::string, std::string> DRTLErrorLogFormatter::extractRegistersFromCrashedThread(
    const std::shared_ptr<const ThreadInfo>& thread, bool is64bit) {
  std::map<std::string, std::string> registers;
  if (!thread) return registers;
  for (const auto& value : thread->registers()) {
    // If a register name occurs twice, the later value replaces the earlier one.
    registers[value.registerName()] = formatAddress(value.registerValue(), is64bit);
  }
  return registers;
}

std::optional<std::string> DRTLErrorLogFormatter::extractExceptionReasonFromReport(const Report& report) {
  if (!report.hasExceptionInfo()) return std::nullopt;
  return report.exceptionInfo()->exceptionReason();
}

std::optional<std::string> DRTLErrorLogFormatter::selectorRegisterValueFromReport(
    const Report& report, const std::shared_ptr<const ThreadInfo>& crashedThread, std::uint64_t codeType) {
  if (!crashedThread) return std::nullopt;
  // The first register that yields a selector ends the search, so the order given by
  // selectorRegisters matters. When none does, the field stays unset and its JSON key is left out.
  for (const char* name : selectorRegisters(codeType)) {
    if (auto selector = selectorForRegisterWithName(name, *crashedThread, report)) return selector;
  }
  return std::nullopt;
}

std::optional<std::string> DRTLErrorLogFormatter::selectorForRegisterWithName(const std::string&, const ThreadInfo&,
                                                                              const Report&) {
  // Selector names live in a class runtime's method-name section; the images
  // of this system have none to read them from.
  return std::nullopt;
}

}  // namespace telemetry::crashes
