// The crash log of a report with 64 threads of 512 frames: the formatter plus
// the log's compact JSON, against nlohmann-json's dump of an equal tree built
// directly from the same report (same texts), in the same run. Also the size
// the log store keeps of that log (Base64 of its archive) as a share of the
// 10 MiB store.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crashreporter/Source/report/DCRCrashReport.h"
#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "crashreporter/drcrash.pb-c.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/logs/DRTLCrashesArchiveClasses.h"
#include "telemetry/services/crashes/logs/DRTLErrorLogFormatter.h"

namespace {

using telemetry::core::DRTLJSON;
using telemetry::crashes::DRTLErrorLogFormatter;

// Makes one synthetic crash report as protobuf bytes, parses it a single time, and times two ways
// of turning it into JSON text. The packed message is parsed on first use and kept for the life of
// the process; both benchmarks fetch it before their loops, so packing and parsing stay out of the
// measured time. One benchmark runs the formatter and the log's own serializer, the other builds a
// tree by hand from the same parsed report and dumps it. Both publish the length of their text, so
// a drift between the two trees shows up as different json_bytes values.
constexpr int kThreads = 64, kFrames = 512, kImages = 40;
// Images start one stride apart and are half a stride long (0x80000), so their ranges do not
// overlap: image 2 covers 0x7f0000200000 to 0x7f000027ffff.
constexpr std::uint64_t kImageBase = 0x7f0000000000ull, kImageStride = 0x100000;

// The report's bytes, made with protobuf-c's structures.
std::vector<std::uint8_t> reportBytes() {
  // A protobuf-c message has to start from its INIT value, which sets the descriptor that packing
  // relies on. The message only points at the other structures and vectors here, so they must stay
  // alive until the pack call at the end.
  Drcrash__CrashReport report = DRCRASH__CRASH_REPORT__INIT;
  Drcrash__CrashReport__SystemInfo system = DRCRASH__CRASH_REPORT__SYSTEM_INFO__INIT;
  Drcrash__CrashReport__ApplicationInfo application = DRCRASH__CRASH_REPORT__APPLICATION_INFO__INIT;
  Drcrash__CrashReport__Signal signal = DRCRASH__CRASH_REPORT__SIGNAL__INIT;
  Drcrash__CrashReport__ProcessInfo process = DRCRASH__CRASH_REPORT__PROCESS_INFO__INIT;
  Drcrash__CrashReport__Processor processor = DRCRASH__CRASH_REPORT__PROCESSOR__INIT;
  // protobuf-c declares string fields as plain char*. Packing only reads them, so pointing at
  // literals works, but drcrash__crash_report__free_unpacked must not be used on this message.
  system.os_version = const_cast<char*>("6.1.0");
  system.architecture = DRCRASH__ARCHITECTURE__X86_64;
  system.timestamp = 1765386000;
  application.identifier = const_cast<char*>("com.dirarovazovo.zira");
  application.version = const_cast<char*>("412");
  signal.name = const_cast<char*>("SIGSEGV");
  signal.code = const_cast<char*>("SEGV_MAPERR");
  process.process_name = const_cast<char*>("VantelioZira");
  process.process_id = 4242;
  process.process_path = const_cast<char*>("/opt/zira/bin/VantelioZira");
  // An optional scalar is written only when its has_ flag is set; without it the encoding would be
  // dropped from the bytes.
  processor.has_encoding = 1;
  processor.encoding = DRCRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH;
  // directTree repeats this type and subtype as literals, so change them in both places.
  processor.type = 16777223;
  processor.subtype = 3;

  // Sized in full up front because framePointers and threadPointers keep addresses of the
  // elements; growing these vectors later would leave those pointers dangling.
  std::vector<Drcrash__CrashReport__Thread__StackFrame> frames(kThreads * kFrames);
  std::vector<Drcrash__CrashReport__Thread__StackFrame*> framePointers(kThreads * kFrames);
  std::vector<Drcrash__CrashReport__Thread> threads(kThreads);
  std::vector<Drcrash__CrashReport__Thread*> threadPointers;
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < kFrames; ++f) {
      const int i = t * kFrames + f;
      frames[i] = DRCRASH__CRASH_REPORT__THREAD__STACK_FRAME__INIT;
      // Neighbouring frames fall in different images. Thread 1, frame 3 has i = 515 and 515 % 40 =
      // 35, so pc is 0x7f0000000000 + 35 * 0x100000 + 0x1000 + 72 = 0x7f0002301048. The largest
      // offset, 0x1000 + 511 * 24 = 16360, is below the image size, so each address lies inside an
      // image.
      frames[i].pc = kImageBase + static_cast<std::uint64_t>(i % kImages) * kImageStride + 0x1000 + f * 24;
      framePointers[i] = &frames[i];
    }
    threads[t] = DRCRASH__CRASH_REPORT__THREAD__INIT;
    threads[t].thread_number = static_cast<std::uint32_t>(t);
    // Only thread 0 is marked as crashed, which is the errorThreadId that directTree writes.
    threads[t].crashed = t == 0;
    threads[t].n_frames = kFrames;
    // Each thread gets its own run of kFrames pointers in the shared array; thread 2 starts at
    // index 1024.
    threads[t].frames = &framePointers[static_cast<std::size_t>(t) * kFrames];
    threadPointers.push_back(&threads[t]);
  }
  std::vector<std::string> names;
  std::vector<Drcrash__CrashReport__BinaryImage> images(kImages);
  std::vector<Drcrash__CrashReport__BinaryImage*> imagePointers;
  std::uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The names are complete before the next loop takes their data() pointers, since a push_back
  // that reallocates moves the strings and may invalidate such pointers.
  for (int i = 0; i < kImages; ++i) names.push_back("/usr/lib/x86_64-linux-gnu/libzira-part-" + std::to_string(i) + ".so.1");
  for (int i = 0; i < kImages; ++i) {
    images[i] = DRCRASH__CRASH_REPORT__BINARY_IMAGE__INIT;
    images[i].base_address = kImageBase + static_cast<std::uint64_t>(i) * kImageStride;
    images[i].size = 0x80000;
    images[i].name = names[i].data();
    images[i].has_uuid = 1;
    // The images share one uuid array and one processor structure; nothing is copied until
    // packing, which writes them out once per image.
    images[i].uuid = {sizeof uuid, uuid};
    images[i].code_type = &processor;
    imagePointers.push_back(&images[i]);
  }
  report.system_info = &system;
  report.application_info = &application;
  report.signal = &signal;
  report.process_info = &process;
  report.n_threads = threadPointers.size();
  report.threads = threadPointers.data();
  report.n_binary_images = imagePointers.size();
  report.binary_images = imagePointers.data();

  // The file header comes first and the message follows directly. The buffer is sized beforehand
  // because protobuf-c's pack function does no bounds check of its own.
  std::vector<std::uint8_t> bytes(crashreporter::kDrcrashHeaderLength + drcrash__crash_report__get_packed_size(&report));
  std::memcpy(bytes.data(), crashreporter::kDrcrashReportHeader, crashreporter::kDrcrashHeaderLength);
  drcrash__crash_report__pack(&report, bytes.data() + crashreporter::kDrcrashHeaderLength);
  return bytes;
}

