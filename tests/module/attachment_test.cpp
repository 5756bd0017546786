// The shared selection area across many openings of the module in one
// process: one attachment per segment, the old one given up when the
// segment changes, while interpreters opened earlier go on working.
#include <memory>
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace {

class attachment : public module_test {};

TEST_F(attachment, openings_keep_one_attachment_of_the_same_segment) {
  selection_segment::create(8, 0600);
  ASSERT_EQ(run(require_module), "");
  for (int i = 0; i < 500; ++i) {
    lua_harness other;
    ASSERT_EQ(other.run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  }
  EXPECT_EQ(selection_segment::mappings(), 1);
  // Interpreters open at the same time share the attachment.
  std::vector<std::unique_ptr<lua_harness>> open;
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<lua_harness>());
    ASSERT_EQ(open.back()->run(require_module), "");
  }
  EXPECT_EQ(selection_segment::mappings(), 1);
  EXPECT_EQ(run("pb.select_book(4); return pb.get_book_id()"), "4");
  EXPECT_EQ(open.front()->run("return pb.get_book_id()"), "4");
}

TEST_F(attachment, a_new_segment_replaces_the_old_attachment) {
  selection_segment::create(8, 0600);
  ASSERT_EQ(run(std::string(require_module) + "; pb.select_book(3)"), "");
  // Someone removes the segment and makes a new one; the next opening
  // attaches that and lets the old one go.
  selection_segment::create(8, 0600);
  lua_harness later;
  ASSERT_EQ(later.run(std::string(require_module) + "; return pb.get_book_id()"), "0");
  EXPECT_EQ(selection_segment::mappings(), 1);
  // The interpreter opened first goes on, over the new area.
  EXPECT_EQ(run("pb.select_book(5); return pb.get_book_id()"), "5");
  EXPECT_EQ(selection_segment::word(1), 5);
  EXPECT_EQ(later.run("return pb.get_book_id()"), "5");
}

}  // namespace
