/*
 * Opens and creates the store's files and turns away those whose type or owner the policy does not
 * admit. The policy read from the folder decides both the mode of a new file and whether another
 * user's file may pass. A file opened here is judged through its descriptor, so the check covers
 * the very file the caller receives, while companion files are judged by path. Failures surface as
 * store_error(storage_error).
 */
#include "store_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "store_db.h"

namespace pbstore {

namespace {

[[noreturn]] void fail(const std::string &what) { throw store_error(storage_error, what); }

// errno must still be that of the failed call. Under O_NOFOLLOW, open reports a symbolic link as
// the last component with ELOOP.
[[noreturn]] void fail_errno(const std::string &what, const std::string &path) {
  if (errno == ELOOP) fail(path + " is a symbolic link; the store does not follow it");
  fail(what + " " + path + ": " + std::strerror(errno));
}

bool is_group_folder(const struct stat &folder) {
  const uid_t me = geteuid();
  // The group bits must all be set: mode 2770 passes, 2750 fails for want of group write, and 2777
  // fails on the write bit for others.
  return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISGID) &&
         (folder.st_mode & 0070) == 0070 && !(folder.st_mode & S_IWOTH) &&
         (folder.st_uid == me || folder.st_uid == 0);
}

// Throws store_error(storage_error) unless info describes a file of the
// store that the policy lets this process use; `what` names it.
void check_file(const struct stat &info, const std::string &what, const access_policy &policy) {
  if (S_ISLNK(info.st_mode)) fail(what + " is a symbolic link; the store does not follow it");
  if (!S_ISREG(info.st_mode)) fail(what + " is not a regular file");
  if (info.st_uid == geteuid()) return;
  if (policy.group_mode && info.st_gid == policy.group) return;
  fail(what + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
       std::to_string(geteuid()) +
       (policy.group_mode ? " nor to the folder's group" : "") + "; the store refuses it");
}

}  // namespace

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

access_policy policy_for(const std::string &path) {
  struct stat folder {};
  // A folder that cannot be examined, or is itself a symbolic link, gives the owner-only default
  // instead of an error.
  if (lstat(folder_of(path).c_str(), &folder) != 0 || !is_group_folder(folder)) return {};
  return {true, folder.st_gid};
}

void make_folders(const std::string &path) {
  // The search starts at 1 to skip the root slash: "/a/b/c.db" makes "/a", then "/a/b". A folder
  // that already exists counts as made.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      fail_errno("cannot create the folder", folder);
  }
}

int open_store_file(const std::string &path, bool create, const access_policy &policy,
                    bool read_only_ok, bool *read_only) {
  constexpr int common = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (read_only) *read_only = false;
  int fd = -1;
  // The limit ends the loop if the file keeps appearing and vanishing between the plain open and
  // the exclusive create.
  for (int attempt = 0; fd == -1 && attempt < 3; ++attempt) {
    fd = open(path.c_str(), O_RDWR | common);
    if (fd != -1) break;
    if ((errno == EACCES || errno == EROFS) && read_only_ok) {
      fd = open(path.c_str(), O_RDONLY | common);
      if (fd == -1) fail_errno("cannot open", path);
      if (read_only) *read_only = true;
      break;
    }
    if (errno != ENOENT || !create) fail_errno("cannot open", path);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, policy.file_mode());
    if (fd != -1) {
      // The umask must not narrow a shared file.
      fchmod(fd, policy.file_mode());
      break;
    }
    if (errno != EEXIST) fail_errno("cannot create", path);
    // Made by another process in the meantime: open that one.
  }
  if (fd == -1) fail_errno("cannot open", path);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // close may overwrite errno, which fail_errno reads for its message.
    const int saved = errno;
    close(fd);
    errno = saved;
    fail_errno("cannot examine", path);
  }
  try {
    check_file(info, path, policy);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

void check_companion_files(const std::string &database, const access_policy &policy) {
  for (const char *suffix : sqlite_companion_suffixes) {
    const std::string path = database + suffix;
    struct stat info {};
    // lstat shows a link itself rather than its target, so check_file can refuse it.
    if (lstat(path.c_str(), &info) == 0) check_file(info, path, policy);
  }
}

}  // namespace pbstore
