// addsorted and clear_sortlist called directly, with small trees that
// report their own release.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mxml.h>

#include "api/libphonebooklua.h"

namespace {

// Feeds small mxml trees to addsorted and compares the global list from head to tail, the labels
// of released trees and the caller's counter with results written out by hand. Each tree holds a
// custom node pointing at a tree_tag that the fixture owns, so the tag outlives its tree and can
// still be read after the release. A tree handed to addsorted is the module's from then on; the
// tests delete none themselves. Because the list is global, the fixture empties it before and
// after every test, and checks the release counts only after that last clearing.
constexpr int32_t by_name = 0;
constexpr int32_t by_modified = 1;

// Each test tree carries a custom node whose destroy callback counts the
// tree's releases, so a test sees which trees were released and how often.
struct tree_tag {
  std::string label;
  int releases = 0;
};

// mxml calls this when the custom node is deleted along with its tree. It must not free the tag,
// which the fixture reads afterwards.
void count_release(void *data) { ++static_cast<tree_tag *>(data)->releases; }

// mxml asks for the type of a value by its parent element: mod_time content is parsed as an
// integer, other content is kept as text with its blanks.
mxml_type_t typed_like_entries(mxml_node_t *node) {
  const char *name = mxmlGetElement(node);
  return name && std::string(name) == "mod_time" ? MXML_INTEGER : MXML_OPAQUE;
}

class sorted_list : public testing::Test {
 protected:
  void SetUp() override { clear_sortlist(); }
  void TearDown() override {
    // Trees still listed get their one release here; a tree dropped earlier already has its own,
    // so a second release would show as 2 below.
    clear_sortlist();
    EXPECT_EQ(sortlist, nullptr);
    EXPECT_EQ(sortlist_end, nullptr);
    for (const auto &tag : tags)
      EXPECT_EQ(tag->releases, 1) << tag->label << " must be released exactly once";
  }

  // A tree labelled label, from the body of an entry document.
  mxml_node_t *tree(const std::string &label, const std::string &body) {
    const std::string text = "<contact>" + body + "</contact>";
    mxml_node_t *top = mxmlLoadString(nullptr, text.c_str(), typed_like_entries);
    EXPECT_NE(top, nullptr) << text;
    // Held by pointer so that the tag's address, kept in the custom node, stays valid when the
    // vector grows.
    tags.push_back(std::make_unique<tree_tag>(tree_tag{label, 0}));
    mxmlNewCustom(top, tags.back().get(), count_release);
    return top;
  }
  mxml_node_t *named(const std::string &name) {
    return tree(name, "<person><realName>" + name + "</realName></person>");
  }
  // Has neither a realName nor a mod_time, so it serves for a missing key in both sort modes.
  mxml_node_t *nameless(const std::string &label) { return tree(label, "<person/>"); }
  mxml_node_t *modified(const std::string &label, int time) {
    return tree(label, "<mod_time>" + std::to_string(time) + "</mod_time>");
  }

  // Looks only at the direct children of the top element, where tree() puts the custom node.
  static std::string label_of(const sortlist_node *node) {
    for (mxml_node_t *child = mxmlGetFirstChild(node->tree); child;
         child = mxmlGetNextSibling(child))
      if (mxmlGetType(child) == MXML_CUSTOM)
        return static_cast<const tree_tag *>(mxmlGetCustom(child))->label;
    return "?";
  }

  // The labels from head to tail, after checking the links both ways.
  static std::string list() {
    std::string labels;
    const sortlist_node *previous = nullptr;
    for (const sortlist_node *node = sortlist; node; node = node->next) {
      EXPECT_EQ(node->prev, previous) << "broken back link at " << label_of(node);
      labels += (labels.empty() ? "" : " ") + label_of(node);
      previous = node;
    }
    // After the loop previous is the last node, or null for an empty list, so this covers both
    // cases.
    EXPECT_EQ(sortlist_end, previous) << "the tail is not the last node";
    return labels;
  }

  // Labels come in the order the trees were made, not the order they were released.
  std::string released() const {
    std::string labels;
    for (const auto &tag : tags)
      if (tag->releases) labels += (labels.empty() ? "" : " ") + tag->label;
    return labels;
  }

