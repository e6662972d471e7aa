// The test programs' main. A program ends without destroying the objects with
// static storage and without the libraries' own clean-up: the process-wide
// queues' threads live until the process ends, and a drawing or a worker still
// finishing while those were destroyed crashed programs whose tests had all
// passed (a few in a thousand on two busy cores). The sanitizer build's leak
// check runs first, as it would at a normal end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VZ_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_LEAK_CHECK 1
#endif
#endif
#ifdef VZ_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
#ifdef VZ_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(result);
}
