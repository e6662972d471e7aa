/*
 * Checks the report reader from raw bytes to accessors: fixtures are encoded by protoc, given the
 * file header and passed to DCRCrashReport::initWithData. Accepted reports are compared field by
 * field, including what the reader derives itself, such as processor types, stripped pointers and
 * image lookups. Damaged reports are made by changing bytes or text of a good one, so that each
 * fails for one reason, and must come back as an error with its own message.
 */
#include "crashreporter/Source/report/DCRCrashReport.h"

#include <gtest/gtest.h>

#include <string>

#include "CrashReportFixtures.h"
#include "crashreporter/Source/DCRCrashReporterError.h"

namespace crashreporter {
namespace {

using crash_test::Bytes;

// ASSERT macros need a function returning void, so a refusal is recorded with EXPECT and answered
// with null. Callers must therefore ASSERT the pointer before using it.
std::shared_ptr<const DCRCrashReport> read(const Bytes& bytes) {
  auto report = DCRCrashReport::initWithData(bytes);
  EXPECT_TRUE(report.ok()) << report.error().localizedDescription;
  return report.ok() ? *report : nullptr;
}

// Counts whole seconds from the epoch of ReportDate's clock, the unit the fixtures use for
// timestamps.
ReportDate at(std::int64_t seconds) { return ReportDate(std::chrono::seconds(seconds)); }

TEST(DCRCrashReportTest, ReadsTheFullReportFieldByField) {
  const auto report = read(crash_test::reportFromFixture("full"));
  ASSERT_TRUE(report);
  const DCRCrashReport::UUID uuid = {0x8f, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde,
                                     0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};
  EXPECT_EQ(report->uuidRef(), uuid);

  const auto& system = *report->systemInfo();
  EXPECT_EQ(system.operatingSystem(), DCRCrashReportSystemInfo::OSUnknown);
  EXPECT_EQ(system.operatingSystemVersion(), "6.1.0");
  EXPECT_EQ(system.operatingSystemBuild(), "6.1.0-28-amd64");
  EXPECT_EQ(system.architecture(), DCRCrashReportSystemInfo::X86_64);
  EXPECT_EQ(system.timestamp(), at(1765386000));
  EXPECT_EQ(system.processorInfo()->type(), 16777223u) << "taken from the machine information";

  // Records that may be absent are asserted before they are dereferenced: a failed ASSERT leaves
  // the test, while an EXPECT would carry on into the missing record.
  ASSERT_TRUE(report->hasMachineInfo());
  const auto& machine = *report->machineInfo();
  EXPECT_EQ(machine.modelName(), "Standard PC (Q35 + ICH9, 2009)");
  EXPECT_EQ(machine.processorInfo()->typeEncoding(), DCRCrashReportProcessorInfo::TypeEncodingMach);
  EXPECT_EQ(machine.processorInfo()->subtype(), 3u);
  EXPECT_EQ(machine.processorCount(), 4u);
  EXPECT_EQ(machine.logicalProcessorCount(), 8u);

  const auto& application = *report->applicationInfo();
  EXPECT_EQ(application.applicationIdentifier(), "com.dirarovazovo.zira");
  EXPECT_EQ(application.applicationVersion(), "412");
  EXPECT_EQ(application.applicationMarketingVersion(), "2.7.1");

  ASSERT_TRUE(report->hasProcessInfo());
  const auto& process = *report->processInfo();
  EXPECT_EQ(process.processName(), "VantelioZira");
  EXPECT_EQ(process.processID(), 4242u);
  EXPECT_EQ(process.processPath(), "/opt/zira/bin/VantelioZira");
  EXPECT_EQ(process.processStartTime(), at(1765385000));
  EXPECT_EQ(process.parentProcessName(), "systemd");
  EXPECT_EQ(process.parentProcessID(), 1u);
  EXPECT_TRUE(process.native());

  EXPECT_EQ(report->signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo()->code(), "SEGV_MAPERR");
  EXPECT_EQ(report->signalInfo()->address(), 16u);
  // A report without a Mach exception answers null, not an empty record.
  EXPECT_EQ(report->machExceptionInfo(), nullptr);

  ASSERT_EQ(report->threads().size(), 2u);
  const auto& crashed = *report->threads()[0];
  EXPECT_EQ(crashed.threadNumber(), 0);
  EXPECT_TRUE(crashed.crashed());
  ASSERT_EQ(crashed.registers().size(), 5u);
  EXPECT_EQ(crashed.registers()[0].registerName(), "rip");
  // All 64 bits set, which would show any narrowing of register values on the way through.
  EXPECT_EQ(crashed.registers()[4].registerValue(), ~0ull);
  ASSERT_EQ(crashed.stackFrames().size(), 3u);
  // 4198512 is 0x401070, 16 bytes after the start of crashNow at 0x401060. It also lies in the
  // first image below, which spans 0x400000 up to 0x410000.
  EXPECT_EQ(crashed.stackFrames()[0].instructionPointer(), 4198512u);
  EXPECT_EQ(crashed.stackFrames()[0].symbolInfo()->symbolName(), "crashNow");
  EXPECT_EQ(crashed.stackFrames()[0].symbolInfo()->startAddress(), 4198496u);
  EXPECT_EQ(crashed.stackFrames()[0].symbolInfo()->endAddress(), 0u);
  // A frame without symbol data has a null symbolInfo, so code that prints frames has to test for
  // it.
  EXPECT_EQ(crashed.stackFrames()[1].symbolInfo(), nullptr);
  EXPECT_FALSE(report->threads()[1]->crashed());
  EXPECT_TRUE(report->threads()[1]->registers().empty());

  ASSERT_EQ(report->images().size(), 2u);
  const auto& program = *report->images()[0];
  EXPECT_EQ(program.imageBaseAddress(), 4194304u);
  EXPECT_EQ(program.imageSize(), 65536u);
  EXPECT_EQ(program.imageName(), "/opt/zira/bin/VantelioZira");
  EXPECT_TRUE(program.hasImageUUID());
  // The 16 bytes are given as 32 lowercase hex digits without dashes.
  EXPECT_EQ(program.imageUUID(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(report->images()[1]->imageUUID()->substr(0, 2), "ab");
  EXPECT_EQ(program.codeType()->type(), 16777223u);

  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "std::runtime_error");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "cue list is empty");
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 2u);

