// End to end: scripts drive the real module over the real store through a
// Lua 5.1 interpreter, as on a device.
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/harness/lua_harness.h"
#include "platform/sqlite_store/store_db.h"
#include "tests/store/churner.h"
#include "tests/store/store_fixture.h"

namespace {

// An interpreter with the module loaded as scripts load it.
class script : public lua_harness {
 public:
  script() { EXPECT_EQ(run(require_module), ""); }
};

class end_to_end : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    selection_segment::remove();
    const auto init = run_pbstore({"init"});
    ASSERT_EQ(init.status, 0) << init.output;
  }
  void TearDown() override {
    const auto checked = run_pbstore({"check"});
    EXPECT_EQ(checked.status, 0) << checked.output;
    store_test::TearDown();
  }
};

// Adds Ann, Carl and Bea to a new book and returns its id through `book`.
const char make_book[] = R"lua(
  local rc, book = pb.create_book("Friends", -1)
  assert(rc == 0, "create_book " .. rc)
  for _, e in ipairs({
      {name = "Carl", numbers = {{number = "333", type = "home", code = 7}},
       emails = {{email = "carl@example.org", type = "work"}}},
      {name = "Ann", numbers = {{number = "111", type = "mobile"}, {number = "112"}},
       emails = {{email = "ann@example.org"}, {email = "ann@work.example"}}},
      {name = "Bea", numbers = {{number = "222"}}}}) do
    local written = pb.write_entry(e, book)
    assert(written == 0, "write_entry " .. written)
  end
)lua";

