// Test main: every test binary runs in a private IPC namespace of its own,
// so that the fixed key of the shared selection area never reaches the
// machine's segment or another test's.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/harness/private_ipc.h"

int main(int argc, char **argv) {
  if (!enter_private_ipc_namespace()) {
    std::fprintf(stderr, "cannot enter a private IPC namespace: %s\n", std::strerror(errno));
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
