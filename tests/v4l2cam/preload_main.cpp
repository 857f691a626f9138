// The tests' main: the program runs with the fake V4L2 device preloaded. When
// it was started without it (CTest, a developer's shell), it starts itself
// again with LD_PRELOAD naming the fake, so that the device calls of the
// driver module reach the fake from the process's first call on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (!getenv("MVFX_FAKE_V4L2")) {
    std::string preload = MVFX_FAKE_V4L2_LIBRARY;
    if (const char* old = getenv("LD_PRELOAD"); old && old[0]) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("MVFX_FAKE_V4L2", "1", 1);
    // Under the asan preset the sanitiser's runtime comes after the fake: it
    // is told not to mind, beside the options it was given.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = getenv("ASAN_OPTIONS"); old && old[0]) asan += std::string(":") + old;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    execv("/proc/self/exe", argv);
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
