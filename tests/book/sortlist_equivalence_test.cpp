// addsorted against the plain walk: random sequences of entries go both
// into the module's sorted list and into a reference list here that places
// every entry by the tail test and the walk from the head, exactly as the
// list's rules say.  After every call the two lists must be the same node
// for node (order, trees, keys, entry indexes, books) and the counters
// equal.
//
// The sequences mix the cases that decide a place: names that differ only
// in case, equal names, empty and missing names, bytes above 0x7F; equal,
// negative and missing times; limits 0, 1, small and negative; both sort
// modes and others.  Now and then the head is unlinked and released as a
// reader's drain does, and a call comes without a counter or without a
// tree.  Each sequence starts the generator from its own number, so a
// failure repeats.
//
// A full sorted read (entry limit 0) does not park its entries in the list,
// and a read with a limit places them by a search; either must give the
// entries the list gives: the same random books read through the module
// and offered to addsorted come out alike.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include <gtest/gtest.h>
#include <mxml.h>

#include "api/libphonebooklua.h"
#include "tests/book/book_fixture.h"

namespace {

constexpr int32_t by_name = 0;
constexpr int32_t by_modified = 1;

// The reference list: what each node holds, in list order.
struct reference_node {
  mxml_node_t *tree;
  int32_t time_key;
  const char *name_key;
  int32_t entry_index;
  int32_t book_id;
};

struct reference_list {
  std::vector<reference_node> nodes;
  int32_t count = 0;
};

mxml_node_t *first_element(mxml_node_t *tree, const char *name) {
  return mxmlFindElement(tree, tree, name, nullptr, nullptr, MXML_DESCEND);
}

reference_node keyed_node(mxml_node_t *tree, int32_t mode, int32_t entry_index,
                          int32_t book_id) {
  reference_node node{tree, 0, nullptr, entry_index, book_id};
  if (mode == by_name) {
    if (mxml_node_t *element = first_element(tree, "realName"))
      if (mxml_node_t *text = mxmlGetFirstChild(element)) node.name_key = mxmlGetOpaque(text);
  } else if (mode == by_modified) {
    if (mxml_node_t *element = first_element(tree, "mod_time"))
      if (mxml_node_t *value = mxmlGetFirstChild(element)) node.time_key = mxmlGetInteger(value);
  }
  return node;
}

// The tail test: whether the new node goes behind the tail without a walk.
bool goes_to_tail(const reference_list &list, const reference_node &node, int32_t mode) {
  if (list.nodes.empty()) return true;
  const reference_node &tail = list.nodes.back();
  if (mode == by_name)
    return !node.name_key || !tail.name_key || strcasecmp(node.name_key, tail.name_key) >= 0;
  if (mode == by_modified) return tail.time_key >= node.time_key;
  return true;
}

// The walk from the head: the first node that sorts after the new one, or
// the end.
size_t walk(const reference_list &list, const reference_node &node, int32_t mode) {
  for (size_t at = 0; at < list.nodes.size(); ++at) {
    const reference_node &other = list.nodes[at];
    if (mode == by_name) {
      if (other.name_key && strcasecmp(other.name_key, node.name_key) > 0) return at;
    } else if (other.time_key < node.time_key) {
      return at;
    }
  }
  return list.nodes.size();
}

void reference_add(reference_list &list, const reference_node &node, int32_t mode,
                   int32_t limit) {
  const size_t place = goes_to_tail(list, node, mode) ? list.nodes.size() : walk(list, node, mode);
  if (place == list.nodes.size()) {
    if (list.count < limit || limit == 0) {
      list.nodes.push_back(node);
      ++list.count;
    }
    return;
  }
  list.nodes.insert(list.nodes.begin() + static_cast<long>(place), node);
  if (limit >= 1 && list.count == limit)
    list.nodes.pop_back();
  else
    ++list.count;
}

// Random entry documents.
class entry_maker {
 public:
  explicit entry_maker(uint32_t sequence) : rng_(sequence) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  std::string document() {
    std::string body;
    // Now and then an element of the same name in front, which the lookup
    // must not take for the entry's (it is not in document order first).
    body += name_part();
    if (below(3) != 0) body += time_part();
    if (below(8) == 0) body += "<person><realName>Zweiter</realName></person>";
    return "<contact>" + body + "</contact>";
  }

