// Crashes inside a test on purpose; harness_crash_fails checks that the
// crash ends the process at once with a non-zero exit code.

#include <gtest/gtest.h>

namespace {

int read_through(volatile int* pointer) { return *pointer; }

TEST(HarnessCrasher, DereferencesNull) {
  volatile int* nothing = nullptr;
  EXPECT_EQ(read_through(nothing), 0);
}

}  // namespace
