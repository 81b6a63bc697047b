// The test program's entry point. It ends the way the program does: once every result is written,
// without running static destructors. Work a test left on the shared runtime (a desktop
// notification a probe posted, a store write finishing) may still be running then, and must not
// race the runtime's own destruction and that of the objects it uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(result);
}
