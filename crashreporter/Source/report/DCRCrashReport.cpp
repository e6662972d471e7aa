/*
 * Turns the bytes of a saved crash log, a short header followed by a protobuf-c message, into a
 * read-only tree of report objects. initWithData checks size, magic and version in that order,
 * unpacks the message and hands it to a short-lived CrashReportBuilder. The builder walks the
 * sections in a fixed order, copying text and bytes out, so the finished report needs nothing from
 * the message, which is freed on return. The processor read from the machine section is kept in
 * the builder, because both the system section and the stack frames depend on it. Any fault ends
 * the build with an error, and no partial report gets out.
 */
#include "crashreporter/Source/report/DCRCrashReport.h"

#include <cstring>
#include <string>
#include <string_view>

#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "crashreporter/Source/DCRCrashReporterError.h"
#include "crashreporter/drcrash.pb-c.h"
#include "platform/application/Bundle.h"
#include "platform/text/Utf8.h"

namespace crashreporter {
namespace {

constexpr std::uint32_t kMaxMachExceptionCodes = 255;
constexpr std::uint64_t kArm64ProcessorType = 0x100000C;
// Keeps the low 36 bits: a pc of 0x0012340100004000 becomes 0x100004000.
constexpr std::uint64_t kArm64ePointerMask = (std::uint64_t{1} << 36) - 1;

// AsIs is for text that is not to be looked up for translation, including text that has already
// been translated.
platform::Error invalid(std::string_view message, MessageText text = MessageText::Localized) {
  return crashReporterError(DCRCrashReporterErrorCode::InvalidCrashReport, message, text);
}

// Strings are taken as UTF-8; an ill-formed sequence becomes U+FFFD.
std::string repairedUtf8(const char* bytes) {
  // The view is measured up to the terminating NUL, so `bytes` must not be null. Fields that may
  // be missing go through optionalText instead.
  const std::string_view view(bytes);
  if (platform::isValidUtf8(view)) return std::string(view);
  std::string out;
  // nextCodePoint moves `i` forward itself, which is why the loop has no increment.
  for (std::size_t i = 0; i < view.size();) platform::appendUtf8(out, platform::nextCodePoint(view, i));
  return out;
}

// Keeps a missing field (nullopt) apart from one that is present but empty.
std::optional<std::string> optionalText(const char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  return repairedUtf8(bytes);
}

// None past what a date holds (a damaged field; the year 2262).
std::optional<ReportDate> dateFromSeconds(std::uint64_t seconds) {
  // The limit comes from the date's own tick size, since widening seconds to finer ticks would
  // overflow above it. With nanosecond ticks it is 9223372036 seconds. It also guarantees that the
  // cast to a signed count below is lossless.
  const auto latest = std::chrono::duration_cast<std::chrono::seconds>(ReportDate::duration::max()).count();
  if (seconds > static_cast<std::uint64_t>(latest)) return std::nullopt;
  return ReportDate(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

// The null allocator must match the one passed to unpack, so that memory is released by the same
// allocator that provided it.
struct MessageDeleter {
  void operator()(Drcrash__CrashReport* message) const { drcrash__crash_report__free_unpacked(message, nullptr); }
};

}  // namespace

// Builds the object tree from the unpacked message; the first fault wins.
class CrashReportBuilder {
 public:
  explicit CrashReportBuilder(const Drcrash__CrashReport& message) : message_(message) {}

  // Machine information has to be read first: it sets machineProcessor_, which buildSystemInfo and
  // stackFrames use later. System, application and signal sections are required, while machine,
  // process, exception and custom data may be absent and then leave their members unset. The build
  // helpers return nullopt for success and an error otherwise. They may have filled part of the
  // report by then, which is harmless because the report is dropped on failure.
  platform::Result<std::shared_ptr<const DCRCrashReport>> build() {
    auto report = std::shared_ptr<DCRCrashReport>(new DCRCrashReport());
    if (const auto* info = message_.report_info; info != nullptr && info->has_uuid) {
      // The length must be checked before the memcpy below, which reads a fixed 16 bytes whatever
      // the field really holds.
      if (info->uuid.len != 16) return invalid("Report UUID value is not a standard 16 bytes", MessageText::AsIs);
      DCRCrashReport::UUID uuid;
      std::memcpy(uuid.data(), info->uuid.data, uuid.size());
      report->uuidRef_ = uuid;
    }
    if (const auto* machine = message_.machine_info) {
      machineProcessor_ = processor(machine->processor);
      report->machineInfo_ = std::make_shared<DCRCrashReportMachineInfo>(
          optionalText(machine->model), machineProcessor_, machine->processor_count, machine->logical_processor_count);
    }
    if (auto failure = buildSystemInfo(*report)) return *failure;
    if (auto failure = buildApplicationInfo(*report)) return *failure;
    if (const auto* process = message_.process_info) {
      report->processInfo_ = std::make_shared<DCRCrashReportProcessInfo>(
          optionalText(process->process_name), process->process_id, optionalText(process->process_path),
          process->has_start_time ? dateFromSeconds(process->start_time) : std::nullopt,
          optionalText(process->parent_process_name), process->parent_process_id, process->native);
    }
    if (auto failure = buildSignal(*report)) return *failure;
    for (std::size_t i = 0; i < message_.n_threads; ++i) {
      if (auto failure = buildThread(*report, *message_.threads[i])) return *failure;
    }
    for (std::size_t i = 0; i < message_.n_binary_images; ++i) {
      const Drcrash__CrashReport__BinaryImage& image = *message_.binary_images[i];
      if (image.name == nullptr) return invalid("Missing image name in image record", MessageText::AsIs);
      std::optional<std::vector<std::uint8_t>> uuid;
      // Unlike the report's own UUID, an image's may have any length and is kept as it came.
      if (image.has_uuid) uuid.emplace(image.uuid.data, image.uuid.data + image.uuid.len);
      report->images_.push_back(std::make_shared<DCRCrashReportBinaryImageInfo>(
          processor(image.code_type), image.base_address, image.size, repairedUtf8(image.name), uuid));
    }
    if (const auto* exception = message_.exception) {
      if (exception->name == nullptr) return invalid("Crash report is missing exception name field");
      if (exception->reason == nullptr) return invalid("Crash report is missing exception reason field");
      std::optional<StackFrames> frames;
      // An exception without frames of its own gets nullopt, not an empty list.
      if (exception->n_frames > 0) frames = stackFrames(exception->frames, exception->n_frames);
      report->exceptionInfo_ =
          std::make_shared<DCRCrashReportExceptionInfo>(repairedUtf8(exception->name), repairedUtf8(exception->reason), std::move(frames));
    }
    if (message_.has_custom_data) {
      // The presence flag decides, not the length: custom data of zero bytes gives an empty
      // vector, not an unset member.
      report->customData_.emplace(message_.custom_data.data, message_.custom_data.data + message_.custom_data.len);
    }
    return std::shared_ptr<const DCRCrashReport>(std::move(report));
  }

 private:
  // A null record gives a null pointer, which buildSystemInfo takes as the sign to fall back on
  // the architecture.
  static ProcessorInfoPtr processor(const Drcrash__CrashReport__Processor* record) {
    if (record == nullptr) return nullptr;
    return std::make_shared<DCRCrashReportProcessorInfo>(record->has_encoding ? record->encoding : 0, record->type,
                                                         record->subtype);
  }

  std::optional<platform::Error> buildSystemInfo(DCRCrashReport& report) {
    const auto* system = message_.system_info;
    if (system == nullptr) return invalid("Crash report is missing System Information section");
    if (system->os_version == nullptr) return invalid("Crash report is missing System Information OS version field");
    // The machine section's processor wins. Only when that section or its processor record is
    // missing is one derived from the older architecture field, so ARMv7 gives type 12 with
    // subtype 9. An architecture outside the table is an error only in this fallback case.
    ProcessorInfoPtr processorInfo = machineProcessor_;
    if (!processorInfo) {
      struct Known { std::int32_t architecture; std::uint64_t type, subtype; };
      static constexpr Known kByArchitecture[] = {
          {DCRCrashReportSystemInfo::X86_32, 7, 3},        {DCRCrashReportSystemInfo::X86_64, 0x1000007, 3},
          {DCRCrashReportSystemInfo::ARMv6, 12, 6},        {DCRCrashReportSystemInfo::PPC, 18, 0},
          {DCRCrashReportSystemInfo::PPC64, 0x1000012, 0}, {DCRCrashReportSystemInfo::ARMv7, 12, 9},
      };
      for (const Known& known : kByArchitecture) {
        if (known.architecture == system->architecture) {
          processorInfo = std::make_shared<DCRCrashReportProcessorInfo>(DCRCrashReportProcessorInfo::TypeEncodingMach,
                                                                        known.type, known.subtype);
        }
      }
      if (!processorInfo) return invalid("Crash report has an unknown architecture");
    }
    std::optional<ReportDate> timestamp;
    // Zero stands for no timestamp here, whereas the process start time has a presence flag.
    if (system->timestamp != 0) timestamp = dateFromSeconds(system->timestamp);
    // The operating system is passed on as a plain number, so a value this code does not know is
    // kept and not rejected.
    report.systemInfo_ = std::make_shared<DCRCrashReportSystemInfo>(
        system->has_operating_system ? static_cast<std::int32_t>(system->operating_system)
                                     : static_cast<std::int32_t>(DCRCrashReportSystemInfo::OSUnknown),
        repairedUtf8(system->os_version), optionalText(system->os_build), system->architecture, std::move(processorInfo),
        timestamp);
    return std::nullopt;
  }

  std::optional<platform::Error> buildApplicationInfo(DCRCrashReport& report) {
    const auto* application = message_.application_info;
    if (application == nullptr) return invalid("Crash report is missing Application Information section");
    if (application->identifier == nullptr) {
      return invalid("Crash report is missing Application Information app identifier field");
    }
    if (application->version == nullptr) return invalid("Crash report is missing Application Information app version field");
    report.applicationInfo_ = std::make_shared<DCRCrashReportApplicationInfo>(
        repairedUtf8(application->identifier), repairedUtf8(application->version), optionalText(application->marketing_version));
    return std::nullopt;
  }

  std::optional<platform::Error> buildSignal(DCRCrashReport& report) {
    const auto* signal = message_.signal;
    if (signal == nullptr) return invalid("Crash report is missing Signal Information section");
    if (signal->name == nullptr) return invalid("Crash report is missing signal name field");
    if (signal->code == nullptr) return invalid("Crash report is missing signal code field");
    report.signalInfo_ = std::make_shared<DCRCrashReportSignalInfo>(repairedUtf8(signal->name), repairedUtf8(signal->code), signal->address);
    if (const auto* mach = signal->mach_exception) {
      // Checked before the copy, so that a damaged count cannot ask for a huge vector. 255 codes
      // pass, 256 fail.
      if (mach->n_codes > kMaxMachExceptionCodes) return invalid("Crash report includes too many Mach Exception codes");
      report.machExceptionInfo_ = std::make_shared<DCRCrashReportMachExceptionInfo>(
          mach->type, std::vector<std::uint64_t>(mach->codes, mach->codes + mach->n_codes));
    }
    return std::nullopt;
  }

  // One register without a name fails the whole report, not just its thread.
  std::optional<platform::Error> buildThread(DCRCrashReport& report, const Drcrash__CrashReport__Thread& thread) {
    std::vector<DCRCrashReportRegisterInfo> registers;
    registers.reserve(thread.n_registers);
    for (std::size_t i = 0; i < thread.n_registers; ++i) {
      const auto& value = *thread.registers[i];
      if (value.name == nullptr) return invalid("Missing register name in register value", MessageText::AsIs);
      registers.emplace_back(repairedUtf8(value.name), value.value);
    }
    report.threads_.push_back(std::make_shared<DCRCrashReportThreadInfo>(
        thread.thread_number, stackFrames(thread.frames, thread.n_frames), thread.crashed, std::move(registers)));
    return std::nullopt;
  }

  // Serves both threads and the exception. Stripping depends on the machine section alone: without
  // its processor record, pcs are kept unchanged. Only the pc is masked, while symbol addresses
  // are copied as they stand.
  StackFrames stackFrames(Drcrash__CrashReport__Thread__StackFrame* const* frames, std::size_t count) const {
    // Pointer-authentication bits ride in the high bits of pcs from such machines.
    const bool stripAuthentication =
        machineProcessor_ && machineProcessor_->type() == kArm64ProcessorType && machineProcessor_->subtype() == 2;
    StackFrames result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& frame = *frames[i];
      std::shared_ptr<const DCRCrashReportSymbolInfo> symbol;
      if (const auto* s = frame.symbol) {
        // An end address of 0 means that the record had none.
        symbol = std::make_shared<DCRCrashReportSymbolInfo>(repairedUtf8(s->name), s->start_address,
                                                            s->has_end_address ? s->end_address : 0);
      }
      const std::uint64_t pc = stripAuthentication ? frame.pc & kArm64ePointerMask : frame.pc;
      result.emplace_back(pc, std::move(symbol));
    }
    return result;
  }

  // Borrowed, so the message must outlive the builder. initWithData keeps it alive until build()
  // has returned.
  const Drcrash__CrashReport& message_;
  // Null until build() has read the machine section, and still null afterwards if that names no
  // processor.
  ProcessorInfoPtr machineProcessor_;
};

platform::Result<std::shared_ptr<const DCRCrashReport>> DCRCrashReport::initWithData(std::span<const std::uint8_t> data) {
  // Comes before any read of the bytes. A log that is all header and no message is refused as
  // well, hence `<=`.
  if (data.size() <= kDrcrashHeaderLength) return invalid("Could not decode truncated crash log");
  if (data.size() > kMaxCrashReportBytes) return invalid("Crash report is larger than 16 MiB");
  if (std::memcmp(data.data(), kDrcrashReportHeader, kDrcrashMagicLength) != 0) {
    return invalid("Could not decode invalid crash log header");
  }
  // The version is the single byte right after the magic.
  if (data[kDrcrashMagicLength] != kDrcrashReportVersion) {
    // The localized text is a template; the number goes in by hand, never through printf.
    std::string message = platform::Bundle::main()->localizedStringForKey(
        "Could not decode unsupported crash report version: %d");
    // A translation that lacks the placeholder is used unchanged, without the number.
    if (const auto at = message.find("%d"); at != std::string::npos) {
      message.replace(at, 2, std::to_string(data[kDrcrashMagicLength]));
    }
    return invalid(message, MessageText::AsIs);
  }
  std::unique_ptr<Drcrash__CrashReport, MessageDeleter> message(drcrash__crash_report__unpack(
      nullptr, data.size() - kDrcrashHeaderLength, data.data() + kDrcrashHeaderLength));
  if (!message) return invalid("An unknown error occured decoding the crash report");
  return CrashReportBuilder(*message).build();
}

// Each image covers base up to but not including base + size: with base 0x1000 and size 0x100,
// 0x10FF is inside and 0x1100 is not. An image of size 0 matches nothing. If images overlap, the
// one listed first in the report wins. Null means that no image holds the address.
std::shared_ptr<const DCRCrashReportBinaryImageInfo> DCRCrashReport::imageForAddress(std::uint64_t address) const {
  for (const auto& image : images_) {
    const std::uint64_t base = image->imageBaseAddress();
    if (address < base) continue;
    // Compare offsets, not base + size, which could wrap round past 2^64.
    if (address - base < image->imageSize()) return image;
  }
  return nullptr;
}

}  // namespace crashreporter