  std::vector<std::unique_ptr<tree_tag>> tags;
  int32_t count = 0;
};

// t9b goes behind t9a, as only a strictly smaller time stops the walk; that pushes t5 off the full
// list. t1 belongs behind the tail t7, finds the list full and is dropped at once.
TEST_F(sorted_list, keeps_the_most_recent_times_up_to_the_limit) {
  int index = 0;
  for (auto [label, time] : std::vector<std::pair<const char *, int>>{
           {"t5", 5}, {"t9a", 9}, {"t7", 7}, {"t9b", 9}, {"t1", 1}})
    addsorted(modified(label, time), by_modified, 3, &count, index++, 4);
  EXPECT_EQ(list(), "t9a t9b t7");
  EXPECT_EQ(released(), "t5 t1");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(sortlist->entry_index, 1);
  EXPECT_EQ(sortlist->book_id, 4);
  EXPECT_EQ(sortlist_end->entry_index, 2);
  EXPECT_EQ(sortlist_end->time_key, 7);
}

TEST_F(sorted_list, drops_the_tail_when_a_name_comes_in_front_of_a_full_list) {
  addsorted(named("C"), by_name, 2, &count, 0, 0);
  addsorted(named("A"), by_name, 2, &count, 1, 0);
  EXPECT_EQ(list(), "A C");
  EXPECT_EQ(released(), "");
  addsorted(named("B"), by_name, 2, &count, 2, 0);
  EXPECT_EQ(list(), "A B");
  EXPECT_EQ(released(), "C");
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(sortlist->name_key, "A");
}

// Names equal but for case stay in order of arrival, since a new one goes before the first
// strictly greater name.
TEST_F(sorted_list, compares_names_without_regard_to_case) {
  for (const char *name : {"bob", "Anna", "anna", "ANNA", "Carl", "b0b", "[x]"})
    addsorted(named(name), by_name, 0, &count, 0, 0);
  // '[' lies between the capitals and the small letters; letters compare as
  // small ones, so it sorts before every letter.
  EXPECT_EQ(list(), "[x] Anna anna ANNA b0b bob Carl");
  EXPECT_EQ(count, 7);
}

TEST_F(sorted_list, appends_behind_a_nameless_tail_until_a_named_node_follows) {
  addsorted(named("M"), by_name, 0, &count, 0, 0);
  addsorted(nameless("none"), by_name, 0, &count, 1, 0);
  addsorted(named("T"), by_name, 0, &count, 2, 0);
  EXPECT_EQ(list(), "M none T") << "behind the nameless tail, whatever the name";
  addsorted(named("C"), by_name, 0, &count, 3, 0);
  // P sorts before the tail T, so it is placed by a walk from the head, which passes M and the
  // nameless node and stops at T.
  addsorted(named("P"), by_name, 0, &count, 4, 0);
  EXPECT_EQ(list(), "C M none P T") << "the nameless node keeps its place";
  addsorted(nameless("none2"), by_name, 0, &count, 5, 0);
  EXPECT_EQ(list(), "C M none P T none2");
  EXPECT_EQ(count, 6);
}

TEST_F(sorted_list, drops_what_comes_behind_a_nameless_tail_of_a_full_list) {
  addsorted(named("B"), by_name, 2, &count, 0, 0);
  addsorted(nameless("none"), by_name, 2, &count, 1, 0);
  // A would sort before B, but a nameless tail sends it to the end without a comparison, and there
  // the list is full.
  addsorted(named("A"), by_name, 2, &count, 2, 0);
  EXPECT_EQ(list(), "B none");
  EXPECT_EQ(released(), "A");
}

TEST_F(sorted_list, places_a_missing_time_as_zero) {
  addsorted(modified("t3", 3), by_modified, 0, &count, 0, 0);
  addsorted(modified("t-2", -2), by_modified, 0, &count, 1, 0);
  addsorted(nameless("none"), by_modified, 0, &count, 2, 0);
  addsorted(modified("t0", 0), by_modified, 0, &count, 3, 0);
  EXPECT_EQ(list(), "t3 none t0 t-2");
}

TEST_F(sorted_list, limit_zero_keeps_all_and_a_negative_limit_none) {
  for (int i = 0; i < 4; ++i)
    addsorted(modified("k" + std::to_string(i), i), by_modified, 0, &count, i, 0);
  EXPECT_EQ(list(), "k3 k2 k1 k0");
  EXPECT_EQ(count, 4);
  clear_sortlist();
  // clear_sortlist does not touch the counter, which still stands at 4 here.
  count = 0;
  for (int i = 0; i < 3; ++i)
    addsorted(named("n" + std::to_string(i)), by_name, -1, &count, i, 0);
  addsorted(modified("m", 5), by_modified, -3, &count, 3, 0);
  EXPECT_EQ(list(), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(released(), "k0 k1 k2 k3 n0 n1 n2 m");
}

// Mode 7 compares nothing: each entry goes to the end until two are held, so "late" is dropped
// despite its newer time.
TEST_F(sorted_list, other_modes_keep_arrival_order_and_the_first_entries) {
  addsorted(modified("first", 1), 7, 2, &count, 0, 0);
  addsorted(named("A"), 7, 2, &count, 1, 0);
  addsorted(modified("late", 9), 7, 2, &count, 2, 0);
  EXPECT_EQ(list(), "first A");
  EXPECT_EQ(released(), "late");
  EXPECT_EQ(sortlist->name_key, nullptr) << "no key is taken in another mode";
  EXPECT_EQ(sortlist->time_key, 0);
}

TEST_F(sorted_list, null_counter_releases_the_tree_and_null_tree_does_nothing) {
  addsorted(named("kept"), by_name, 0, &count, 0, 0);
  addsorted(named("orphan"), by_name, 0, nullptr, 1, 0);
  addsorted(nullptr, by_name, 0, &count, 2, 0);
  addsorted(nullptr, by_name, 0, nullptr, 3, 0);
  EXPECT_EQ(list(), "kept");
  EXPECT_EQ(released(), "orphan");
  EXPECT_EQ(count, 1);
}

TEST_F(sorted_list, clear_releases_every_tree_once_and_leaves_it_empty) {
  clear_sortlist();
  EXPECT_EQ(sortlist, nullptr);
  EXPECT_EQ(sortlist_end, nullptr);
  for (const char *name : {"D", "B", "C", "A"}) addsorted(named(name), by_name, 0, &count, 0, 0);
  EXPECT_EQ(list(), "A B C D");
  clear_sortlist();
  EXPECT_EQ(sortlist, nullptr);
  EXPECT_EQ(sortlist_end, nullptr);
  EXPECT_EQ(released(), "D B C A");
  EXPECT_EQ(count, 4) << "clear_sortlist leaves the caller's counter alone";
}

}  // namespace