const crashreporter::DCRCrashReport& largeReport() {
  // The initializer runs on the first call only, so later benchmarks reuse the parsed report and
  // the returned reference stays valid until exit.
  static const auto report = [] {
    // The device tracker keeps its history in the user defaults: not the user's own.
    static std::string folder = (std::filesystem::temp_directory_path() / "crash-log-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs a writable string.
    // The variables are set before the telemetry calls below so that those see the temporary
    // folder.
    mkdtemp(folder.data());
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    telemetry::crashes::registerCrashesArchiveClasses();
    return *crashreporter::DCRCrashReport::initWithData(reportBytes());
  }();
  return *report;
}

// Both numbers are passed every time; a format with a single conversion ignores the second. The
// longest text, 16 hex digits plus a 20-character decimal, takes 41 characters and fits the
// buffer.
std::string hex(const char* format, unsigned long long a, long long b = 0) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The same JSON, built straight from the report.
DRTLJSON directTree(const crashreporter::DCRCrashReport& report) {
  DRTLJSON log = DRTLJSON::object();
  log["type"] = "appleError";
  // A fixed id of UUID length, so this tree spends no time on making one.
  log["id"] = "8F123456-789A-BCDE-F001-23456789ABCD";
  log["processId"] = report.processInfo()->processID();
  log["processName"] = *report.processInfo()->processName();
  log["errorThreadId"] = 0;
  log["fatal"] = true;
  log["primaryArchitectureId"] = 16777223;
  log["architectureVariantId"] = 3;
  log["applicationPath"] = *report.processInfo()->processPath();
  log["osExceptionType"] = report.signalInfo()->name();
  log["osExceptionCode"] = report.signalInfo()->code();
  log["osExceptionAddress"] = hex("0x%llx", report.signalInfo()->address());
  DRTLJSON threads = DRTLJSON::array();
  for (const auto& thread : report.threads()) {
    DRTLJSON frames = DRTLJSON::array();
    for (const auto& frame : thread->stackFrames()) {
      const auto image = report.imageForAddress(frame.instructionPointer());
      // An address outside the images gets base 0, which makes the offset the whole address. For
      // pc 0x7f0002301048 the base is 0x7f0002300000 and the code text reads "0x7f0002300000 +
      // 4168".
      const std::uint64_t base = image ? image->imageBaseAddress() : 0;
      DRTLJSON entry = DRTLJSON::object();
      entry["address"] = hex("0x%016llx", frame.instructionPointer());
      entry["code"] = hex("0x%llx + %lld", base, static_cast<long long>(frame.instructionPointer() - base));
      frames.push_back(std::move(entry));
    }
    DRTLJSON entry = DRTLJSON::object();
    entry["id"] = thread->threadNumber();
    // Moved, not copied: a copy of 512 entries per thread would be charged to the direct build.
    entry["frames"] = std::move(frames);
    threads.push_back(std::move(entry));
  }
  log["threads"] = std::move(threads);
  DRTLJSON binaries = DRTLJSON::array();
  for (const auto& image : report.images()) {
    DRTLJSON entry = DRTLJSON::object();
    entry["id"] = *image->imageUUID();
    entry["startAddress"] = hex("0x%016llx", image->imageBaseAddress());
    // The end address is inclusive, hence the minus one: image 0 ends at 0x00007f000007ffff.
    entry["endAddress"] = hex("0x%016llx", image->imageBaseAddress() + image->imageSize() - 1);
    entry["name"] = std::filesystem::path(image->imageName()).filename().string();
    entry["path"] = image->imageName();
    entry["primaryArchitectureId"] = 16777223;
    entry["architectureVariantId"] = 3;
    binaries.push_back(std::move(entry));
  }
  log["binaries"] = std::move(binaries);
  // reportBytes sets no registers, so the object is empty, but the key is still written.
  log["registers"] = DRTLJSON::object();
  return log;
}

void BM_CrashLogFormatterAndJson(benchmark::State& state) {
  const auto& report = largeReport();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto log = DRTLErrorLogFormatter::errorLogFromCrashReport(report);
    const auto text = log->serializeLogWithPrettyPrinting(false);
    // A failed serialization is reported as 0 bytes.
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  // Formatted once more after the loop, so archiving does not count towards the time.
  const auto log = DRTLErrorLogFormatter::errorLogFromCrashReport(report);
  const auto archived = telemetry::core::DRTLUtility::archiveKeyedData(log.get());
  // Base64 writes 4 characters for every 3 bytes begun. The integer division rounds up: 100 bytes
  // give 102 / 3 = 34 groups, or 136 characters. A failed archive counts as 0.
  const double stored = archived ? 4.0 * static_cast<double>((archived->size() + 2) / 3) : 0;
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["stored_base64_bytes"] = stored;
  state.counters["share_of_10MiB_store"] = stored / (10.0 * 1024 * 1024);
  state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannDirectTreeDump(benchmark::State& state) {
  const auto& report = largeReport();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The tree is rebuilt in each iteration because the formatter also builds its log each time.
    const std::string text = directTree(report).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}

// One iteration handles 64 * 512 = 32768 frames, so a minimum of one second gives the average more
// runs to rest on.
BENCHMARK(BM_CrashLogFormatterAndJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NlohmannDirectTreeDump)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
