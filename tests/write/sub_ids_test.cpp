// The exported sub-element id functions, called directly on trees.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <mxml.h>

#include "api/libphonebooklua.h"

namespace {

// Deleting the root frees every node below it, so the plain node pointers found in a tree must not
// outlive its tree_ptr.
struct tree_deleter {
  void operator()(mxml_node_t *tree) const { mxmlDelete(tree); }
};
using tree_ptr = std::unique_ptr<mxml_node_t, tree_deleter>;

// The opaque callback keeps each text as one string, which mxmlGetOpaque needs below. A failed
// load is reported but still returns null, since a fatal assertion cannot be used in a function
// that returns a value.
tree_ptr load(const std::string &text) {
  tree_ptr tree(mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK));
  EXPECT_TRUE(tree) << text;
  return tree;
}

// Keeps a missing attribute apart from an empty one: the first counts as 1, the second is invalid.
std::optional<std::string> nid_of(mxml_node_t *container) {
  const char *nid = mxmlElementGetAttr(container, "nid");
  return nid ? std::optional<std::string>(nid) : std::nullopt;
}

// A counter is valid from 1 to 2147483646. Outside that range the result is 0, meaning no id, and
// the attribute stays as it is, even when an update was asked for.
TEST(next_free_sub_id, reads_and_advances_only_valid_counters) {
  const struct {
    std::optional<std::string> nid;  // nullopt: no attribute
    int32_t update;
    int32_t result;
    std::optional<std::string> nid_after;
  } cases[] = {
      {std::nullopt, 0, 1, std::nullopt},  // missing counts as 1
      {std::nullopt, 1, 1, "2"},
      {"5", 1, 5, "6"},
      {"5", 0, 5, "5"},
      {"5", 2, 5, "5"},                    // only 1 advances
      {" 7", 1, 7, "8"},                   // read as strtol reads it
      {"1", 1, 1, "2"},
      {"2147483646", 1, 2147483646, "2147483647"},
      {"0", 1, 0, "0"},
      {"-4", 1, 0, "-4"},
      {"abc", 1, 0, "abc"},
      {"", 1, 0, ""},
      {"2147483647", 1, 0, "2147483647"},
      {"99999999999", 1, 0, "99999999999"},
      {"-2147483648", 1, 0, "-2147483648"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nid.value_or("(none)") + " update " + std::to_string(c.update));
    tree_ptr tree = load(c.nid ? "<services nid=\"" + *c.nid + "\"/>" : "<services/>");
    EXPECT_EQ(get_next_free_sub_id(tree.get(), c.update), c.result);
    EXPECT_EQ(nid_of(tree.get()), c.nid_after);
  }
}

// The first call stores 2147483647, which is itself outside the valid range, so the second call
// gets 0 and the counter stops instead of overflowing.
TEST(next_free_sub_id, the_largest_counter_is_used_once) {
  tree_ptr tree = load("<telephony nid=\"2147483646\"/>");
  EXPECT_EQ(get_next_free_sub_id(tree.get(), 1), 2147483646);
  EXPECT_EQ(get_next_free_sub_id(tree.get(), 1), 0);
  EXPECT_EQ(nid_of(tree.get()), "2147483647");
}

TEST(next_free_sub_id, no_container_has_none) {
  EXPECT_EQ(get_next_free_sub_id(nullptr, 1), 0);
  EXPECT_EQ(get_next_free_sub_id(nullptr, 0), 0);
}

// The id is compared as unsigned decimal text: "03" and " 3" do not match 3, and 4294967295 is
// looked up under that text, not as -1.
TEST(find_sub_node, matches_the_exact_id_text_at_any_depth) {
  tree_ptr tree = load(
      "<contact id=\"3\"><services id=\"3\" nid=\"9\">"
      "<email id=\"03\">zero</email><email id=\" 3\">blank</email>"
      "<group><deep><anything id=\"3\">deep</anything></deep></group>"
      "<email id=\"3\">later</email><email id=\"4294967295\">max</email>"
      "<email id=\"2147483648\">high</email></services></contact>");
  // The search starts at services because the contact around it also has id 3.
  mxml_node_t *services =
      mxmlFindElement(tree.get(), tree.get(), "services", nullptr, nullptr, MXML_DESCEND);
  ASSERT_TRUE(services);

  mxml_node_t *found = find_sub_node_with_id(services, 3);
  ASSERT_TRUE(found);
  EXPECT_STREQ(mxmlGetElement(found), "anything") << "the first in document order";
  EXPECT_STREQ(mxmlGetOpaque(found), "deep");

  found = find_sub_node_with_id(services, 4294967295u);
  ASSERT_TRUE(found);
  EXPECT_STREQ(mxmlGetOpaque(found), "max");
  found = find_sub_node_with_id(services, 2147483648u);
  ASSERT_TRUE(found);
  EXPECT_STREQ(mxmlGetOpaque(found), "high");

  EXPECT_EQ(find_sub_node_with_id(services, 4), nullptr);
  EXPECT_EQ(find_sub_node_with_id(nullptr, 3), nullptr);
}

// The root's id would match exactly, and the child's "03" has only the same value, so nothing is
// found.
TEST(find_sub_node, never_matches_the_container_itself) {
  tree_ptr tree = load("<services id=\"3\"><email id=\"03\">a</email></services>");
  EXPECT_EQ(find_sub_node_with_id(tree.get(), 3), nullptr);
}

}  // namespace
