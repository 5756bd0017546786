// Where the store finds its database and what it does when it cannot write
// it: the folder of PHONEBOOK_DB, relative paths, read-only databases and
// the diagnostics of failing calls.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;
using opening = store_test;

TEST_F(opening, the_folders_of_phonebook_db_are_made_owner_only) {
  database = folder + "/made/on/use/phonebook.db";
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  add_entry(0, entry_document("A"));
  EXPECT_EQ(entry_count(0), 1);
  for (const std::string made : {"/made", "/made/on", "/made/on/use"}) {
    struct stat info {};
    ASSERT_EQ(stat((folder + made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

// A relative PHONEBOOK_DB is resolved once: a later change of the working
// folder does not move the store.
TEST_F(opening, a_relative_path_is_resolved_once_and_printed_absolute) {
  const std::string before = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  setenv("PHONEBOOK_DB", "relative.db", 1);
  EXPECT_EQ(run_pbstore({"path"}).output, folder + "/relative.db\n");
  add_entry(0, entry_document("A"));
  const std::string elsewhere = folder + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  add_entry(0, entry_document("B"));
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/relative.db"));
  ASSERT_EQ(chdir(before.c_str()), 0);
}

// A database on a read-only mount (made and closed cleanly, so that SQLite
// finds no -wal or -shm file there) can be read; changes fail with the
// store's error.  The mount lives in a private mount namespace of a child.
TEST_F(opening, a_database_on_a_read_only_mount_is_read_and_refuses_changes) {
  const std::string writable = folder + "/writable", mounted = folder + "/mounted";
  std::filesystem::create_directory(writable);
  std::filesystem::create_directory(mounted);
  setenv("PHONEBOOK_DB", (writable + "/phonebook.db").c_str(), 1);
  int32_t book = -1;
  ASSERT_EQ(pb_create_new_book("Kept", &book), 0);
  add_entry(book, entry_document("Ann"));
  add_entry(book, entry_document("Bea"));
  // The fork closes this process's connections: the database is whole.
  const std::string result = in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: no private mount namespace: ") + std::strerror(errno);
    if (mount(writable.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("skip: cannot mount: ") + std::strerror(errno);
    setenv("PHONEBOOK_DB", (mounted + "/phonebook.db").c_str(), 1);
    std::string failures;
    failures += expect_equal(entry_count(book), 2, "entries read");
    if (names_in(book) != std::vector<std::string>{"Ann", "Bea"}) failures += "names differ\n";
    char *name = nullptr;
    int32_t next = 0, modified = 0;
    failures += expect_equal(pb_get_phonebook_name_modtime(book, &name, &next, &modified), 0,
                             "book name");
    if (!name || std::string(name) != "Kept") failures += "the book's name is not read\n";
    pb_free_buffer(name);
    int32_t index = -1;
    failures += expect_equal(pb_write_entry(book, &index, entry_document("C").c_str()),
                             static_cast<int32_t>(storage_error), "a write");
    failures += expect_equal(pb_lock(), static_cast<int32_t>(storage_error), "pb_lock");
    failures += expect_equal(pb_delete_entry(book, 0), static_cast<int32_t>(storage_error),
                             "a deletion");
    const auto checked = run_pbstore({"check"});
    failures += expect_equal(checked.status, 0, "pbstore check: " + checked.output);
    return failures;
  });
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
  EXPECT_EQ(names_in(book), (std::vector<std::string>{"Ann", "Bea"}));
}

// Library calls are silent unless PHONEBOOK_DEBUG=1, which writes each
// failure with its reason to stderr.
TEST_F(opening, failures_are_written_to_stderr_only_with_phonebook_debug) {
  const std::string links = folder + "/link.db";
  ASSERT_EQ(symlink((folder + "/elsewhere.db").c_str(), links.c_str()), 0);
  const auto stderr_of = [&](const char *debug) {
    return in_child([&]() -> std::string {
      int ends[2];
      if (pipe(ends) != 0 || dup2(ends[1], 2) == -1) return "no pipe";
      close(ends[1]);
      if (debug) setenv("PHONEBOOK_DEBUG", debug, 1);
      char *document = nullptr;
      pb_read_entry(77, 0, &document);
      pb_unlock();
      setenv("PHONEBOOK_DB", links.c_str(), 1);
      int32_t count = 0;
      pb_get_num_entries(0, &count);
      close(2);
      std::string text;
      char buffer[1024];
      ssize_t got;
      while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
      return text;
    });
  };
  EXPECT_EQ(stderr_of(nullptr), "");
  EXPECT_EQ(stderr_of("0"), "");
  const std::string written = stderr_of("1");
  for (const std::string &line : std::vector<std::string>
       {std::string("libphonebook: pb_read_entry: no such book, entry or unique id (result 1)\n"),
        "libphonebook: pb_unlock: unlock by a thread that does not hold the store lock (result 5)\n",
        "libphonebook: pb_get_num_entries: " + links +
            " is a symbolic link; the store does not follow it (result 8)\n"})
    EXPECT_NE(written.find(line), std::string::npos) << written;
}

}  // namespace
