// read_entry and read_entry_by_uid: arguments, store calls, failures and
// what is given back on every path.
#include <string>
#include <vector>

#include <mxml.h>

#include "tests/fake_store/fake_store.h"
#include "tests/entry/load_probe.h"
#include "tests/harness/lua_harness.h"
#include "platform/mxml_encoding/mxml_encoding.h"

namespace {

using strings = std::vector<std::string>;

constexpr int32_t book = 2;
const std::string entry_document =
    "<contact><person><realName>Ann</realName></person>"
    "<telephony nid=\"2\"><number type=\"home\" id=\"1\">0301</number></telephony>"
    "<category>1</category><uniqueid>41</uniqueid></contact>";
// The table of entry_document; idx is "idx=N," or empty.
std::string entry_table(const std::string &idx = "idx=0,") {
  return "{category=1," + idx +
         R"(name="Ann",numbers={{id=1,number="0301",type="home"}},ringetoneidx=0,uid=41})";
}

class entry_reads : public loaded_module_test {
 protected:
  void SetUp() override {
    loaded_module_test::SetUp();
    fake_store::add_book(book, "Two");
  }
};

TEST_F(entry_reads, read_by_index_and_by_uid) {
  fake_store::set_entries(book, {"<contact><uniqueid>40</uniqueid></contact>", entry_document});
  EXPECT_EQ(run("return pb.read_entry(1, 2)"), entry_table("idx=1,"));
  EXPECT_EQ(run("return pb.read_entry_by_uid(40, 2)"), "{category=0,ringetoneidx=0,uid=40}");
  EXPECT_EQ(fake_store::log(),
            (strings{"pb_read_entry(2,1)", "pb_free_buffer()",
                     "pb_read_entry_by_unique_id(2,\"40\")", "pb_free_buffer()"}));
}

TEST_F(entry_reads, argument_errors_come_before_the_store) {
  const struct {
    const char *call;
    const char *error;
  } cases[] = {
      {"pb.read_entry()", "bad argument #1 to 'read_entry' (number expected, got no value)"},
      {"pb.read_entry(4, nil)", "bad argument #2 to 'read_entry' (number expected, got nil)"},
      {"pb.read_entry('four', 2)", "bad argument #1 to 'read_entry' (number expected, got string)"},
      {"pb.read_entry_by_uid()",
       "bad argument #1 to 'read_entry_by_uid' (number expected, got no value)"},
      {"pb.read_entry_by_uid(4, nil)",
       "bad argument #2 to 'read_entry_by_uid' (number expected, got nil)"},
      {"pb.read_entry_by_uid(4, {})",
       "bad argument #2 to 'read_entry_by_uid' (number expected, got table)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run(std::string("return ") + c.call), std::string("error: ") + c.error);
  }
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(entry_reads, uid_text_reaches_the_store_as_signed_decimal) {
  const struct {
    const char *uid;
    const char *text;
  } cases[] = {
      {"-5", "\"-5\""},
      {"0", "\"0\""},
      // 2^31 with single precision: its bit pattern is -2^31.
      {"2147483647", per_precision("\"2147483647\"", "\"-2147483648\"")},
      {"-2147483648", "\"-2147483648\""},
      {"'12'", "\"12\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uid);
    fake_store::clear_log();
    EXPECT_EQ(run(std::string("return pb.read_entry_by_uid(") + c.uid + ", 2)"), "{}");
    EXPECT_EQ(fake_store::log(),
              strings{std::string("pb_read_entry_by_unique_id(2,") + c.text + ")"});
  }
}

TEST_F(entry_reads, one_argument_reads_the_book_selected_at_call_time) {
  fake_store::add_book(3, "Three");
  fake_store::set_entries(3, {entry_document});
  ASSERT_EQ(run("pb.select_book(3)"), "");
  fake_store::clear_log();
  EXPECT_EQ(run("return pb.read_entry(0)"), entry_table());
  EXPECT_EQ(run("return pb.read_entry_by_uid(41).uid"), "41");
  // Another process selects book 255 behind the module's back.
  selection_segment::set_word(1, 255);
  fake_store::set_entries(255, {entry_document});
  EXPECT_EQ(run("return pb.read_entry(0).numbers[1].number"), "\"**0301\"");
  // Arguments after the book change nothing.
  EXPECT_EQ(run("return pb.read_entry_by_uid(41, 3, 'x', {}).uid"), "41");
  EXPECT_EQ(fake_store::calls("pb_read_entry"),
            (strings{"pb_read_entry(3,0)", "pb_read_entry(255,0)"}));
  EXPECT_EQ(fake_store::calls("pb_read_entry_by_unique_id"),
            (strings{"pb_read_entry_by_unique_id(3,\"41\")",
                     "pb_read_entry_by_unique_id(3,\"41\")"}));
}

TEST_F(entry_reads, store_failure_gives_an_empty_table_and_nothing_back) {
  for (int32_t result : {1, -1, 7}) {
    SCOPED_TRACE(result);
    fake_store::reset();
    fake_store::add_book(book, "Two");
    fake_store::set_entries(book, {entry_document});
    fake_store::fail("pb_read_entry", result);
    fake_store::fail("pb_read_entry_by_unique_id", result);
    EXPECT_EQ(run("return pb.read_entry(0, 2)"), "{}");
    EXPECT_EQ(run("return pb.read_entry_by_uid(41, 2)"), "{}");
    EXPECT_TRUE(fake_store::calls("pb_free_buffer").empty());
  }
  // Entries the store itself does not hand out.
  fake_store::reset();
  fake_store::add_book(book, "Two");
  fake_store::set_entries(book, {entry_document});
  EXPECT_EQ(run("return pb.read_entry(5, 2), pb.read_entry(-1, 9), pb.read_entry_by_uid(3, 2)"),
            "{}, {}, {}");
  EXPECT_TRUE(fake_store::calls("pb_free_buffer").empty());
}

// Documents the XML library refuses, and two it hands back as a tree while
// reporting an error (a bad integer or a control character directly in the
// top element).
const char *const unloadable_documents[] = {
    "",
    "not xml",
    "<contact><realName>Ann</contact>",
    "<contact><category>abc</category></contact>",
    "<contact><person><uniqueid>1.5</uniqueid></person></contact>",
    "<contact><ringTone>08</ringTone></contact>",
    "<uniqueid>abc</uniqueid>",
    "<contact>\x01</contact>",
    "<contact>&unknown;</contact>",
    "<contact/><contact/>",
    "<contact><realName>\xff</realName></contact>",
};

TEST_F(entry_reads, unloadable_document_gives_an_empty_table_silently) {
  // The library's default error report goes to stderr; the module must
  // install its own.
  mxmlSetErrorCallback(nullptr);
  for (const char *document : unloadable_documents) {
    SCOPED_TRACE(document);
    fake_store::set_entries(book, {document});
    fake_store::clear_log();
    testing::internal::CaptureStderr();
    const std::string result = run("return pb.read_entry(0, 2)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, "{}");
    EXPECT_EQ(fake_store::log(), (strings{"pb_read_entry(2,0)", "pb_free_buffer()"}));
  }
  // The library's default is back afterwards: a host's own load does not
  // call into the module, which may be unloaded by then.
  testing::internal::CaptureStderr();
  EXPECT_EQ(mxmlLoadString(nullptr, "<a><b></a>", MXML_OPAQUE_CALLBACK), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("mxml: ", 0), 0u);
}

// Mini-XML 3.3.1 loses the root element when the root's own attributes are
// malformed; the module's load leaves it nothing to lose (valgrind and
// LeakSanitizer run without suppressions).
TEST_F(entry_reads, malformed_root_attributes_read_as_unloadable) {
  mxmlSetErrorCallback(nullptr);
  for (const char *document : {"<contact x></contact>", "<contact a=\"1\" a=\"2\"/>"}) {
    SCOPED_TRACE(document);
    fake_store::set_entries(book, {document});
    fake_store::clear_log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("return pb.read_entry(0, 2)"), "{}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fake_store::log(), (strings{"pb_read_entry(2,0)", "pb_free_buffer()"}));
  }
}

TEST_F(entry_reads, input_encoding_is_0_for_the_load_and_restored_after) {
  const struct {
    const char *rule;
    std::string document;
    std::string result;
  } cases[] = {
      {"loaded", entry_document, entry_table()},
      {"refused", "<contact><a></contact>", "{}"},
      {"tree with an error report", "<category>x</category>", "{}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rule);
    fake_store::set_entries(book, {c.document});
    mxmlSetInputEncoding(5);
    load_probe::reset();
    EXPECT_EQ(run("return pb.read_entry(0, 2)"), c.result);
    EXPECT_EQ(load_probe::encodings(), std::vector<int>{0});
    EXPECT_EQ(mxmlGetInputEncoding(), 5);
  }
  // No document, no load: the setting is not touched.
  load_probe::reset();
  EXPECT_EQ(run("return pb.read_entry(9, 2)"), "{}");
  EXPECT_TRUE(load_probe::encodings().empty());
  EXPECT_EQ(mxmlGetInputEncoding(), 5);
  mxmlSetInputEncoding(0);
}

// Every allocation of the interpreter fails after n successful ones, for
// n = 0, 1, 2, ... until the read gets through: whatever the point of
// failure, the tree and the buffer are released and the error reaches the
// script as the interpreter's memory error.
TEST_F(entry_reads, memory_exhaustion_releases_everything) {
  fake_store::set_entries(book, {entry_document, "<contact><a></contact>"});
  const struct {
    const char *call;
    std::string result;
  } cases[] = {
      {"return pb.read_entry(0, 2)", entry_table()},
      {"return pb.read_entry_by_uid(41, 2)", entry_table("")},
      {"return pb.read_entry(1, 2)", "{}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    int failures_after_the_load = 0;
    std::string result;
    const long failed = lua.exhaust_memory(
        fake_store::clear_log, [&] { result = run(c.call); },
        [&](long) {
          EXPECT_FALSE(fake_store::lock_held());
          EXPECT_EQ(fake_store::buffers_out(), 0);
          if (result == c.result) return true;
          EXPECT_EQ(result, "error: not enough memory");
          if (!fake_store::calls("pb_free_buffer").empty()) ++failures_after_the_load;
          return false;
        },
        10000);
    EXPECT_GT(failed, failures_after_the_load) << "no failure came before the load";
    EXPECT_GT(failures_after_the_load, 0) << "no failure while the buffer was held";
  }
}

}  // namespace
