// write_entry: target choice, the store's setters, door intercom settings,
// failures, Lua errors under the lock and memory exhaustion.
#include "tests/fake_store/fake_store.h"
#include "tests/write/write_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Its uid is 7, and its only number has id 1 below nid 2. A table without a numbers list therefore
// removes that number, which is why the expected documents below show an empty telephony element.
const char small_entry[] =
    R"(<contact><person><realName>Old</realName><imageURL>old.png</imageURL></person>)"
    R"(<ringTone>1</ringTone><category>0</category><uniqueid>7</uniqueid>)"
    R"(<featureflags>3</featureflags><telephony nid="2"><number id="1">1</number></telephony>)"
    R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
    R"(</contact>)";

// Makes every setter add a mark of its call and value to the text it hands
// back, so that the written document shows which setter outputs the module
// carried on, in which order.  (What a real setter does to a document is
// tested over the real store.)
void mark_setter_outputs() {
  for (const char *call :
       {"pb_set_entry_name", "pb_set_entry_setup_ringtone", "pb_set_entry_category",
        "pb_set_entry_ImageURL", "pb_set_doorphone_videourl", "pb_set_doorphone_openerkey",
        "pb_set_feature", "pb_clear_feature"})
    fake_store::edit_with(call, [call](const std::string &document, const std::string &value) {
      // Works on a copy of what the module passed in. Marks of earlier setters are in the final
      // text only if the module handed each output on to the next setter; a stale document would
      // lack them.
      std::string marked = document;
      // Cuts off "pb_", so pb_set_entry_name leaves the element set_entry_name. A null value shows
      // as an empty element, as for the clearing image call.
      const std::string tag = std::string(call).substr(3);
      // Inserting before the last closing tag puts the marks in call order. The document has to
      // contain "</contact>" literally: without it rfind returns npos and insert throws.
      marked.insert(marked.rfind("</contact>"), "<" + tag + ">" + value + "</" + tag + ">");
      return marked;
    });
}

// The store calls that read and write, without the setters in between.
lines target_calls() {
  lines found;
  // rfind with position 0 matches at the start of the line only, so it is a prefix test. It
  // catches the calls by index and those by unique id alike.
  for (const std::string &line : fake_store::log())
    if (line.rfind("pb_read", 0) == 0 || line.rfind("pb_write", 0) == 0) found.push_back(line);
  return found;
}

