// get_book_id and select_book over the shared selection area.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace {

class selection : public loaded_module_test {};

TEST_F(selection, stores_a_new_book_then_saves_once) {
  int32_t word_at_save = -100;
  // Records the word while the save is in progress; -100 left over would mean the hook never ran.
  fake_store::on_save([&] { word_at_save = selection_segment::word(1); });
  // select('#', ...) counts results, so 0 means select_book returns nothing, not even nil.
  EXPECT_EQ(run("return select('#', pb.select_book(254)), pb.get_book_id()"), "0, 254");
  EXPECT_EQ(fake_store::log(), std::vector<std::string>{"pb_save_lua_shared_mem()"});
  EXPECT_EQ(word_at_save, 254) << "the id is stored before the store is told";
  EXPECT_EQ(selection_segment::word(1), 254);
}

TEST_F(selection, ignores_unselectable_and_current_ids) {
  ASSERT_EQ(run("pb.select_book(3)"), "");
  fake_store::clear_log();
  // 4294967296 is 2^32, which saturates to INT32_MAX instead of wrapping to book 0; 3 is already
  // selected, so it causes no save either.
  for (const char *id : {"255", "300", "-1", "3", "4294967296", "-2147483648"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run(std::string("return select('#', pb.select_book(") + id + ")), pb.get_book_id()"),
              "0, 3");
  }
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(selection, keeps_the_selection_whatever_the_save_returns) {
  fake_store::fail("pb_save_lua_shared_mem", 5);
  EXPECT_EQ(run("pb.select_book(9); return pb.get_book_id()"), "9");
}

TEST_F(selection, get_book_id_reports_the_word_unchanged) {
  // Set directly because select_book refuses 255; reading filters nothing.
  selection_segment::set_word(1, 255);
  EXPECT_EQ(run("return pb.get_book_id()"), "255");
  selection_segment::set_word(1, -7);
  EXPECT_EQ(run("return pb.get_book_id()"), "-7");
}

TEST_F(selection, is_shared_with_other_processes) {
  // Without the magic, the child's require would reset the selection to 0 and it would not see 42.
  selection_segment::set_word(0, 0x70626420);  // as the system does at boot
  ASSERT_EQ(run("pb.select_book(42)"), "");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    lua_harness other;
    const std::string seen = other.run(std::string(require_module) + "; return pb.get_book_id()");
    const std::string changed = other.run("pb.select_book(17)");
    // _exit keeps the child from running the fixture's TearDown and the remaining tests; its
    // status carries the verdict to the parent.
    _exit(seen == "42" && changed == "" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run("return pb.get_book_id()"), "17") << "nothing caches the value";
}

}  // namespace
