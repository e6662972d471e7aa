// The terminate handler manager's list and the wrapper exception's naming,
// without terminating (the children of the capture tests do that).

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "telemetry/services/crashes/exceptions/DRTLCrashesCXXExceptionWrapperException.h"

namespace telemetry::crashes {
namespace {

// Checks how a thrown C++ exception's type, message and frames end up in the wrapper exception,
// and how the manager's handler list drives the process's terminate handler. The two empty
// handlers are never called here; only their addresses matter, for adding, removing and counting.
// Both the list and the terminate handler belong to the whole process, so the second test compares
// with the count it found and puts the terminate handler back itself.
void handlerA(const DRTLCrashesCXXExceptionInfo*) {}
void handlerB(const DRTLCrashesCXXExceptionInfo*) {}
void otherLibrarysTerminate() { std::abort(); }

using HandlerManager = DRTLCrashesUncaughtCXXExceptionHandlerManager;

TEST(DRTLCrashesCXXExceptionTest, TheWrapperNamesTheDemangledTypeAndKeepsTheThrowStack) {
  const std::uint64_t frames[] = {0x1000, 0x2000};
  struct Case {
    const char* typeName;
    const char* message;
    const char* name;
    const char* reason;
  };
  // A name that can't be demangled is passed on unchanged, and a null type name or message becomes
  // an empty string.
  for (const Case& c : {Case{typeid(std::runtime_error).name(), "boom", "std::runtime_error", "boom"},
                        Case{typeid(int).name(), nullptr, "int", ""},
                        Case{"not a mangled name!", nullptr, "not a mangled name!", ""},
                        Case{nullptr, nullptr, "", ""}}) {
    DRTLCrashesCXXExceptionInfo info;
    info.typeName = c.typeName;
    info.exceptionMessage = c.message;
    info.frameCount = 2;
    info.frameAddresses = frames;
    const DRTLCrashesCXXExceptionWrapperException wrapper(&info);
    EXPECT_EQ(wrapper.name(), c.name);
    EXPECT_EQ(wrapper.reason(), c.reason);
    EXPECT_EQ(wrapper.callStackReturnAddresses(), (std::vector<std::uint64_t>{0x1000, 0x2000}));
  }
}

TEST(DRTLCrashesCXXExceptionTest, HandlersAreCountedWithDuplicatesAndTheLastOutRestoresTheTerminateHandler) {
  const std::size_t before = HandlerManager::countCXXExceptionHandler();
  const std::terminate_handler original = std::get_terminate();
  HandlerManager::addCXXExceptionHandler(handlerA);
  HandlerManager::addCXXExceptionHandler(handlerA);
  EXPECT_EQ(HandlerManager::countCXXExceptionHandler(), before + 2);
  HandlerManager::removeCXXExceptionHandler(handlerB);  // not registered: nothing changes
  EXPECT_EQ(HandlerManager::countCXXExceptionHandler(), before + 2);
  HandlerManager::removeCXXExceptionHandler(handlerA);
  HandlerManager::removeCXXExceptionHandler(handlerA);
  EXPECT_EQ(HandlerManager::countCXXExceptionHandler(), before);
  // With another handler still registered, the last removal here is not the last one out, so
  // nothing is restored and the rest can't be checked.
  if (before != 0) GTEST_SKIP() << "another test's service keeps the terminate handler installed";
  EXPECT_EQ(std::get_terminate(), original);

  // Another library replaced the manager's handler meanwhile: that one stays.
  HandlerManager::addCXXExceptionHandler(handlerB);
  std::set_terminate(otherLibrarysTerminate);
  HandlerManager::removeCXXExceptionHandler(handlerB);
  EXPECT_EQ(std::get_terminate(), otherLibrarysTerminate);
  // The manager left the foreign handler in place, so the test has to restore the original for the
  // tests that follow.
  std::set_terminate(original);
}

}  // namespace
}  // namespace telemetry::crashes