 private:
  std::string name_part() {
    static const char *const names[] = {
        "anna", "Anna", "ANNA", "aNNa", "bob", "Bob", "b0b", "Carl", "carl", "Zoe",
        "Zo\xc3\xab", "\xc3\x84rger", "\xc3\xa4rger", ("\xc3\xa9" "clair"), "Eclair", "[x]",
        "_under", "a b", " ", "10", "9", "M\xc3\xbcller", "MULLER", "muller", "Ida",
        // Long names that share their first bytes, in any case.
        "Carstens", "carstenS", "Carsten", "Carstens1", "Schneider", "SCHNEIDER",
        "schneiderin", "Schneidermann", "Mustermann A", "mustermann b", "MUSTERMANN a"};
    switch (below(10)) {
      case 0: return "<person/>";                            // no name
      case 1: return "<person><realName></realName></person>";  // empty
      default: break;
    }
    return std::string("<person><realName>") + names[below(std::size(names))] +
           "</realName></person>";
  }

  std::string time_part() {
    static const int32_t times[] = {0, 1, 5, 5, 7, 9, -1, -3, 2147483647, -2147483647 - 1};
    if (below(10) == 0) return "<mod_time></mod_time>";  // present, no value
    const int32_t time = below(2) ? times[below(std::size(times))]
                                  : static_cast<int32_t>(below(40)) - 20;
    return "<mod_time>" + std::to_string(time) + "</mod_time>";
  }

