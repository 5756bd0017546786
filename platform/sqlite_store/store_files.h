// The store's files on disk: who may own them, how they are opened and
// made.  The database, its lock file and SQLite's -wal and -shm files live
// in one folder.
//
// Ownership rules.  A file of the store is used only when it is a regular
// file (never a symbolic link, never followed) owned by the user the
// process runs as.  In group mode a file owned by another user is used as
// well when it belongs to the folder's group: group mode is in use when the
// database's folder is set-group-id, group read-write-searchable, not
// writable by others, and owned by this user or root (`pbstore init
// --group NAME` makes it so).  Only members of that group can create files
// there, and they are the users the store is shared with.  New files are
// made with O_EXCL, mode 0600 (0660 in group mode), whatever the umask.
#ifndef PB_STORE_FILES_H
#define PB_STORE_FILES_H

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace pbstore {

// What the names of the files beside the database add to its name: SQLite's
// own files, then the lock file.
inline constexpr const char *sqlite_companion_suffixes[] = {"-wal", "-shm", "-journal"};
inline constexpr const char *lock_file_suffix = ".lock";

struct access_policy {
  bool group_mode = false;
  gid_t group = 0;  // the folder's group in group mode
  mode_t file_mode() const { return group_mode ? 0660 : 0600; }
};

// The folder part of a path ("/" for "/x", "." for a bare name).
std::string folder_of(const std::string &path);

// The policy of the folder that holds path.
access_policy policy_for(const std::string &path);

// Makes the missing folders of path (not path itself), mode 0700.  Throws
// store_error(storage_error) when one cannot be made.
void make_folders(const std::string &path);

// Opens path for reading and writing; makes it (O_EXCL, the policy's mode)
// when missing and `create` is set.  read_only_ok: when the file cannot be
// opened for writing (a read-only file or mount), open it for reading and
// set *read_only.  Never follows a symbolic link; checks the file.  Returns
// the descriptor (close-on-exec); throws store_error(storage_error).
int open_store_file(const std::string &path, bool create, const access_policy &policy,
                    bool read_only_ok = false, bool *read_only = nullptr);

// Checks the SQLite files beside the database (-wal, -shm) where they
// exist: no symbolic links, owned as the policy demands.
void check_companion_files(const std::string &database, const access_policy &policy);

}  // namespace pbstore

#endif