  EXPECT_EQ(report->customData(), (std::vector<std::uint8_t>{'o', 'p', 'e', 'r', 'a', 't', 'o', 'r', '=', 'n', 'i',
                                                              'g', 'h', 't', ' ', 's', 'h', 'i', 'f', 't'}));
}

TEST(DCRCrashReportTest, ReadsAMinimalReportWithoutOptionalRecords) {
  const auto report = read(crash_test::reportFromFixture("minimal"));
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->hasMachineInfo());
  EXPECT_FALSE(report->hasProcessInfo());
  EXPECT_FALSE(report->hasExceptionInfo());
  EXPECT_FALSE(report->uuidRef());
  EXPECT_FALSE(report->customData());
  EXPECT_TRUE(report->threads().empty());
  EXPECT_EQ(report->systemInfo()->timestamp(), std::nullopt) << "timestamp 0 is no date";
  EXPECT_EQ(report->systemInfo()->operatingSystemBuild(), std::nullopt);
  EXPECT_EQ(report->systemInfo()->operatingSystem(), DCRCrashReportSystemInfo::OSUnknown) << "the schema default";
  // With no machine record to take it from, the processor info has to be derived from the rest of
  // the report, and still comes out as the same Mach type as in the full report: 0x1000007 is
  // 16777223.
  const auto& processor = *report->systemInfo()->processorInfo();
  EXPECT_EQ(processor.typeEncoding(), DCRCrashReportProcessorInfo::TypeEncodingMach);
  EXPECT_EQ(processor.type(), 0x1000007u);
  EXPECT_EQ(processor.subtype(), 3u);
  EXPECT_EQ(report->applicationInfo()->applicationMarketingVersion(), std::nullopt);
}

