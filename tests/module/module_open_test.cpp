// Opening the module: registration, the magic test and what happens when
// the shared selection area cannot be attached.
#include <bit>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace {

constexpr int32_t magic = 0x70626420;

class module_open : public module_test {};

TEST_F(module_open, registers_the_table_and_the_constants) {
  EXPECT_EQ(run(std::string(require_module) +
                "; return pb.sort_by_name, pb.sort_by_modified, pb == phonebooklua,"
                " package.loaded.phonebooklua == pb, type(pb.get_book_id)"),
            "0, 1, true, true, \"function\"");
  EXPECT_TRUE(fake_store::log().empty()) << "opening must not call the store";
}

TEST_F(module_open, the_table_holds_the_19_functions_and_the_two_constants) {
  EXPECT_EQ(run(std::string(require_module) + R"lua(
    local names = {}
    for name, value in pairs(pb) do names[#names + 1] = name .. ":" .. type(value) end
    table.sort(names)
    return table.concat(names, " "))lua"),
            "\"copy_entries_by_uid:function create_book:function delete_book:function "
            "delete_entries_by_uid:function delete_entry:function delete_entry_by_uid:function "
            "find_free_quickdial:function get_all_quickdials:function "
            "get_all_vanity_codes:function get_book_id:function get_book_list:function "
            "move_entries_by_uid:function read_book:function read_entry:function "
            "read_entry_by_uid:function read_internal_numbers_book:function "
            "select_book:function set_book_name:function sort_by_modified:number "
            "sort_by_name:number write_entry:function\"");
}

TEST_F(module_open, creates_a_missing_segment_with_no_permission_bits) {
  ASSERT_FALSE(selection_segment::exists());
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  const int id = shmget(0x70626420, 0, 0);
  ASSERT_NE(id, -1);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 8u);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0u);
  EXPECT_NE(selection_segment::word(0), magic) << "the module never writes the magic";
}

TEST_F(module_open, keeps_the_selection_when_the_magic_is_present) {
  selection_segment::create(8, 0600);
  selection_segment::set_word(0, magic);
  selection_segment::set_word(1, 7);
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "7");
  EXPECT_EQ(selection_segment::word(1), 7);
}

// The area byte by byte, as another program of the machine lays it out:
// the magic's four bytes and the selected book, both in the machine's own
// byte order ("pbd " and 00 00 00 07 on the big-endian device).
TEST_F(module_open, reads_and_writes_the_area_in_the_machine_byte_order) {
  const bool big_endian = std::endian::native == std::endian::big;
  const std::string book_7 = big_endian ? std::string("\0\0\0\7", 4) : std::string("\7\0\0\0", 4);
  const std::string book_254 =
      big_endian ? std::string("\0\0\0\xfe", 4) : std::string("\xfe\0\0\0", 4);
  const std::string other_order(selection_segment::magic_bytes.rbegin(),
                                selection_segment::magic_bytes.rend());
  selection_segment::create(8, 0600);
  selection_segment::set_bytes(selection_segment::magic_bytes + book_7);
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "7");
  EXPECT_EQ(run("pb.select_book(254)"), "");
  EXPECT_EQ(selection_segment::bytes(), selection_segment::magic_bytes + book_254);
  // The magic's bytes in the other order are no magic.
  selection_segment::set_bytes(other_order + book_7);
  lua_harness second;
  EXPECT_EQ(second.run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  EXPECT_EQ(selection_segment::bytes(), other_order + std::string(4, '\0'));
}

TEST_F(module_open, resets_the_selection_without_the_magic) {
  selection_segment::create(8, 0600);
  selection_segment::set_word(0, 0x20646270);  // the magic's bytes reversed
  selection_segment::set_word(1, 7);
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  EXPECT_EQ(selection_segment::word(0), 0x20646270) << "word 0 is never written";
  // Every opening tests again.
  selection_segment::set_word(1, 9);
  lua_harness second;
  EXPECT_EQ(second.run(std::string(require_module) + "; return pb.get_book_id()"), "0");
}

TEST_F(module_open, registers_nothing_when_the_segment_cannot_be_attached) {
  selection_segment::create(4, 0600);  // too small: the lookup fails for good
  EXPECT_EQ(run("local r = require 'libphonebooklua'; return r, phonebooklua, "
                "package.loaded.libphonebooklua"),
            "\"libphonebooklua\", nil, \"libphonebooklua\"");
  selection_segment::remove();
}

// A process without the privilege to bypass the permission bits 000 of a
// segment created by the module cannot attach it.
TEST_F(module_open, an_unprivileged_process_cannot_attach_a_segment_with_mode_000) {
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    lua_harness unprivileged;
    const std::string result =
        unprivileged.run("local r = require 'libphonebooklua'; return r, phonebooklua");
    _exit(result == "\"libphonebooklua\", nil" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no other user to switch to here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An interpreter opened the module, then a later opening in the same process
// failed to attach: the first interpreter's functions never use the missing
// area.  The selection reads as -1 and select_book does nothing.
TEST_F(module_open, functions_leave_a_missing_area_alone) {
  EXPECT_EQ(run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  selection_segment::create(4, 0600);
  lua_harness later;
  EXPECT_EQ(later.run("return (require 'libphonebooklua')"), "\"libphonebooklua\"");
  fake_store::clear_log();
  EXPECT_EQ(run("pb.select_book(3); return pb.get_book_id()"), "-1");
  EXPECT_TRUE(fake_store::log().empty());
  selection_segment::remove();
}

}  // namespace