// A numeric uid wins over idx. Strings count for neither key: uid='7' falls through to idx, and
// idx='0' acts like no idx at all, which is -1, a new entry. Fractions are cut towards zero, so
// 7.9 becomes 7, 0.9 becomes 0 and -1.5 becomes -1.
TEST_F(write_test, chooses_its_target_by_uid_then_idx) {
  const struct {
    const char *table;
    lines calls;
  } cases[] = {
      {"{uid=7}", {R"(pb_read_entry_by_unique_id(0,"7"))", "pb_write_entry_by_unique_id(0,null)"}},
      {"{uid=7, idx=5}", {R"(pb_read_entry_by_unique_id(0,"7"))", "pb_write_entry_by_unique_id(0,null)"}},
      {"{uid=7.9}", {R"(pb_read_entry_by_unique_id(0,"7"))", "pb_write_entry_by_unique_id(0,null)"}},
      {"{uid='7', idx=0}", {"pb_read_entry(0,0)", "pb_write_entry(0,0)"}},
      {"{idx=0.9}", {"pb_read_entry(0,0)", "pb_write_entry(0,0)"}},
      {"{}", {"pb_read_entry(0,-1)", "pb_write_entry(0,-1)"}},
      {"{idx=-1}", {"pb_read_entry(0,-1)", "pb_write_entry(0,-1)"}},
      {"{idx=-1.5}", {"pb_read_entry(0,-1)", "pb_write_entry(0,-1)"}},
      {"{idx='0'}", {"pb_read_entry(0,-1)", "pb_write_entry(0,-1)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(write(small_entry, c.table), "0");
    // The write by uid passes null, not the uid; the uniqueid inside the document then names the
    // entry, as the case with 3000000000 further down shows.
    EXPECT_EQ(target_calls(), c.calls);
  }
  // A new entry is added to the book.
  EXPECT_EQ(fake_store::entries(0).size(), 2u);
}

// Without uid, idx or book the entry goes to book 0 as a new one. It passes through the same merge
// as a stored entry, starting from the document the store supplies for new entries.
TEST_F(write_test, a_table_without_target_adds_a_new_entry) {
  fake_store::reset();
  fake_store::add_entry(0, small_entry);
  EXPECT_EQ(run("return pb.write_entry({name='New', numbers={{number='1', type='home'}},"
                " emails={{email='e@x'}}})"),
            "0");
  // The name is checked in the log because the fake's setter does not edit the text: realName
  // stays empty in the document compared below.
  EXPECT_EQ(fake_store::calls("pb_set_entry_name"), lines{R"(pb_set_entry_name("New"))"});
  const lines stored = fake_store::entries(0);
  // Has to be fatal, since stored[1] would otherwise be read past the end if nothing was added.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], small_entry);
  // The store's document for a new entry with the lists merged in.
  EXPECT_EQ(flat(stored[1]),
            R"(<contact><person><realName /></person>)"
            R"(<telephony nid="1"><number type="home">1</number></telephony>)"
            R"(<services nid="1"><email>e@x</email></services></contact>)");
  // Counts the document buffers handed out by successful reads since the last reset(), here one.
  expected_buffers_out = 1;
}

// Large values keep their 32 bits, but the two keys print them differently. A uid is shown
// unsigned, so -1 becomes 4294967295 and -2^31 becomes 2147483648; an idx is shown signed, so 2^31
// becomes -2147483648. per_precision takes the text for double precision first and the one for
// single precision second.
TEST_F(write_test, large_uids_and_indexes_keep_their_32_bit_pattern) {
  const struct {
    const char *table;
    const char *read;
  } cases[] = {
      {"{uid=2^31}", R"(pb_read_entry_by_unique_id(0,"2147483648"))"},
      // 4294967295 is 2^32 with single precision, beyond 32 bits: it
      // saturates.
      {"{uid=4294967295}", per_precision(R"(pb_read_entry_by_unique_id(0,"4294967295"))",
                                         R"(pb_read_entry_by_unique_id(0,"2147483647"))")},
      {"{uid=-1}", R"(pb_read_entry_by_unique_id(0,"4294967295"))"},
      {"{uid=-2^31}", R"(pb_read_entry_by_unique_id(0,"2147483648"))"},
      {"{idx=2^31}", "pb_read_entry(0,-2147483648)"},
      {"{idx=4294967295}", per_precision("pb_read_entry(0,-1)", "pb_read_entry(0,2147483647)")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    // The result is not compared, because only the target the module asks the store for matters
    // here.
    write(small_entry, c.table);
    // at() throws when no read was logged, so a case that is turned down early fails instead of
    // reading past the end.
    EXPECT_EQ(target_calls().at(0), c.read);
  }
  // A uid of 2^31 and more in the document.  The XML library reads integer
  // elements with strtol into an int: with a 64-bit long the value wraps to
  // its 32-bit pattern and the write reaches the entry that has it.  With a
  // 32-bit long, as on the device, strtol saturates: the tree holds
  // 2147483647, so the entry reads with that uid, and the document written
  // back names it, which no entry here has.
  std::string high = small_entry;
  // The 11 characters replaced are the opening tag and the digit 7; the closing tag stays in
  // place.
  high.replace(high.find("<uniqueid>7"), 11, "<uniqueid>3000000000");
  const bool long_saturates = sizeof(long) == sizeof(int32_t);
  // With a 64-bit long, 3000000000 wraps to 3000000000 - 4294967296 = -1294967296, which has the
  // same 32-bit pattern, so the write finds its entry. Both numbers are multiples of 512 small
  // enough for single precision to hold exactly, so this part needs no per_precision.
  EXPECT_EQ(write(high, "{uid=3000000000, name='High'}"), long_saturates ? "1" : "0");
  // The same two calls are expected either way: where long has 32 bits, it is the store's write
  // that answers 1, not an early exit in the module.
  EXPECT_EQ(target_calls(), (lines{R"(pb_read_entry_by_unique_id(0,"3000000000"))",
                                   "pb_write_entry_by_unique_id(0,null)"}));
  // (2147483647 is 2^31 with single precision.)
  EXPECT_EQ(run("return pb.read_entry(0).uid"),
            long_saturates ? per_precision("2147483647", "2147483648") : "-1294967296");
}

// The entry exists in book 3 only, so a write that fell back to book 0 would show in the log as
// pb_write_entry(0,0). The third argument has no effect.
TEST_F(write_test, takes_the_book_argument_or_the_selected_book) {
  fake_store::reset();
  fake_store::add_book(3, "Three");
  fake_store::add_entry(3, small_entry);
  EXPECT_EQ(run("return pb.write_entry({idx=0}, 3, 'ignored')"), "0");
  // Leaves the book out, so the one chosen with select_book applies.
  EXPECT_EQ(run("pb.select_book(3); return pb.write_entry({idx=0})"), "0");
  EXPECT_EQ(fake_store::calls("pb_write_entry"), (lines{"pb_write_entry(3,0)", "pb_write_entry(3,0)"}));
  // Two successful reads without a reset() in between, one for each write.
  expected_buffers_out = 2;
}

// A first argument that is not a table gives the result 10, while a book of the wrong type raises
// a Lua error. An explicit nil as book is such an error too, although leaving the argument out is
// allowed.
TEST_F(write_test, rejects_arguments_before_any_store_call) {
  EXPECT_EQ(run("return pb.write_entry(5)"), "10");
  EXPECT_EQ(run("return pb.write_entry('table')"), "10");
  EXPECT_EQ(run("return pb.write_entry()"), "10");
  EXPECT_EQ(run("return pb.write_entry(nil, 0)"), "10");
  EXPECT_EQ(run("return pb.write_entry({}, nil)"),
            "error: bad argument #2 to 'write_entry' (number expected, got nil)");
  EXPECT_EQ(run("return pb.write_entry({}, 'x')"),
            "error: bad argument #2 to 'write_entry' (number expected, got string)");
  // Nothing was logged, not even pb_lock, so these exits have no lock to release.
  EXPECT_TRUE(fake_store::log().empty());
}

// The values are chosen to show the conversions: ringtoneidx=7.5 reaches the setter as 7,
// category=-2 keeps its sign, and ringetoneidx=99 must not appear anywhere.
TEST_F(write_test, calls_the_setters_in_order_with_the_table_values) {
  const char table[] = R"({idx=0, name="New Name", ringtoneidx=7.5, ringetoneidx=99, category=-2,
      image="new.png", doorphone={{video_url="v", door_opener_key="k"}}})";
  fake_store::reset();
  fake_store::add_entry(0, small_entry);
  mark_setter_outputs();
  EXPECT_EQ(run(std::string("return pb.write_entry(") + table + ")"), "0");
  EXPECT_EQ(fake_store::log(), (lines{
                                   "pb_lock()",
                                   "pb_read_entry(0,0)",
                                   R"(pb_set_entry_name("New Name"))",
                                   "pb_set_entry_setup_ringtone(7)",
                                   "pb_set_entry_category(-2)",
                                   "pb_set_entry_ImageURL(null,0)",
                                   R"(pb_set_entry_ImageURL("new.png",0))",
                                   R"(pb_set_doorphone_videourl("v"))",
                                   R"(pb_set_doorphone_openerkey("k"))",
                                   "pb_set_feature(1)",
                                   "pb_write_entry(0,0)",
                                   "pb_unlock()",
                               }));
  // The old fields stay because the fake only appends marks. Two set_entry_ImageURL marks are
  // right: the empty one comes from clearing the image, the other from setting the new one. A
  // setter whose output was dropped would have no mark here.
  EXPECT_EQ(written(),
            R"(<contact><person><realName>Old</realName><imageURL>old.png</imageURL></person>)"
            R"(<ringTone>1</ringTone><category>0</category><uniqueid>7</uniqueid>)"
            R"(<featureflags>3</featureflags><telephony nid="2" />)"
            R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
            R"(<set_entry_name>New Name</set_entry_name><set_entry_setup_ringtone>7</set_entry_setup_ringtone>)"
            R"(<set_entry_category>-2</set_entry_category><set_entry_ImageURL></set_entry_ImageURL>)"
            R"(<set_entry_ImageURL>new.png</set_entry_ImageURL>)"
            R"(<set_doorphone_videourl>v</set_doorphone_videourl>)"
            R"(<set_doorphone_openerkey>k</set_doorphone_openerkey><set_feature>1</set_feature>)"
            R"(</contact>)");
  expected_buffers_out = 1;
}

// No conversion between strings and numbers takes place: name=5 and category='1' are skipped,
// although Lua itself could convert them. The image differs from the other fields, because a value
// that is no string still leads to the clearing call.
TEST_F(write_test, skips_fields_of_other_types_and_clears_a_missing_image) {
  fake_store::reset();
  fake_store::add_entry(0, small_entry);
  mark_setter_outputs();
  EXPECT_EQ(run("return pb.write_entry({idx=0, name=5, ringtoneidx='3', category='1', image=true,"
                " doorphone={}})"),
            "0");
  // The empty doorphone table makes no call at all, whereas leaving the field out would remove the
  // element and clear feature 1.
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", "pb_read_entry(0,0)",
                                      "pb_set_entry_ImageURL(null,0)", "pb_write_entry(0,0)",
                                      "pb_unlock()"}));
  EXPECT_EQ(written(),
            R"(<contact><person><realName>Old</realName><imageURL>old.png</imageURL></person>)"
            R"(<ringTone>1</ringTone><category>0</category><uniqueid>7</uniqueid>)"
            R"(<featureflags>3</featureflags><telephony nid="2" />)"
            R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
            R"(<set_entry_ImageURL></set_entry_ImageURL></contact>)")
      << "an empty doorphone table leaves the intercom settings and feature 1 alone";
  expected_buffers_out = 1;
}

