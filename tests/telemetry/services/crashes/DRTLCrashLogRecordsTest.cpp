// The crash log records: JSON key order and empty arrays, validity lines that
// name the property, equality in order, archives that read back equal.

#include <gtest/gtest.h>

#include <functional>

#include "TelemetryLogFixtures.h"
#include "TelemetryTestSupport.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/logs/DRTLAppleErrorLog.h"
#include "telemetry/services/crashes/logs/DRTLCrashesArchiveClasses.h"
#include "telemetry/services/crashes/logs/DRTLErrorAttachmentLog.h"
#include "telemetry/services/crashes/logs/DRTLErrorReport.h"
#include "telemetry/services/crashes/logs/DRTLHandledErrorLog.h"

namespace telemetry::crashes {
namespace {

using core::DRTLJSON;
using core::testing_support::LogCapture;

// An address alone is enough for a frame that makes its thread valid; the code text is left unset
// unless given.
std::shared_ptr<DRTLStackFrame> frame(const std::string& address, std::optional<std::string> code = std::nullopt) {
  auto made = std::make_shared<DRTLStackFrame>();
  made->address = address;
  made->code = std::move(code);
  return made;
}

// Builds a complete, valid crash log with two threads, a nested exception, one binary and two
// registers. Each call makes a new object tree, so a test can change or clear parts of its copy
// without touching another one.
std::shared_ptr<DRTLAppleErrorLog> validCrashLog() {
  auto log = std::make_shared<DRTLAppleErrorLog>();
  log->timestamp = platform::Date(std::chrono::milliseconds(1765386000999));
  log->device = core::testing_support::pipelineDevice();
  log->errorId = "8F123456-789A-BCDE-F001-23456789ABCD";
  log->processId = 4242;
  log->processName = "VantelioZira";
  log->parentProcessId = 1;
  log->parentProcessName = "systemd";
  log->errorThreadId = 0;
  log->fatal = true;
  log->appLaunchTimestamp = platform::Date(std::chrono::seconds(1765385000));
  log->primaryArchitectureId = 16777223;
  log->architectureVariantId = 3;
  log->applicationPath = "/opt/zira/bin/VantelioZira";
  log->osExceptionType = "SIGSEGV";
  log->osExceptionCode = "SEGV_MAPERR";
  log->osExceptionAddress = "0x0";
  auto exception = std::make_shared<DRTLException>();
  exception->type = "std::runtime_error";
  exception->message = "cue list is empty";
  exception->frames = {{frame("0x000000000040102c")}};
  // The inner exception has an empty frame list and no type. The outer one is still expected to be
  // valid, so this fixture also shows that validity does not descend into inner exceptions.
  auto inner = std::make_shared<DRTLException>();
  inner->frames.emplace();
  exception->innerExceptions = {{inner}};
  auto crashed = std::make_shared<DRTLThread>();
  crashed->threadId = 0;
  // The two texts name the same place: 4208 is 0x1070, and 0x400000 plus 0x1070 is 0x401070. A new
  // thread already holds an empty frame list, so pushing needs no emplace, unlike the exception
  // above.
  crashed->frames->push_back(frame("0x0000000000401070", "0x400000 + 4208"));
  crashed->exception = exception;
  auto other = std::make_shared<DRTLThread>();
  other->threadId = 1;
  other->frames->push_back(frame("0x0000000000003039", "0x0 + 0"));
  log->threads = {{crashed, other}};
  auto binary = std::make_shared<DRTLBinary>();
  binary->binaryId = "000102030405060708090a0b0c0d0e0f";
  binary->startAddress = "0x0000000000400000";
  binary->endAddress = "0x000000000040ffff";
  binary->name = "VantelioZira";
  binary->path = "/opt/zira/bin/VantelioZira";
  binary->primaryArchitectureId = 16777223;
  binary->architectureVariantId = 3;
  log->binaries = {{binary}};
  log->registers = {{{"rip", "0x0000000000401070"}, {"rax", "0x0000000000000000"}}};
  return log;
}

TEST(DRTLCrashLogRecordsTest, RecordsWriteTheirKeysInOrderWithEmptyArrays) {
  DRTLThread thread;
  thread.threadId = 3;
  // The empty frame list is written as [] instead of being left out, whereas the unset fields of
  // the single frame below do not appear at all.
  EXPECT_EQ(thread.serializeToDictionary().dump(), R"({"id":3,"frames":[]})");
  EXPECT_EQ(frame("0x1")->serializeToDictionary().dump(), R"({"address":"0x1"})");
  DRTLStackFrame full;
  // The fields are filled in the reverse of the expected key order, so the order in the output
  // must come from the serializer and not from the assignments.
  full.fileName = "f.cpp";
  full.lineNumber = 7;
  full.methodName = "m";
  full.declaringClassName = "C";
  full.code = "c";
  full.address = "a";
  EXPECT_EQ(full.serializeToDictionary().dump(),
            R"({"address":"a","code":"c","className":"C","methodName":"m","lineNumber":7,"fileName":"f.cpp"})");
  DRTLException exception;
  // The lists of an exception start unset, so they are emplaced here to get the two empty arrays
  // in the expected text.
  exception.innerExceptions.emplace();
  exception.frames.emplace();
  exception.wrapperSdkName = "w";
  exception.stackTrace = "s";
  exception.message = "m";
  exception.type = "t";
  EXPECT_EQ(exception.serializeToDictionary().dump(),
            R"({"type":"t","message":"m","stackTrace":"s","wrapperSdkName":"w","frames":[],"innerExceptions":[]})");
  const auto log = validCrashLog();
  const auto& binary = (*log->binaries)[0];
  EXPECT_EQ(binary->serializeToDictionary().dump(),
            R"({"id":"000102030405060708090a0b0c0d0e0f","startAddress":"0x0000000000400000",)"
            R"("endAddress":"0x000000000040ffff","name":"VantelioZira","path":"/opt/zira/bin/VantelioZira",)"
            R"("primaryArchitectureId":16777223,"architectureVariantId":3})");
}

TEST(DRTLCrashLogRecordsTest, ValidityNamesTheFirstMissingProperty) {
  // The validity lines are logged at verbose level, so a higher threshold would hide them from the
  // capture.
  core::DRTLLogger::setCurrentLogLevel(core::DRTLLogLevelVerbose);
  struct Case {
    const char* what;
    std::function<bool()> isValid;
    const char* named;  // none when valid
  };
  // The rules differ by record. A thread needs at least one frame, yet a crash log with an emptied
  // thread list passes, and a binary with an empty path passes because the path is present. The
  // binary cases change a copy of the record, made before the temporary log goes away.
  const Case cases[] = {
      {"thread with an id only", [] { DRTLThread t; t.threadId = 1; return t.isValid(); }, "DRTLThread: \"frames\""},
      {"thread without an id", [] { DRTLThread t; t.frames->push_back(frame("0x1")); return t.isValid(); },
       "DRTLThread: \"threadId\""},
      {"thread with a frame", [] { DRTLThread t; t.threadId = 1; t.frames->push_back(frame("0x1")); return t.isValid(); },
       nullptr},
      {"binary without id", [] { auto b = *(*validCrashLog()->binaries)[0]; b.binaryId.reset(); return b.isValid(); },
       "DRTLBinary: \"binaryId\""},
      {"binary with an empty path", [] { auto b = *(*validCrashLog()->binaries)[0]; b.path = ""; return b.isValid(); },
       nullptr},
      {"exception whose inner one has no type", [] { return (*validCrashLog()->threads)[0]->exception->isValid(); },
       nullptr},
      {"exception without frames", [] { DRTLException e; e.type = "t"; return e.isValid(); },
       "DRTLException: \"frames\""},
      {"crash log", [] { return validCrashLog()->isValid(); }, nullptr},
      {"crash log without threads", [] { auto l = validCrashLog(); l->threads.emplace(); return l->isValid(); }, nullptr},
      {"crash log without fault address", [] { auto l = validCrashLog(); l->osExceptionAddress.reset(); return l->isValid(); },
       "DRTLAppleErrorLog: \"osExceptionAddress\""},
      {"crash log without error id", [] { auto l = validCrashLog(); l->errorId.reset(); l->osExceptionAddress.reset();
         // Both the error id and the fault address are cleared, and the expected line names the
         // error id, which is checked before the address.
         return l->isValid(); }, "DRTLAppleErrorLog: \"errorId\""},
      {"crash log without process name", [] { auto l = validCrashLog(); l->processName.reset(); return l->isValid(); },
       "DRTLAppleErrorLog: \"processName\""},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // A null name stands for a valid record, so one comparison covers both outcomes.
    EXPECT_EQ(c.isValid(), c.named == nullptr) << c.what;
    if (c.named) {
      EXPECT_TRUE(capture.contains(core::DRTLLogLevelVerbose, std::string(c.named) + " is not valid.")) << c.what;
    }
  }
}

TEST(DRTLCrashLogRecordsTest, CrashLogWritesItsFieldsAfterTheBaseAndFatalAlways) {
  auto log = validCrashLog();
  const DRTLJSON json = log->serializeToDictionary();
  std::vector<std::string> keys;
  // Collected in the order the JSON object yields them, so comparing the two vectors checks the
  // order as well as the set of keys.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "type", "timestamp", "device", "id", "processId", "processName", "parentProcessId", "parentProcessName",
      "errorThreadId", "fatal", "appLaunchTimestamp", "primaryArchitectureId", "architectureVariantId",
      "applicationPath", "osExceptionType", "osExceptionCode", "osExceptionAddress", "threads", "binaries",
      "registers"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json["type"], "appleError");
  // The fixture's launch time is 1765385000 seconds since the epoch, which is 16:43:20 UTC on that
  // day. It is written with three digits of milliseconds even when they are zero.
  EXPECT_EQ(json["appLaunchTimestamp"], "2025-12-10T16:43:20.000Z");
  EXPECT_EQ(json["threads"][0]["exception"]["type"], "std::runtime_error");

