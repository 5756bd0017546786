/*
 * Gives the calling process its own IPC namespace, directly or through a user namespace that it
 * must then map ids for.
 */
#include "tests/harness/private_ipc.h"

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

bool write_file(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY);
  if (fd == -1) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

bool enter_private_ipc_namespace() {
  if (unshare(CLONE_NEWIPC) == 0) return true;
  // Read before unshare: until mapped, the new namespace shows overflow ids.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) return false;
  // An unprivileged gid_map write needs setgroups denied first.
  write_file("/proc/self/setgroups", "deny");
  return write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}