// Three situations have to be kept apart. Without a doorphone table the element is removed and
// feature 1 cleared; a first record, even an empty one, sets feature 1 after the setters for the
// fields it has; a table without a first record changes nothing.
TEST_F(write_test, door_intercom_settings) {
  const struct {
    const char *what;
    // Pasted into the Lua source as it stands, so "'yes'" is a Lua string and "{{}}" a list with
    // one empty record.
    const char *doorphone;  // the field's Lua value, or empty for none
    lines calls;            // the door intercom calls
    // The written document from the doorphone element on, with the marks
    // of the setters' outputs (mark_setter_outputs); the image is always
    // cleared first.
    const char *settings;
  } cases[] = {
      {"absent: the element goes, then feature 1 is cleared", "", {"pb_clear_feature(1)"},
       R"(<set_entry_ImageURL></set_entry_ImageURL><clear_feature>1</clear_feature></contact>)"},
      {"not a table counts as absent", "'yes'", {"pb_clear_feature(1)"},
       R"(<set_entry_ImageURL></set_entry_ImageURL><clear_feature>1</clear_feature></contact>)"},
      {"only video_url", "{{video_url='cam'}}",
       {R"(pb_set_doorphone_videourl("cam"))", "pb_set_feature(1)"},
       R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
       R"(<set_entry_ImageURL></set_entry_ImageURL><set_doorphone_videourl>cam</set_doorphone_videourl>)"
       R"(<set_feature>1</set_feature></contact>)"},
      {"only the first record counts", "{{door_opener_key='1'}, {video_url='no'}}",
       {R"(pb_set_doorphone_openerkey("1"))", "pb_set_feature(1)"},
       R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
       R"(<set_entry_ImageURL></set_entry_ImageURL><set_doorphone_openerkey>1</set_doorphone_openerkey>)"
       R"(<set_feature>1</set_feature></contact>)"},
      {"a record without fields still sets feature 1", "{{}}", {"pb_set_feature(1)"},
       R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
       R"(<set_entry_ImageURL></set_entry_ImageURL><set_feature>1</set_feature></contact>)"},
      {"an empty table changes nothing", "{}", {},
       R"(<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>)"
       R"(<set_entry_ImageURL></set_entry_ImageURL></contact>)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty C string leaves the field out of the table altogether, which is a different case
    // from the empty Lua table "{}".
    const std::string table =
        *c.doorphone ? std::string("{idx=0, doorphone=") + c.doorphone + "}" : "{idx=0}";
    fake_store::reset();
    fake_store::add_entry(0, small_entry);
    mark_setter_outputs();
    EXPECT_EQ(run("return pb.write_entry(" + table + ")"), "0");
    lines calls;
    // The filter keeps the setter calls for the intercom and both feature calls; the image call
    // contains neither word and drops out.
    for (const std::string &line : fake_store::log())
      if (line.find("doorphone") != std::string::npos || line.find("feature") != std::string::npos)
        calls.push_back(line);
    EXPECT_EQ(calls, c.calls);
    const std::string document = written();
    // No case passes a numbers list, so small_entry's number is always removed and this empty
    // element is a fixed anchor just before the intercom settings.
    const std::string telephony = R"(<telephony nid="2" />)";
    const auto from = document.find(telephony);
    // Must be fatal: npos plus the length would wrap round to a small offset, and the comparison
    // would run on an unrelated part of the text.
    ASSERT_NE(from, std::string::npos) << document;
    EXPECT_EQ(document.substr(from + telephony.size()), c.settings);
  }
  expected_buffers_out = 1;
}

// The clearing depends on the table alone: the stored document has no doorphone element to remove,
// yet the call is made and the entry is written.
TEST_F(write_test, feature_1_is_cleared_without_a_doorphone_element) {
  EXPECT_EQ(write("<contact><featureflags>2</featureflags></contact>", "{idx=0}"), "0");
  EXPECT_EQ(fake_store::calls("pb_clear_feature"), lines{"pb_clear_feature(1)"});
  EXPECT_EQ(fake_store::written().size(), 1u);
}

// A failure in the name, ring tone, category or image setter ends the write with that setter's own
// result. The table fills all four fields, so later setters would have had something to do; the
// last logged call proves that they were not reached.
TEST_F(write_test, a_failing_setter_returns_its_result_and_writes_nothing) {
  const char table[] = "{idx=0, name='N', ringtoneidx=1, category=2, image='i.png'}";
  const struct {
    const char *call;
    // Needed for the image, whose setter is called twice: 1 picks the clearing call with null, 2
    // the call with the new URL.
    int nth;
    const char *last_call;  // the last call before the unlock
  } cases[] = {
      {"pb_set_entry_name", 0, R"(pb_set_entry_name("N"))"},
      {"pb_set_entry_setup_ringtone", 0, "pb_set_entry_setup_ringtone(1)"},
      {"pb_set_entry_category", 0, "pb_set_entry_category(2)"},
      {"pb_set_entry_ImageURL", 1, "pb_set_entry_ImageURL(null,0)"},
      {"pb_set_entry_ImageURL", 2, R"(pb_set_entry_ImageURL("i.png",0))"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    fake_store::reset();
    fake_store::add_entry(0, small_entry);
    fake_store::fail(c.call, 9, c.nth);
    EXPECT_EQ(run(std::string("return pb.write_entry(") + table + ")"), "9");
    EXPECT_EQ(written(), "(nothing written)");
    const lines log = fake_store::log();
    // Guards the index size() - 2 in the next expectation, which would wrap round on a log with
    // fewer than two lines.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.last_call);
    EXPECT_EQ(log.back(), "pb_unlock()");
    // The stored text is still the original, so the setters that succeeded before the failing one
    // left no trace in the book.
    EXPECT_EQ(fake_store::entries(0), lines{small_entry});
  }
  expected_buffers_out = 1;
}

// The counterpart of the previous test: the same result 9 from these four calls does not stop the
// write, and the script gets 0.
TEST_F(write_test, intercom_and_feature_results_are_not_looked_at) {
  for (const char *call : {"pb_set_doorphone_videourl", "pb_set_doorphone_openerkey",
                           "pb_set_feature", "pb_clear_feature"}) {
    SCOPED_TRACE(call);
    fake_store::reset();
    fake_store::add_entry(0, small_entry);
    fake_store::fail(call, 9);
    // pb_clear_feature is called only when the table has no doorphone, so it needs a table of its
    // own; with the other one the failure would never be triggered.
    const bool clearing = std::string(call) == "pb_clear_feature";
    EXPECT_EQ(run(clearing ? "return pb.write_entry({idx=0})"
                           : "return pb.write_entry({idx=0, doorphone={{video_url='v', "
                             "door_opener_key='k'}}})"),
              "0");
    EXPECT_EQ(fake_store::written().size(), 1u);
  }
  expected_buffers_out = 1;
}

// Follows a write through its store calls: a failing lock ends it at once, a failing read still
// releases the lock, and a failing write hands its own result to the script after the release.
TEST_F(write_test, store_failures_before_the_setters) {
  fake_store::reset();
  fake_store::fail("pb_lock", 4);
  EXPECT_EQ(run("return pb.write_entry({idx=0})"), "4");
  EXPECT_EQ(fake_store::log(), lines{"pb_lock()"}) << "no unlock without the lock";

  EXPECT_EQ(write(small_entry, "{idx=3}"), "1") << "the fake has no entry 3";
  EXPECT_EQ(write(small_entry, "{uid=8}"), "1");
  // The log holds neither a setter nor a write after the failed read, only the unlock.
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", R"(pb_read_entry_by_unique_id(0,"8"))",
                                      "pb_unlock()"}));
  fake_store::reset();
  fake_store::add_entry(0, small_entry);
  fake_store::fail("pb_write_entry", 6);
  EXPECT_EQ(run("return pb.write_entry({idx=0})"), "6");
  EXPECT_EQ(fake_store::log().back(), "pb_unlock()");
  // Refers to the last reset() only: there the read succeeded and just the write failed, so one
  // buffer is out.
  expected_buffers_out = 1;
}