  // A false flag must still be written, so a reader can tell a non-fatal error from a missing
  // field.
  log->fatal = false;
  EXPECT_EQ(log->serializeToDictionary()["fatal"], false);
  EXPECT_FALSE(log->serializeToDictionary().contains("architecture"));
}

TEST(DRTLCrashLogRecordsTest, EqualityKeepsThreadOrderButNotRegisterOrder) {
  // Two separate builds share no nested objects, so they can be equal only if the comparison goes
  // by content and not by pointer.
  auto a = validCrashLog(), b = validCrashLog();
  EXPECT_TRUE(a->isEqual(b.get()));
  // The same two threads in another order make a different log, since position in the list is part
  // of its content.
  std::swap((*b->threads)[0], (*b->threads)[1]);
  EXPECT_FALSE(a->isEqual(b.get()));
  b = validCrashLog();
  // The same register pairs are given in the other order. This must not matter, because registers
  // are looked up by name.
  b->registers = {{{"rax", "0x0000000000000000"}, {"rip", "0x0000000000401070"}}};
  EXPECT_TRUE(a->isEqual(b.get()));
  (*(*b->threads)[1]->frames)[0]->code = "0x1 + 0";
  // Only one code text differs, in the frame of the second thread. The comparison has to go from
  // log to thread to frame to notice it.
  EXPECT_FALSE(a->isEqual(b.get()));

  DRTLThread one, other;
  one.frames = {{frame("0x1"), frame("0x2")}};
  other.frames = {{frame("0x2"), frame("0x1")}};
  EXPECT_FALSE(one.isEqual(&other));
  // Comparing with a record of another type must give false, not fail on the cast.
  DRTLErrorAttachmentLog attachment;
  EXPECT_FALSE(attachment.isEqual(a.get()));
}

TEST(DRTLCrashLogRecordsTest, LogsReadBackFromTheArchiveEqual) {
  // Must come before the first unarchiving, which needs the registered classes to rebuild a
  // concrete log from its archive.
  registerCrashesArchiveClasses();
  auto handled = std::make_shared<DRTLHandledErrorLog>();
  handled->timestamp = platform::Date(std::chrono::seconds(5));
  handled->errorId = "E";
  // The nested exception comes along, with its untyped inner one, so the round trip also covers
  // records inside records and unset fields.
  handled->exception = (*validCrashLog()->threads)[0]->exception;
  auto attachment = DRTLErrorAttachmentLog::attachmentWithBinary({0, 1, 2, 255}, "dump.bin", "application/octet-stream");
  attachment->errorId = "E";
  const std::shared_ptr<core::DRTLAbstractLog> logs[] = {validCrashLog(), handled, attachment};
  for (const auto& log : logs) {
    // Each log is archived through a base pointer and read back as one, so the class name check
    // below is what proves that the concrete type survived.
    const auto archived = core::DRTLUtility::archiveKeyedData(log.get());
    ASSERT_TRUE(archived) << log->className();
    const auto read = std::dynamic_pointer_cast<core::DRTLAbstractLog>(core::DRTLUtility::unarchiveKeyedData(archived));
    ASSERT_TRUE(read) << log->className();
    EXPECT_EQ(read->className(), log->className());
    EXPECT_TRUE(log->isEqual(read.get())) << log->className();
    // Comparing the JSON text as well catches a field that isEqual might not look at, and a change
    // in key order.
    EXPECT_EQ(read->serializeToDictionary().dump(), log->serializeToDictionary().dump());
  }
}

TEST(DRTLCrashLogRecordsTest, AttachmentsAndHandledErrors) {
  core::DRTLLogger::setCurrentLogLevel(core::DRTLLogLevelVerbose);
  const auto text = DRTLErrorAttachmentLog::attachmentWithText("hällo", std::nullopt);
  EXPECT_EQ(text->contentType, "text/plain");
  // Five characters give six bytes, because ä takes two in UTF-8: 0xc3 and 0xa4.
  EXPECT_EQ(*text->data, (std::vector<std::uint8_t>{'h', 0xc3, 0xa4, 'l', 'l', 'o'}));
  ASSERT_TRUE(text->attachmentId);
  // The id is set on construction, so a default-built attachment already has one, and two
  // attachments must differ.
  EXPECT_NE(text->attachmentId, DRTLErrorAttachmentLog().attachmentId) << "a fresh id each";
  text->timestamp = platform::Date(std::chrono::seconds(1));
  text->device = core::testing_support::pipelineDevice();
  {
    LogCapture capture;
    EXPECT_FALSE(text->isValid());
    EXPECT_TRUE(capture.contains(core::DRTLLogLevelVerbose, "DRTLErrorAttachmentLog: \"errorId\" is not valid."));
  }
  text->errorId = "E";
  EXPECT_TRUE(text->isValid()) << "the file name is optional";
  const DRTLJSON json = text->serializeToDictionary();
  EXPECT_FALSE(json.contains("fileName"));
  // Base64 turns each three bytes into four characters, so the six bytes become eight and need no
  // padding.
  EXPECT_EQ(json["data"], "aMOkbGxv");
  EXPECT_EQ(json["type"], "errorAttachment");

  // 300 bytes encode to 400 characters, long enough for an encoder that wraps its lines to insert
  // a break, which the search for a newline below would find.
  const std::vector<std::uint8_t> big(300, 0x41);
  // A binary attachment gets no default content type, unlike a text one, so leaving it out makes
  // the log invalid even though the other fields are filled in.
  auto binary = DRTLErrorAttachmentLog::attachmentWithBinary(big, "a.bin", std::nullopt);
  binary->timestamp = text->timestamp;
  binary->device = text->device;
  binary->errorId = "E";
  {
    LogCapture capture;
    EXPECT_FALSE(binary->isValid());
    EXPECT_TRUE(capture.contains(core::DRTLLogLevelVerbose, "\"contentType\" is not valid."));
  }
  EXPECT_EQ(binary->serializeToDictionary()["data"].get<std::string>().find('\n'), std::string::npos);

  DRTLHandledErrorLog handled;
  handled.timestamp = text->timestamp;
  handled.device = text->device;
  handled.errorId = "E";
  LogCapture capture;
  EXPECT_FALSE(handled.isValid());
  EXPECT_TRUE(capture.contains(core::DRTLLogLevelVerbose, "DRTLHandledErrorLog: \"exception\" is not valid."));
  // Serializing does not depend on validity: the log without its exception still writes its type.
  EXPECT_EQ(handled.serializeToDictionary()["type"], "handledError");
}

TEST(DRTLCrashLogRecordsTest, ErrorReportTellsAnApplicationKill) {
  // The signal name is matched without regard to case, and a report without a signal does not
  // count as a kill.
  const struct {
    std::optional<std::string> signal;
    bool kill;
  } cases[] = {{"SIGKILL", true}, {"sigkill", true}, {"SigKill", true}, {"SIGABRT", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // The arguments are positional. The third is the signal and the last is the process id, so a
    // reordering among the optional texts would still compile and would show only in these checks.
    DRTLErrorReport report(std::nullopt, std::nullopt, c.signal, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           nullptr, 77);
    EXPECT_EQ(report.isAppKill(), c.kill) << c.signal.value_or("(none)");
    EXPECT_EQ(report.appProcessIdentifier(), 77u);
    EXPECT_FALSE(report.incidentIdentifier());
    EXPECT_FALSE(report.device());
  }
}

}  // namespace
}  // namespace telemetry::crashes
