// Test main: every test binary runs in a private IPC namespace of its own,
// so that the fixed key of the shared selection area never reaches the
// machine's segment or another test's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool write_file(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY);
  if (fd == -1) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// As root a new IPC namespace is enough; otherwise a user namespace that
// maps the caller to root comes with it.
bool enter_private_ipc_namespace() {
  if (unshare(CLONE_NEWIPC) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) return false;
  write_file("/proc/self/setgroups", "deny");
  return write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (!enter_private_ipc_namespace()) {
    std::fprintf(stderr, "cannot enter a private IPC namespace: %s\n", std::strerror(errno));
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