// Two results have to be told apart: 11 means that a document did not load, 1 comes from the store
// when it finds no entry. A document can fail on the way in, before the merge, or at the end, once
// the merge has put in a text that XML does not allow.
TEST_F(write_test, nothing_is_written_from_a_document_that_does_not_load) {
  const struct {
    const char *what;
    const char *document;
    const char *table;
    const char *result;
  } cases[] = {
      {"stored document malformed", "<contact><realName>x</contact>", "{idx=0, name='N'}", "11"},
      {"stored document not XML", "not a document", "{idx=0}", "11"},
      {"stored document empty", "", "{uid=1}", "1"},  // the fake finds no uid 1
      // The merge puts the number in as it comes; the fake's setters do not
      // look at the document, so the check of the final document refuses it.
      // (Texts that the store's own setters write: tests/store.)
      {"number with a control character", small_entry,
       "{idx=0, numbers={{id=1, number='\\1'}}}", "11"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write(c.document, c.table), c.result);
    EXPECT_EQ(written(), "(nothing written)");
    // The entry stays exactly as it was, even where it was malformed to begin with.
    EXPECT_EQ(fake_store::entries(0), lines{c.document});
    EXPECT_EQ(fake_store::log().back(), "pb_unlock()");
  }
  // The last case of the table did read a document, so the failing read is repeated here to make
  // it the one the buffer count refers to.
  write("", "{uid=1}");
  expected_buffers_out = 0;  // the failed read handed nothing out
}

