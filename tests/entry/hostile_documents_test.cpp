// Documents that the XML library cannot read safely, documents on which it
// loses nodes, and a store that hands no document out: none of them may
// reach past a text, leak or crash; each reads as an unreadable entry.
#include <string>
#include <vector>

#include <mxml.h>

#include "entry/safe_text.h"
#include "tests/fake_store/fake_store.h"
#include "tests/entry/load_probe.h"
#include "tests/harness/lua_harness.h"

namespace {

using strings = std::vector<std::string>;

constexpr int32_t book = 2;

TEST(safe_text, refuses_every_text_with_a_byte_order_mark_byte) {
  const struct {
    const char *text;
    bool safe;
  } cases[] = {
      {"", true},
      {"<contact><realName>Jörg</realName></contact>", true},
      {"<a>\xf0\x9f\x93\x9e</a>", true},
      {"\xef\xbb\xbf<a/>", true},  // the UTF-8 byte order mark is UTF-8
      // A multi-byte lead byte before the end: the reader stops at the NUL.
      {"<a>\xc3", true},
      {"<a>\xe2\x82", true},
      {"<a>\xf0\x9f\x93", true},
      // FF FE / FE FF switch the reader to UTF-16 wherever a character starts.
      {"\xff\xfe<\0a\0/\0>\0", false},
      {"\xfe\xff\0<\0a\0/\0>", false},
      {"<a>x\xff\xfe</a>", false},
      {"<a b=\"\xfe\xff\"/>", false},
      {"<a><!-- \xff\xfe --></a>", false},
      // A lone FE or FF ends the text early: refused all the same.
      {"<a>\xff</a>", false},
      {"<a>\xfe</a>", false},
      {"<a>\xc3\xff</a>", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_safe_to_load(c.text), c.safe);
  }
  EXPECT_FALSE(is_safe_to_load(nullptr));
}

class hostile_documents : public loaded_module_test {
 protected:
  void SetUp() override {
    loaded_module_test::SetUp();
    fake_store::add_book(book, "Two");
    mxmlSetErrorCallback(nullptr);  // the module must install its own
  }
};

// Documents whose bytes would switch the library to UTF-16 part way; it
// would then read past the end of the store's buffer.
const char *const utf16_switching_documents[] = {
    "<contact><realName>a\xff\xfe</realName></contact>",
    "<contact><realName>Ann</realName></contact>\xfe\xff",
    "<contact><imageURL>\xfe\xff\x00</imageURL></contact>",
    "\xff\xfe<contact/>",
};

TEST_F(hostile_documents, utf16_switching_bytes_never_reach_the_library) {
  for (const char *document : utf16_switching_documents) {
    SCOPED_TRACE(document);
    fake_store::set_entries(book, {document});
    load_probe::reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("return pb.read_entry(0, 2), pb.read_entry_by_uid(0, 2)"), "{}, {}");
    EXPECT_EQ(run("return #pb.read_book(0, 0, pb.sort_by_name, 2),"
                  " #pb.read_book(1, 0, pb.sort_by_name, 2)"),
              "0, 0");
    ASSERT_EQ(run("pb.select_book(2)"), "");
    EXPECT_EQ(run("return pb.get_all_quickdials(), pb.get_all_vanity_codes()"), "{}, {}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(load_probe::encodings().empty()) << "the library was handed the text";
  }
}

// A text that ends inside a multi-byte character is the library's own to
// refuse: its reader checks every continuation byte before it reads on, so
// it stops at the NUL (the sanitizer build's instrumented library and
// valgrind would see a read past the end).
TEST_F(hostile_documents, text_ending_inside_a_character_is_refused_by_the_library) {
  for (const char *document : {"<contact><realName>\xc3", "<contact><realName>\xe2\x82",
                               "<contact a=\"\xf0\x9f\x93", "<contact>&#x"}) {
    SCOPED_TRACE(document);
    fake_store::set_entries(book, {document});
    load_probe::reset();
    EXPECT_EQ(run("return pb.read_entry(0, 2)"), "{}");
    EXPECT_FALSE(load_probe::encodings().empty());
  }
}

// The library loses the root element when the root's own attributes are
// malformed, and a value node when text after the root is followed by
// another tag: in neither case is the node linked to anything it frees.
// The module loads so that every node has an owner; such documents read as
// not loaded, and valgrind and LeakSanitizer see no leak.
TEST_F(hostile_documents, documents_the_library_loses_nodes_on_do_not_leak) {
  for (const char *document : {
           "<contact x></contact>",
           "<contact a=\"1\" a=\"2\"/>",
           "<contact a=\"&bogus;\"><realName>Ann</realName></contact>",
           "<contact a=\"\xe2\x82\"/>",
           "<contact></contact>text<second/>",
           "<contact><realName>Ann</realName></contact>\n<!-- after -->",
           "<category>1</category>5<x/>",
       }) {
    SCOPED_TRACE(document);
    fake_store::set_entries(book, {document});
    fake_store::clear_log();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(run("return pb.read_entry(0, 2)"), "{}");
    EXPECT_EQ(run("return #pb.read_book(0, 0, pb.sort_by_modified, 2)"), "0");
    EXPECT_EQ(fake_store::calls("pb_free_buffer").size(), 51u);
  }
}

// What the library does load keeps its shape: a declaration before the root
// holds the entry, text after the root is dropped, a comment alone is an
// entry without fields.
TEST_F(hostile_documents, loadable_documents_keep_their_shape) {
  const struct {
    const char *document;
    const char *table;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<contact><realName>Ann</realName></contact>",
       "{category=0,idx=0,name=\"Ann\",ringetoneidx=0,uid=0}"},
      {"<!DOCTYPE contact><contact><uniqueid>4</uniqueid></contact>",
       "{category=0,idx=0,ringetoneidx=0,uid=4}"},
      {"<contact><uniqueid>5</uniqueid></contact>\n  trailing text",
       "{category=0,idx=0,ringetoneidx=0,uid=5}"},
      {"\xef\xbb\xbf<contact><uniqueid>6</uniqueid></contact>",
       "{category=0,idx=0,ringetoneidx=0,uid=6}"},
      {"<!-- only a comment -->", "{category=0,idx=0,ringetoneidx=0,uid=0}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.document);
    fake_store::set_entries(book, {c.document});
    EXPECT_EQ(run("return pb.read_entry(0, 2)"), c.table);
  }
}

// A store that reports success and hands no document out: the entry is
// unreadable, nothing is given back, nothing crashes.
TEST_F(hostile_documents, success_without_a_document_reads_as_unreadable) {
  fake_store::set_entries(book, {"<contact><uniqueid>1</uniqueid></contact>",
                                 "<contact><uniqueid>2</uniqueid></contact>"});
  fake_store::withhold_buffer("pb_read_entry");
  fake_store::withhold_buffer("pb_read_entry_by_unique_id");
  EXPECT_EQ(run("return pb.read_entry(0, 2), pb.read_entry_by_uid(1, 2)"), "{}, {}");
  EXPECT_TRUE(fake_store::calls("pb_free_buffer").empty());
}

}  // namespace