  std::mt19937 rng_;
};

mxml_type_t typed_like_entries(mxml_node_t *node) {
  const char *name = mxmlGetElement(node);
  return name && std::string(name) == "mod_time" ? MXML_INTEGER : MXML_OPAQUE;
}

std::string shown(const char *name) { return name ? '"' + std::string(name) + '"' : "null"; }

// The module's list against the reference, node for node; the message
// names the first difference.
std::string difference(const reference_list &reference, int32_t count) {
  if (count != reference.count)
    return "counter " + std::to_string(count) + ", expected " + std::to_string(reference.count);
  const sortlist_node *previous = nullptr;
  const sortlist_node *node = sortlist;
  for (size_t at = 0; at < reference.nodes.size(); ++at, previous = node, node = node->next) {
    const std::string where = "node " + std::to_string(at) + ": ";
    if (!node) return where + "missing, the list is shorter";
    const reference_node &expected = reference.nodes[at];
    if (node->prev != previous) return where + "broken back link";
    if (node->tree != expected.tree) return where + "another tree";
    if (node->name_key != expected.name_key)
      return where + "name key " + shown(node->name_key) + ", expected " +
             shown(expected.name_key);
    if (node->time_key != expected.time_key)
      return where + "time key " + std::to_string(node->time_key) + ", expected " +
             std::to_string(expected.time_key);
    if (node->entry_index != expected.entry_index || node->book_id != expected.book_id)
      return where + "another entry index or book";
  }
  if (node) return "the list is longer than " + std::to_string(reference.nodes.size());
  if (sortlist_end != previous) return "the tail is not the last node";
  return "";
}

// Unlinks and releases the head, as a reader's drain does.
void release_head(reference_list &reference) {
  sortlist_node *head = sortlist;
  sortlist = head->next;
  if (sortlist)
    sortlist->prev = nullptr;
  else
    sortlist_end = nullptr;
  mxmlDelete(head->tree);
  std::free(head);
  reference.nodes.erase(reference.nodes.begin());
}

struct sequence_shape {
  int32_t mode;
  int32_t limit;
  int entries;
};

sequence_shape shape_of(entry_maker &maker) {
  static const int32_t modes[] = {by_name, by_name, by_name, by_modified, by_modified, 2, 7, -1};
  static const int32_t limits[] = {0, 0, 1, 2, 3, 5, 8, 20, -1, -7};
  return {modes[maker.below(std::size(modes))], limits[maker.below(std::size(limits))],
          1 + static_cast<int>(maker.below(120))};
}

class sortlist_equivalence : public testing::Test {
 protected:
  void SetUp() override { clear_sortlist(); }
  void TearDown() override { clear_sortlist(); }
};

TEST_F(sortlist_equivalence, every_call_leaves_the_list_the_plain_walk_makes) {
  constexpr uint32_t sequences = 400;
  for (uint32_t sequence = 1; sequence <= sequences; ++sequence) {
    entry_maker maker(sequence);
    const sequence_shape shape = shape_of(maker);
    const int32_t book = static_cast<int32_t>(maker.below(3));
    reference_list reference;
    int32_t count = 0;
    clear_sortlist();
    for (int step = 0; step < shape.entries; ++step) {
      const std::string context = "sequence " + std::to_string(sequence) + ", mode " +
                                  std::to_string(shape.mode) + ", limit " +
                                  std::to_string(shape.limit) + ", step " + std::to_string(step);
      const uint32_t roll = maker.below(100);
      if (roll < 3 && !reference.nodes.empty()) {
        release_head(reference);
        ASSERT_EQ(difference(reference, count), "") << context << " (head released)";
        continue;
      }
      if (roll < 4) {
        addsorted(nullptr, shape.mode, shape.limit, &count, step, book);
        ASSERT_EQ(difference(reference, count), "") << context << " (no tree)";
        continue;
      }
      const std::string text = maker.document();
      mxml_node_t *tree = mxmlLoadString(nullptr, text.c_str(), typed_like_entries);
      ASSERT_NE(tree, nullptr) << text;
      if (roll < 5) {
        addsorted(tree, shape.mode, shape.limit, nullptr, step, book);  // released
        ASSERT_EQ(difference(reference, count), "") << context << " (no counter)";
        continue;
      }
      reference_add(reference, keyed_node(tree, shape.mode, step, book), shape.mode,
                    shape.limit);
      addsorted(tree, shape.mode, shape.limit, &count, step, book);
      ASSERT_EQ(difference(reference, count), "") << context << ", entry " << text;
    }
  }
}

// The uniqueid of each entry addsorted keeps for documents offered in
// order, in list order; the list is left empty.
std::string listed_uids(const std::vector<std::string> &documents, int32_t mode,
                        int32_t limit = 0) {
  clear_sortlist();
  int32_t count = 0;
  for (size_t at = 0; at < documents.size(); ++at)
    addsorted(mxmlLoadString(nullptr, documents[at].c_str(), typed_like_entries), mode, limit,
              &count, static_cast<int32_t>(at), 0);
  std::string uids;
  for (const sortlist_node *node = sortlist; node; node = node->next) {
    mxml_node_t *uid = first_element(node->tree, "uniqueid");
    uids += std::string(uids.empty() ? "" : " ") + mxmlGetOpaque(uid);
  }
  clear_sortlist();
  return uids;
}

class full_read_order : public book_test::fixture {};

TEST_F(full_read_order, a_full_sorted_read_orders_as_the_sorted_list_does) {
  ASSERT_EQ(run("function uids(list)\n"
                "  local out = {}\n"
                "  for i, e in ipairs(list) do out[i] = tostring(e.uid) end\n"
                "  return table.concat(out, ' ')\n"
                "end"),
            "");
  static const int32_t modes[] = {by_name, by_name, by_modified, 7};
  static const int32_t limits[] = {0, 0, 0, 1, 3, 10, 40, 1000, -1};
  for (uint32_t sequence = 1; sequence <= 150; ++sequence) {
    entry_maker maker(sequence);
    const int32_t mode = modes[maker.below(std::size(modes))];
    const int32_t limit = limits[maker.below(std::size(limits))];
    // The main book and the internal numbers book, entries numbered on
    // through both; now and then the main book in name order, as a store
    // that keeps that order hands it out.
    std::vector<std::string> main_book, numbers_book, both;
    const int main_entries = static_cast<int>(maker.below(60));
    const int numbers_entries = static_cast<int>(maker.below(8));
    for (int serial = 1; serial <= main_entries + numbers_entries; ++serial) {
      std::string text = maker.document();
      text.insert(text.size() - std::strlen("</contact>"),
                  "<uniqueid>" + std::to_string(serial) + "</uniqueid>");
      (serial <= main_entries ? main_book : numbers_book).push_back(text);
    }
    if (maker.below(3) == 0) {
      const std::string ordered = listed_uids(main_book, by_name);
      std::vector<std::string> in_order;
      for (size_t at = 0; at < ordered.size();) {
        const size_t end = std::min(ordered.find(' ', at), ordered.size());
        in_order.push_back(main_book[std::stoul(ordered.substr(at, end - at)) - 1]);
        at = end + 1;
      }
      main_book = in_order;
    }
    both = main_book;
    both.insert(both.end(), numbers_book.begin(), numbers_book.end());
    fake_store::reset();
    fake_store::add_book(3, "Three");
    fake_store::set_entries(3, main_book);
    fake_store::set_entries(255, numbers_book);
    const std::string context = "sequence " + std::to_string(sequence) + ", mode " +
                                std::to_string(mode) + ", limit " + std::to_string(limit);
    const std::string arguments = std::to_string(limit) + ", " + std::to_string(mode);
    EXPECT_EQ(run("return uids(pb.read_book(1, " + arguments + ", 3))"),
              '"' + listed_uids(both, mode, limit) + '"')
        << context << ", merged read";
    if (mode != by_name) {  // by name that book is read in store order
      EXPECT_EQ(run("return uids(pb.read_internal_numbers_book(" + arguments + "))"),
                '"' + listed_uids(numbers_book, mode, limit) + '"')
          << context << ", internal numbers book";
    }
    EXPECT_EQ(sortlist, nullptr);
  }
}

}  // namespace