TEST(DCRCrashReportTest, ClearsPointerAuthenticationBitsOnlyForArm64eMachines) {
  const std::string arm64 = crash_test::readTestFile("fixtures/arm64.txt");
  const auto report = read(crash_test::withHeader(crash_test::encodeText(arm64)));
  ASSERT_TRUE(report);
  // This is 0x8000000100000800: bit 63 is set above the address 0x100000800. Keeping the low 36
  // bits drops that bit and leaves an address that the image lookup below can find.
  const std::uint64_t written = 9223372041149745152ull;
  EXPECT_EQ(report->threads()[0]->stackFrames()[0].instructionPointer(), written & ((1ull << 36) - 1));
  EXPECT_NE(report->imageForAddress(report->threads()[0]->stackFrames()[0].instructionPointer()), nullptr);
  ASSERT_TRUE(report->machExceptionInfo());
  EXPECT_EQ(report->machExceptionInfo()->codes(), (std::vector<std::uint64_t>{2, 4096}));
  EXPECT_EQ(report->systemInfo()->processorInfo()->type(), 0x100000Cu);

  // Only the subtype changes, and the replacement has the same 10 characters, so a different
  // result can come from nothing else. The instruction pointer must then keep bit 63 as written.
  std::string subtypeZero = arm64;
  subtypeZero.replace(subtypeZero.find("subtype: 2"), 10, "subtype: 0");
  const auto plain = read(crash_test::withHeader(crash_test::encodeText(subtypeZero)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->threads()[0]->stackFrames()[0].instructionPointer(), written);
}

TEST(DCRCrashReportTest, ImageForAddressStopsAtTheTopOfTheAddressSpace) {
  // The first base is 2^64 - 4096 and the size 8192, so base plus size wraps round to 4096. A
  // lookup that compared against the wrapped end would miss ~0 or wrongly claim address 100. The
  // second image covers 4096 up to, but not including, 8192.
  const std::string text = crash_test::readTestFile("fixtures/minimal.txt") +
                           "binary_images { base_address: 18446744073709547520 size: 8192 name: \"/top\" }\n"
                           "binary_images { base_address: 4096 size: 4096 name: \"/low\" }\n"
                           "binary_images { base_address: 4096 size: 100 name: \"/shadowed\" }\n";
  const auto report = read(crash_test::withHeader(crash_test::encodeText(text)));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->imageForAddress(~0ull)->imageName(), "/top");
  EXPECT_EQ(report->imageForAddress(5000)->imageName(), "/low") << "the first image in list order";
  EXPECT_EQ(report->imageForAddress(8192), nullptr) << "the end is exclusive";
  EXPECT_EQ(report->imageForAddress(100), nullptr) << "a wrapped end must not hold low addresses";
}

TEST(DCRCrashReportTest, ReplacesIllFormedUtf8) {
  // The doubled backslash leaves \377 for protoc to read, which makes it the byte 0xFF, one that
  // no UTF-8 text contains. The reader must put U+FFFD, the bytes EF BF BD, in its place and keep
  // the letters on both sides.
  const std::string text = crash_test::readTestFile("fixtures/minimal.txt") + "threads { thread_number: 0 crashed: true "
                           "registers { name: \"r\\377x\" value: 1 } }\n";
  const auto report = read(crash_test::withHeader(crash_test::encodeText(text)));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->threads()[0]->registers()[0].registerName(), "r\xEF\xBF\xBDx");
}

// Makes a report whose Mach exception holds the codes 0 to count - 1. The last closing brace of
// the minimal fixture is replaced, so mach_exception lands inside the fixture's last block, and
// the final two braces close the exception and then that block.
Bytes machCodes(int count) {
  std::string text = crash_test::readTestFile("fixtures/minimal.txt");
  text.replace(text.rfind('}'), 1, "mach_exception { type: 1 ");
  for (int i = 0; i < count; ++i) text += "codes: " + std::to_string(i) + " ";
  text += "} }\n";
  return crash_test::withHeader(crash_test::encodeText(text));
}