TEST_F(end_to_end, entries_are_written_and_read_back_sorted) {
  script lua;
  EXPECT_EQ(lua.run(std::string(make_book) + R"lua(
    local names, uids, ids = {}, {}, {}
    for _, e in ipairs(pb.read_book(1, 0, pb.sort_by_name, book)) do
      names[#names + 1] = e.name
      uids[e.uid] = true
      for _, n in ipairs(e.numbers or {}) do ids[#ids + 1] = n.id end
    end
    local distinct = 0
    for uid in pairs(uids) do assert(uid ~= 0); distinct = distinct + 1 end
    local store_order = {}
    for _, e in ipairs(pb.read_book(0, 0, pb.sort_by_name, book)) do
      store_order[#store_order + 1] = e.name .. "@" .. e.idx
    end
    return names, distinct, ids, store_order)lua"),
            "{\"Ann\",\"Bea\",\"Carl\"}, 3, {1,2,1,1}, {\"Ann@0\",\"Bea@1\",\"Carl@2\"}");
}

// read_book(0, 0, sort_by_name) reads the store's order as it is; with flag
// 1 (book 255 is empty here) the module's sorted list orders the same
// entries by name.  Both must agree for names written in random order.
TEST_F(end_to_end, the_store_order_is_the_sorted_lists_name_order) {
  script lua;
  EXPECT_EQ(lua.run(R"lua(
    local rc, book = pb.create_book("Mixed", -1)
    assert(rc == 0)
    local names = {"bob", "Bob", "al", "AL", "Al", "b_", "B[", "zed", "Zed", "\195\169", "E",
                   "10", "9", "ab", "a b", "~", "`"}
    local seed = 7
    for i = #names, 2, -1 do  -- a fixed shuffle
      seed = (seed * 1103515245 + 12345) % 2147483648
      local j = seed % i + 1
      names[i], names[j] = names[j], names[i]
    end
    for i, name in ipairs(names) do
      local entry = {name = name, numbers = {{number = tostring(i)}}}
      assert(pb.write_entry(entry, book) == 0)
    end
    assert(pb.write_entry({numbers = {{number = "nameless"}}}, book) == 0)
    local function order(flag)
      local seen = {}
      for _, e in ipairs(pb.read_book(flag, 0, pb.sort_by_name, book)) do
        seen[#seen + 1] = e.numbers[1].number
      end
      return table.concat(seen, " ")
    end
    local direct, sorted = order(0), order(1)
    return direct == sorted or (direct .. " / " .. sorted))lua"),
            "true");
}

// While another process adds entries with random names and deletes them
// again, every read_book of a 3,000-entry book holds each entry that stays
// the whole time, once, in direct, sorted and merged reads.
TEST_F(end_to_end, book_reads_keep_every_entry_that_stays_while_others_come_and_go) {
  int32_t book = -1;
  ASSERT_EQ(pb_create_new_book("Busy", &book), 0);
  ASSERT_EQ(pb_lock(), 0);
  for (int i = 0; i < 3000; ++i) add_entry(book, entry_document("keep " + std::to_string(i)));
  ASSERT_EQ(pb_unlock(), 0);
  churner changes(book);
  script lua;
  const std::string result = lua.run("local book = " + std::to_string(book) + R"lua(
    local modes = {{0, pb.sort_by_name, "direct"}, {0, pb.sort_by_modified, "sorted"},
                   {1, pb.sort_by_name, "merged"}}
    for round = 1, 8 do
      for _, mode in ipairs(modes) do
        local seen, kept = {}, 0
        for _, e in ipairs(pb.read_book(mode[1], 0, mode[2], book)) do
          if e.name and e.name:sub(1, 5) == "keep " then
            if seen[e.name] then return mode[3] .. " read " .. round .. ": " .. e.name .. " twice" end
            seen[e.name] = true
            kept = kept + 1
          end
        end
        if kept ~= 3000 then return mode[3] .. " read " .. round .. ": " .. kept .. " kept" end
      end
    end
    return "every read whole")lua");
  EXPECT_TRUE(changes.stop()) << "the churner failed";
  EXPECT_EQ(result, "\"every read whole\"");
}

TEST_F(end_to_end, an_edited_entry_is_written_back) {
  script lua;
  EXPECT_EQ(lua.run(std::string(make_book) + R"lua(
    local ann
    for _, e in ipairs(pb.read_book(0, 0, pb.sort_by_name, book)) do
      if e.name == "Ann" then ann = e end
    end
    ann.numbers[1].number = "119"
    table.remove(ann.emails, 1)
    assert(pb.write_entry(ann, book) == 0)
    local again = pb.read_book(0, 0, pb.sort_by_name, book)[1]
    local numbers, emails = {}, {}
    for _, n in ipairs(again.numbers) do numbers[#numbers + 1] = n.number end
    for _, m in ipairs(again.emails) do emails[#emails + 1] = m.email end
    return again.name, again.uid == ann.uid, numbers, emails)lua"),
            "\"Ann\", true, {\"119\",\"112\"}, {\"ann@work.example\"}");
}

TEST_F(end_to_end, entries_are_copied_moved_and_deleted_by_uid) {
  script lua;
  EXPECT_EQ(lua.run(std::string(make_book) + R"lua(
    local function names_and_uids(b)
      local names, uids = {}, {}
      for _, e in ipairs(pb.read_book(0, 0, pb.sort_by_name, b)) do
        names[#names + 1] = e.name; uids[#uids + 1] = e.uid
      end
      return names, uids
    end
    local _, uids = names_and_uids(book)
    local rc, other = pb.create_book("Others", -1)
    assert(rc == 0)
    local copied = pb.copy_entries_by_uid({uids[1], uids[2]}, other, book)
    local moved = pb.move_entries_by_uid({uids[3]}, other, book)
    local source = names_and_uids(book)
    local target, target_uids = names_and_uids(other)
    local deleted = pb.delete_entries_by_uid({target_uids[1], target_uids[3]}, other)
    local by_index = pb.delete_entry(0, book)
    local distinct = {}
    for _, uid in ipairs(target_uids) do distinct[uid] = true end
    local count = 0
    for _ in pairs(distinct) do count = count + 1 end
    return copied, moved, source, target, count, deleted, (names_and_uids(other)), by_index,
           (names_and_uids(book)))lua"),
            "0, 0, {\"Ann\",\"Bea\"}, {\"Ann\",\"Bea\",\"Carl\"}, 3, 0, {\"Bea\"}, 0, {\"Bea\"}");
}

TEST_F(end_to_end, quickdials_of_the_selected_book_are_listed) {
  script lua;
  EXPECT_EQ(lua.run(std::string(make_book) + R"lua(
    pb.select_book(book)
    return pb.get_all_quickdials(), pb.find_free_quickdial())lua"),
            "{7=true}, 1");  // the key is the string "7"
}

TEST_F(end_to_end, books_are_created_renamed_listed_and_deleted) {
  script lua;
  EXPECT_EQ(lua.run(R"lua(
    local rc, book = pb.create_book("Club", -1)
    local function list()
      local seen = {}
      for _, b in ipairs(pb.get_book_list()) do seen[#seen + 1] = b.id .. ":" .. b.name end
      return seen
    end
    local renamed = pb.set_book_name(book, "Chess club")
    local listed = list()
    pb.delete_book(book)
    pb.delete_book(0)
    return rc, book, renamed, listed, list())lua"),
            "0, 1, 0, {\"0:Phonebook\",\"1:Chess club\"}, {\"0:Phonebook\"}");
}

// The selection lives in the segment, is saved by the store and comes back
// after the segment is gone and pbstore init has run (a reboot).
TEST_F(end_to_end, a_selection_is_shared_and_survives_a_new_segment) {
  int32_t book = -1;
  ASSERT_EQ(pb_create_new_book("Selected", &book), 0);
  // A segment the module makes itself carries no magic: the store writes
  // it when the selection is saved, so later openings keep the selection.
  selection_segment::remove();
  const auto in_child = [](const std::string &chunk, const std::string &expected) {
    const pid_t child = fork();
    if (child == 0) {
      script lua;
      _exit(lua.run(chunk) == expected ? 0 : 1);
    }
    return child != -1 && child_succeeded(child);
  };
  const std::string selected = std::to_string(book);
  EXPECT_TRUE(in_child("pb.select_book(" + selected + "); return pb.get_book_id()", selected));
  EXPECT_TRUE(in_child("return pb.get_book_id()", selected)) << "seen by the next process";
  selection_segment::remove();
  const auto init = run_pbstore({"init"});
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_NE(init.output.find("selected book " + selected), std::string::npos) << init.output;
  EXPECT_TRUE(in_child("return pb.get_book_id()", selected)) << "restored by pbstore init";
}

// write_entry over the store's own setters: what each does to the stored
// document, and what the store answers when a document no longer loads.
class store_writes : public end_to_end {
 protected:
  void SetUp() override {
    end_to_end::SetUp();
    lua = std::make_unique<script>();  // opens in the segment SetUp made
  }
  // Replaces every entry of book 0 by the document, runs
  // pb.write_entry(table) and returns its result; the entry's document
  // afterwards is in `stored`.
  std::string write(const std::string &document, const std::string &table) {
    while (entry_count(0) > 0) EXPECT_EQ(pb_delete_entry(0, 0), 0);
    add_entry(0, document);
    const std::string result = lua->run("return pb.write_entry(" + table + ", 0)");
    stored = read_document(0, 0);
    return result;
  }
  std::unique_ptr<script> lua;
  std::string stored;
};

const char stored_entry[] =
    "<contact><person><realName>Old</realName><imageURL>old.png</imageURL></person>"
    "<ringTone>1</ringTone><category>0</category><featureflags>3</featureflags>"
    "<telephony nid=\"2\"><number id=\"1\">1</number></telephony>"
    "<doorphone><videoURL>old-video</videoURL><doorOpenerKey>old-key</doorOpenerKey></doorphone>"
    "</contact>";

bool has_element(const std::string &document, const std::string &element) {
  return document.find("<" + element) != std::string::npos;
}

TEST_F(store_writes, the_setters_change_the_stored_document) {
  EXPECT_EQ(write(stored_entry, R"({idx=0, name="New Name", ringtoneidx=7.5, category=-2,
      image="new.png", doorphone={{video_url="v", door_opener_key="k"}}})"),
            "0");
  EXPECT_EQ(element_text(stored, "realName"), "New Name");
  EXPECT_EQ(element_text(stored, "ringTone"), "7");
  EXPECT_EQ(element_text(stored, "category"), "-2");
  EXPECT_EQ(element_text(stored, "imageURL"), "new.png");
  EXPECT_EQ(element_text(stored, "videoURL"), "v");
  EXPECT_EQ(element_text(stored, "doorOpenerKey"), "k");
  EXPECT_EQ(element_text(stored, "featureflags"), "3");
}

TEST_F(store_writes, what_the_table_lacks_is_cleared_or_kept) {
  // Fields of other types are skipped; the image goes; an empty doorphone
  // table leaves the intercom settings and feature 1 alone.
  EXPECT_EQ(write(stored_entry,
                  "{idx=0, name=5, ringtoneidx='3', category='1', image=true, doorphone={}}"),
            "0");
  EXPECT_EQ(element_text(stored, "realName"), "Old");
  EXPECT_EQ(element_text(stored, "ringTone"), "1");
  EXPECT_EQ(element_text(stored, "category"), "0");
  EXPECT_FALSE(has_element(stored, "imageURL")) << stored;
  EXPECT_EQ(element_text(stored, "videoURL"), "old-video");
  EXPECT_EQ(element_text(stored, "featureflags"), "3");

  // Without a doorphone table the element goes and feature 1 is cleared.
  EXPECT_EQ(write(stored_entry, "{idx=0}"), "0");
  EXPECT_FALSE(has_element(stored, "doorphone")) << stored;
  EXPECT_EQ(element_text(stored, "featureflags"), "1");
  EXPECT_EQ(write("<contact><featureflags>2</featureflags></contact>", "{idx=0}"), "0");
  EXPECT_EQ(element_text(stored, "featureflags"), "0");

  // Only video_url: the opener key stays.
  EXPECT_EQ(write(stored_entry, "{idx=0, doorphone={{video_url='cam'}}}"), "0");
  EXPECT_EQ(element_text(stored, "videoURL"), "cam");
  EXPECT_EQ(element_text(stored, "doorOpenerKey"), "old-key");
  EXPECT_EQ(element_text(stored, "featureflags"), "3");
}

// Texts the XML library saves but does not load again are refused (11)
// before the store sees them, wherever they stand in the table.
TEST_F(store_writes, nothing_is_written_that_would_not_load) {
  const struct {
    const char *what;
    const char *table;
  } cases[] = {
      {"name with a control character", "{idx=0, name='a\\1b'}"},
      {"number with a control character", "{idx=0, numbers={{id=1, number='\\1'}}}"},
      {"image url with a control character", "{idx=0, image='a\\1b'}"},
      {"video url with a control character", "{idx=0, doorphone={{video_url='\\2'}}}"},
      {"image url not UTF-8, with intercom settings",
       "{idx=0, image='\\255', doorphone={{video_url='v'}}}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write(stored_entry, c.table), "11");
    EXPECT_EQ(element_text(stored, "realName"), "Old") << "the entry is as it was";
    EXPECT_EQ(element_text(stored, "imageURL"), "old.png");
    EXPECT_EQ(element_text(stored, "videoURL"), "old-video");
  }
}

TEST_F(store_writes, a_table_without_target_adds_an_entry) {
  add_entry(0, stored_entry);
  EXPECT_EQ(lua->run("return pb.write_entry({name='New', numbers={{number='1', type='home'}},"
                    " emails={{email='e@x'}}}, 0)"),
            "0");
  ASSERT_EQ(entry_count(0), 2);
  const std::string added = read_document(0, 0);  // "New" stands before "Old"
  EXPECT_EQ(element_text(added, "realName"), "New");
  EXPECT_EQ(element_text(added, "number"), "1");
  EXPECT_EQ(attribute(added, "number", "type"), "home");
  EXPECT_EQ(attribute(added, "number", "id"), "1");
  EXPECT_EQ(element_text(added, "email"), "e@x");
  EXPECT_EQ(attribute(added, "email", "id"), "1");
  EXPECT_EQ(element_text(read_document(0, 1), "realName"), "Old");
}

}  // namespace