// A store whose setters take the text as it comes would make the entry
// unreadable with a name the XML library saves but does not load again (a
// control character) or cannot read safely (the byte FF): such a name never
// reaches the store.
TEST_F(write_test, a_name_that_would_not_load_again_is_not_written) {
  // The Lua escapes are decimal: \1 ends at the letter b and gives the byte 01, \255 gives FF. The
  // third table adds an intercom field, which must not change the outcome.
  for (const char *table : {"{idx=0, name='a\\1b'}", "{idx=0, name='\\255'}",
                            "{idx=0, name='\\255', doorphone={{video_url='v'}}}"}) {
    SCOPED_TRACE(table);
    fake_store::reset();
    fake_store::add_entry(0, small_entry);
    // If the setter were called, this edit would put the name into the document in place of "Old",
    // as a store without checks of its own would.
    fake_store::edit_with("pb_set_entry_name", [](const std::string &document,
                                                   const std::string &name) {
      std::string edited = document;
      edited.replace(edited.find("Old"), 3, name);
      return edited;
    });
    EXPECT_EQ(run(std::string("return pb.write_entry(") + table + ")"), "11");
    // The refusal comes before the setter and not from the check of the final document, so the
    // store never sees the name.
    EXPECT_TRUE(fake_store::calls("pb_set_entry_name").empty());
    EXPECT_EQ(written(), "(nothing written)");
    EXPECT_EQ(fake_store::log().back(), "pb_unlock()");
  }
  expected_buffers_out = 1;
}