TEST(DCRCrashReportTest, RefusesDamagedReportsWithTheirOwnMessages) {
  const Bytes minimal = crash_test::reportFromFixture("minimal");
  // The header is 8 bytes, with the magic at the front and the version in byte 7. Each copy
  // changes one of them and leaves the message intact.
  Bytes otherMagic = minimal;
  otherMagic[0] = 'D';
  Bytes version2 = minimal;
  version2[7] = 2;
  Bytes garbage = minimal;
  // The header stays valid, so the failure has to come from decoding the message. In 0xff the
  // continuation bit is set, so the first field tag never ends.
  for (std::size_t i = 8; i < garbage.size(); ++i) garbage[i] = 0xff;
  Bytes pastEnd = minimal;
  pastEnd.resize(minimal.size() - 3);
  // 0x52 is field 10 with a length-delimited value (10 * 8 + 2), and 0x7f announces 127 bytes. The
  // three that follow are a well-formed one-letter string field, so only the length is wrong.
  Bytes lengthPastEnd = crash_test::withHeader({0x52, 0x7f, 0x0a, 0x01, 0x41});  // signal of 127 bytes, 3 present
  // protoc only warns when a required field is missing and still writes the message, which lets
  // the reader be the one to refuse it.
  const Bytes noSignal = crash_test::withHeader(crash_test::encodeText(
      "system_info { os_version: \"1\" architecture: X86_64 timestamp: 0 } "
      "application_info { identifier: \"a\" version: \"1\" }"));
  const std::string uuid15 = "report_info { user_requested: false uuid: \"0123456789abcde\" }\n";
  const Bytes shortUuid = crash_test::withHeader(
      crash_test::encodeText(uuid15 + crash_test::readTestFile("fixtures/minimal.txt")));
  // The signal is present here, unlike in the case above, so the architecture value is what gets
  // the report refused.
  const Bytes unknownArchitecture = crash_test::withHeader(crash_test::encodeText(
      "system_info { os_version: \"1\" architecture: ARCHITECTURE_UNKNOWN timestamp: 0 } "
      "application_info { identifier: \"a\" version: \"1\" } signal { name: \"S\" code: \"C\" address: 0 }"));

  // Several kinds of damage share the general decoding message, while limits and value checks have
  // their own. In the last row no part of the input is a usable report, so getting the size
  // message shows that the limit is applied before the content is judged.
  const struct {
    const char* name;
    Bytes input;
    const char* message;
  } cases[] = {
      {"empty", {}, "Could not decode truncated crash log"},
      {"header only", Bytes(minimal.begin(), minimal.begin() + 8), "Could not decode truncated crash log"},
      {"other magic", otherMagic, "Could not decode invalid crash log header"},
      {"version 2", version2, "Could not decode unsupported crash report version: 2"},
      {"garbage after the header", garbage, "An unknown error occured decoding the crash report"},
      {"cut short", pastEnd, "An unknown error occured decoding the crash report"},
      {"length past the end", lengthPastEnd, "An unknown error occured decoding the crash report"},
      {"missing required field", noSignal, "An unknown error occured decoding the crash report"},
      {"256 Mach codes", machCodes(256), "Crash report includes too many Mach Exception codes"},
      {"15-byte uuid", shortUuid, "Report UUID value is not a standard 16 bytes"},
      {"unknown architecture", unknownArchitecture, "Crash report has an unknown architecture"},
      {"over 16 MiB", Bytes(kMaxCrashReportBytes + 1, 'd'), "Crash report is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    auto report = DCRCrashReport::initWithData(c.input);
    // The error can be read only from a failed result, so an accepted report ends the test here.
    // Domain and code are the same for all rows, which leaves the description as the only thing
    // that tells the causes apart.
    ASSERT_FALSE(report.ok()) << c.name;
    EXPECT_EQ(report.error().domain, kDCRCrashReporterErrorDomain) << c.name;
    EXPECT_EQ(report.error().code, 2) << c.name;
    EXPECT_EQ(report.error().localizedDescription, c.message) << c.name;
  }
  // The other side of the limit: 255 codes are accepted, 256 are refused above.
  EXPECT_TRUE(DCRCrashReport::initWithData(machCodes(255)).ok());
}

}  // namespace
}  // namespace crashreporter
