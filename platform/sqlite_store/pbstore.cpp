// pbstore: the phonebook store's command-line tool.
//
//   pbstore init [--group NAME]
//                   create the database when missing; make the shared
//                   selection segment this user's own (one of another
//                   user or of the wrong size is removed and made anew),
//                   with the magic and the saved selection: what a device
//                   does at boot.  --group NAME (or a group id) puts the
//                   store into group mode: its folder 2770 and its files
//                   0660 owned by that group, the segment 0660 with that
//                   group, so that the group's members can use it.
//   pbstore check   SQLite's integrity check and the store's invariants
//   pbstore path    print the absolute database path in use
//   pbstore --help  print the usage on stdout
//
// The database is the one the store library uses: PHONEBOOK_DB, else the
// default under the user's data folder.  Exit status 0 on success, 1 when
// the command failed (with the reason on stderr), 2 for a wrong command
// line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "selection_area.h"
#include "store_db.h"
#include "store_files.h"

namespace {

using namespace pbstore;

constexpr const char *usage_text =
    "usage: pbstore init [--group NAME] | check | path | --help\n"
    "  init   create the database when missing and make the shared selection segment\n"
    "         this user's own (mode 0600) with the saved selection, as a device does at\n"
    "         boot; --group NAME (or a group id) shares the store with that group\n"
    "  check  SQLite's integrity check and the store's invariants (status 1 on problems)\n"
    "  path   print the absolute database path in use (PHONEBOOK_DB, else the user's\n"
    "         data folder)\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

// The book to put into word 1: the saved selection while its book exists,
// else book 0.
int32_t selection_to_restore(store_db &db) {
  const auto saved = db.saved_selection();
  if (saved && *saved >= first_book && *saved <= last_ordinary_book && db.book(*saved))
    return *saved;
  return first_book;
}

[[noreturn]] void fail(const std::string &what) { throw store_error(storage_error, what); }

gid_t group_named(const std::string &name) {
  if (const group *found = getgrnam(name.c_str())) return found->gr_gid;
  char *end = nullptr;
  const unsigned long id = std::strtoul(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0' || id >= 0xffffffffUL) fail("no group " + name);
  return static_cast<gid_t>(id);
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The database, SQLite's files beside it and the lock file.
const std::vector<std::string> store_file_suffixes = [] {
  std::vector<std::string> suffixes = {""};
  for (const char *suffix : sqlite_companion_suffixes) suffixes.push_back(suffix);
  suffixes.push_back(lock_file_suffix);
  return suffixes;
}();

// Group mode changes the folder's mode: it must hold the store and nothing
// else, and belong to this user.
void require_folder_of_its_own(const std::string &database) {
  const std::string folder = folder_of(database);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    fail(folder + " is not a folder");
  if (info.st_uid != geteuid())
    fail("group mode needs a folder of this user's own; " + folder + " belongs to user " +
         std::to_string(info.st_uid));
  DIR *listing = opendir(folder.c_str());
  if (!listing) fail("cannot list " + folder + ": " + std::strerror(errno));
  std::string stranger;
  errno = 0;
  while (const dirent *item = readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    bool ours = false;
    for (const std::string &suffix : store_file_suffixes)
      ours = ours || name == base_name(database) + suffix;
    if (!ours) stranger = name;
  }
  const int listing_error = errno;
  closedir(listing);
  if (listing_error != 0)
    fail("cannot list " + folder + ": " + std::strerror(listing_error));
  if (!stranger.empty())
    fail("group mode needs a folder of the store's own; " + folder + " also holds " + stranger);
}

// Gives an existing file of the store to the group, mode 0660.
void share_file(const std::string &path, gid_t group, std::vector<std::string> &done) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd == -1) {
    if (errno == ENOENT) return;
    fail("cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  const bool changed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (info.st_gid != group || (info.st_mode & 07777) != 0660);
  const bool shared = !changed || (fchown(fd, static_cast<uid_t>(-1), group) == 0 &&
                                   fchmod(fd, 0660) == 0);
  close(fd);
  if (!shared) fail("cannot give " + path + " to group " + std::to_string(group));
  if (changed) done.push_back("gave " + path + " to group " + std::to_string(group) + ", mode 0660");
}

void share_store_files(const std::string &database, gid_t group, std::vector<std::string> &done) {
  for (const std::string &suffix : store_file_suffixes) share_file(database + suffix, group, done);
}

// The folder in group mode: set-group-id, 2770, owned by the group.
void enter_group_mode(const std::string &database, gid_t group, std::vector<std::string> &done) {
  make_folders(database);
  require_folder_of_its_own(database);
  const std::string folder = folder_of(database);
  if (chown(folder.c_str(), static_cast<uid_t>(-1), group) != 0 || chmod(folder.c_str(), 02770) != 0)
    fail("cannot give " + folder + " to group " + std::to_string(group) + ": " +
         std::strerror(errno));
  done.push_back("gave " + folder + " to group " + std::to_string(group) + ", mode 2770");
  share_store_files(database, group, done);
}

int init(const std::optional<std::string> &group_name) {
  std::vector<std::string> done;
  const std::string path = database_path();
  if (group_name) enter_group_mode(path, group_named(*group_name), done);
  store_db db(path, true);
  std::printf("database: %s\n", db.path().c_str());
  if (db.read_only()) fail(db.path() + " is read-only");
  db.lock();  // the lock file, made now under the folder's rules
  if (db.policy().group_mode) share_store_files(path, db.policy().group, done);
  const int32_t book = selection_to_restore(db);
  try {
    for (const std::string &line : prepare_selection_area(book, db.policy())) done.push_back(line);
  } catch (const store_error &e) {
    for (const std::string &line : done) std::printf("%s\n", line.c_str());
    throw store_error(e.code(), std::string("selection segment: ") + e.what());
  }
  for (const std::string &line : done) std::printf("%s\n", line.c_str());
  std::printf("selection segment: key 0x%08x, mode %04o, selected book %d\n",
              static_cast<unsigned>(selection_key), db.policy().file_mode(), book);
  return 0;
}

int check() {
  store_db db(database_path(), false);
  const auto problems = db.check();
  for (const std::string &problem : problems)
    std::printf("%s: %s\n", db.path().c_str(), problem.c_str());
  if (!problems.empty()) {
    std::printf("%s: %zu problem(s) found\n", db.path().c_str(), problems.size());
    return 1;
  }
  std::printf("%s: ok\n", db.path().c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  std::optional<std::string> group;
  if (command == "init" && argc == 4 && std::strcmp(argv[2], "--group") == 0) group = argv[3];
  else if (argc != 2) return usage();
  try {
    if (command == "init") return init(group);
    if (command == "check") return check();
    if (command == "path") {
      std::printf("%s\n", database_path().c_str());
      return 0;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "pbstore %s: %s\n", command.c_str(), e.what());
    return 1;
  }
  return usage();
}