// The store's own document for a new entry is broken here by an unclosed realName. It is loaded
// before the first setter runs, so no name is set and the book stays empty.
TEST_F(write_test, a_new_entry_document_that_does_not_load_adds_nothing) {
  fake_store::reset();
  fake_store::set_new_entry_document("<contact><realName></contact>");
  EXPECT_EQ(run("return pb.write_entry({name='N'})"), "11");
  EXPECT_TRUE(fake_store::entries(0).empty());
  EXPECT_TRUE(fake_store::calls("pb_set_entry_name").empty());
  // The read itself succeeded and handed out its document; only loading it failed.
  expected_buffers_out = 1;
}

// The metamethods raise errors at chosen points of the write. Since __index runs only for absent
// keys, a table that holds idx gets past the choice of the target, while the empty one fails
// there. In the fourth case the counter n lets the first read of an absent field pass and fails
// the second.
TEST_F(write_test, lua_errors_under_the_lock_reach_the_script_after_the_release) {
  const struct {
    const char *what;
    const char *chunk;
    const char *error;
    // 0 when the error comes before pb_lock, 1 when it comes after. The unlock count has to be the
    // same, so an error must neither keep the lock nor release one that was not taken.
    int locks;
  } cases[] = {
      {"entry table __index before the lock",
       "return pb.write_entry(setmetatable({}, {__index=function() error('no uid') end}))",
       "error: no uid", 0},
      {"entry table __index for a list",
       "return pb.write_entry(setmetatable({idx=0}, {__index=function(_, k)"
       " if k == 'numbers' then error('no numbers') end end}))",
       "error: no numbers", 1},
      {"entry table __index after the setters began",
       "return pb.write_entry(setmetatable({idx=0, name='N'}, {__index=function(_, k)"
       " if k == 'doorphone' then error('no doorphone') end end}))",
       "error: no doorphone", 1},
      {"a record's __index during the removal pass",
       "local n = 0; return pb.write_entry({idx=0, numbers={setmetatable({}, {__index=function(_, k)"
       " n = n + 1; if n > 1 then error('record gone') end end})}})",
       "error: record gone", 1},
      {"a doorphone record of the wrong kind", "return pb.write_entry({idx=0, doorphone={5}})",
       "error: attempt to index a number value", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake_store::reset();
    fake_store::add_entry(0, small_entry);
    // The script sees the original message, so the error is kept while the lock is released and
    // raised again afterwards.
    EXPECT_EQ(run(c.chunk), c.error);
    EXPECT_EQ(fake_store::lock_count(), c.locks);
    EXPECT_EQ(fake_store::unlock_count(), c.locks);
    EXPECT_EQ(written(), "(nothing written)");
  }
  expected_buffers_out = 1;
}

// Repeats one write with memory running out at different points. After each attempt the lock must
// be free, and either the whole entry was written or nothing was. The first table has no doorphone
// and takes the clearing path; the second has one and takes the setting path.
TEST_F(write_test, memory_exhaustion_never_leaves_the_lock_or_a_half_write) {
  // The second table's metamethods allocate on every read of a missing
  // field, so that memory runs out at many points while the lock is held:
  // in the merge, in the removal pass and between the setters.
  const std::string tables[] = {
      R"({uid=7, name="Name", ringtoneidx=2, category=1, image="i.png",
          numbers={{id=1, number="11", type="home", code=3, vanity="AB", prio=2}, {number="22"}},
          emails={{email="a@x", type="work"}}})",
      R"((function()
          local mt = {__index = function(_, k) local scratch = {k, {}}; return nil end}
          local function r(t) return setmetatable(t, mt) end
          return r{uid=7, name="Name", image="i.png",
                   numbers={r{id=1, number="11", type="home"}, r{number="22"}},
                   emails={r{email="a@x"}}, doorphone={r{video_url="v"}}}
        end)())",
  };
  for (const std::string &table : tables) {
    SCOPED_TRACE(table);
    int failures_under_lock = 0;
    // Lives outside the callbacks because the attempt fills it and the check reads it afterwards.
    std::string chunk;
    const long failed = lua.exhaust_memory(
        [&] {
          // Every attempt starts from the same store, so the counts checked below belong to one
          // attempt alone.
          fake_store::reset();
          fake_store::add_entry(0, small_entry);
          // r exists beforehand, so that storing the result cannot fail.
          ASSERT_EQ(run("r = false; t = " + table), "");
        },
        [&] { chunk = run("r = pb.write_entry(t)"); },
        [&](long) {
          // The result is fetched from the global r, because the attempt's own return text may be
          // a memory error even though the write had finished.
          const std::string result = run("return r");
          SCOPED_TRACE(chunk);
          EXPECT_FALSE(fake_store::lock_held());
          EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count());
          EXPECT_TRUE(fake_store::errors().empty());
          // Each read that was made succeeded and handed out one buffer, so the two numbers agree
          // wherever the memory ran out, including 0 and 0 for a failure before the read.
          EXPECT_EQ(fake_store::buffers_out(),
                    static_cast<int>(fake_store::calls("pb_read_entry_by_unique_id").size()));
          // A 0 in r means that write_entry returned normally, so exactly one write must have
          // happened.
          if (result == "0") {
            // The harness itself may run out after the write.
            EXPECT_EQ(fake_store::written().size(), 1u);
            // Only an attempt without any error text ends the series; if the harness ran out after
            // the write, another attempt follows.
            return chunk.empty();
          }
          // r still has the value set beforehand, so a lack of memory reaches the script as an
          // error and not as a result code.
          EXPECT_EQ(result, "false");
          EXPECT_TRUE(fake_store::written().empty());
          // Counts the failures after pb_lock, so that the check at the end can show that this
          // stretch was really exercised.
          if (fake_store::lock_count() == 1) ++failures_under_lock;
          return false;
        },
        20000);
    // failed: the attempts that ran out of memory before one got through;
    // some ran out before the lock was taken, some under it.
    EXPECT_GT(failed, failures_under_lock) << "no failure came before the lock";
    // Without a failure under the lock, the expectations on the release above would have proved
    // nothing.
    EXPECT_GT(failures_under_lock, 0);
  }
  // The series ends with an attempt that got through, and its single read after the last reset()
  // leaves one buffer out.
  expected_buffers_out = 1;
}

}  // namespace
