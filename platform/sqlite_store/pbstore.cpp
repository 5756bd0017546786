// pbstore: the phonebook store's command-line tool.
//
//   pbstore init    create the database when missing; create the shared
//                   selection segment (owner read and write only) with
//                   the magic, and restore the saved selection into it:
//                   what a device does at boot
//   pbstore check   SQLite's integrity check and the store's invariants
//   pbstore path    print the database path in use
//   pbstore --help  print the usage on stdout
//
// The database is the one the store library uses: PHONEBOOK_DB, else the
// default under the user's data folder.  Exit status 0 on success, 1 when
// the command failed, 2 for a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "store_db.h"

namespace {

using namespace pbstore;

constexpr size_t segment_size = 8;

constexpr const char *usage_text =
    "usage: pbstore init|check|path|--help\n"
    "  init   create the database when missing and the shared selection segment\n"
    "         (mode 0600) with the saved selection, as a device does at boot\n"
    "  check  SQLite's integrity check and the store's invariants (status 1 on problems)\n"
    "  path   print the database path in use (PHONEBOOK_DB, else the user's data folder)\n";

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

bool set_up_segment(int32_t book) {
  int id = shmget(selection_key, segment_size, IPC_CREAT | 0600);
  if (id == -1) {
    std::fprintf(stderr, "pbstore: cannot create the selection segment (key 0x%08x): %s\n",
                 static_cast<unsigned>(selection_key), std::strerror(errno));
    return false;
  }
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) == 0 && (info.shm_perm.mode & 0777) != 0600) {
    // A segment made earlier (the module makes it with no permission bits).
    info.shm_perm.mode = static_cast<unsigned short>((info.shm_perm.mode & ~0777u) | 0600u);
    if (shmctl(id, IPC_SET, &info) != 0)
      std::fprintf(stderr, "pbstore: warning: cannot set the segment's mode to 0600: %s\n",
                   std::strerror(errno));
  }
  void *area = shmat(id, nullptr, 0);
  if (area == reinterpret_cast<void *>(-1)) {
    std::fprintf(stderr, "pbstore: cannot attach the selection segment: %s\n",
                 std::strerror(errno));
    return false;
  }
  auto *words = static_cast<int32_t *>(area);
  __atomic_store_n(words + 1, book, __ATOMIC_RELAXED);
  __atomic_store_n(words, selection_magic, __ATOMIC_RELAXED);
  shmdt(area);
  return true;
}

int init() {
  store_db db(database_path(), true);
  std::printf("database: %s\n", db.path().c_str());
  const int32_t book = selection_to_restore(db);
  if (!set_up_segment(book)) return 1;
  std::printf("selection segment: key 0x%08x, selected book %d\n",
              static_cast<unsigned>(selection_key), book);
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
  if (argc != 2) return usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  try {
    if (command == "init") return init();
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
