// The store-failure sweep: every Lua function over a representative
// scenario.  A clean run records the store calls; then the scenario runs
// once per call position with that call failing and, for a call that hands
// out a buffer (a document or a name, also a setter's new document), once
// with the call reporting success without one.  Every run must give the
// documented result, leave the store lock released when it was taken and
// leave no store buffer out.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace {

using strings = std::vector<std::string>;

// The result an injected failure carries; no call of the fake returns it
// on its own.
constexpr int32_t failure = 77;

struct fault {
  int position;          // in the clean run's log, from 1
  std::string call;      // the call's name
  std::string line;      // the clean run's log line, with arguments
  bool withheld;         // success without a buffer instead of a failure
  strings clean_log;
};

struct scenario {
  const char *name;
  std::function<void()> set_up;
  std::string chunk;  // returns the compact result
  // The expected result of a run with the fault; clean is the clean run's.
  std::function<std::string(const fault &, const std::string &clean)> expected;
  // write_entry gives the store's documents back with free, which the fake
  // cannot see (fake_store.h): they stay counted as out.
  bool releases_with_free = false;
};

std::string call_name(const std::string &line) { return line.substr(0, line.find('(')); }

bool hands_out_a_buffer(const std::string &call) {
  return call == "pb_read_entry" || call == "pb_read_entry_by_unique_id" ||
         call == "pb_get_phonebook_name_modtime" || call.rfind("pb_set_entry_", 0) == 0 ||
         call.rfind("pb_set_doorphone_", 0) == 0 || call == "pb_set_feature" ||
         call == "pb_clear_feature";
}

// Results by the faulted call's name: on_failure for a failure, on_withheld
// for a missing buffer; calls named in neither give the clean result.
std::function<std::string(const fault &, const std::string &)> by_call(
    std::map<std::string, std::string> on_failure,
    std::map<std::string, std::string> on_withheld = {}) {
  return [=](const fault &f, const std::string &clean) {
    const auto &table = f.withheld ? on_withheld : on_failure;
    const auto found = table.find(f.call);
    return found == table.end() ? clean : found->second;
  };
}

// The entries of the scenario's books by "book,index", as the fake logs
// pb_read_entry's arguments, with their unique ids.
using entry_ids = std::map<std::string, std::string>;

// A whole-book read returns the entries it could read, in the order of the
// clean result: for a failure those read before it, for a missing document
// all but that one.  clean is what the entries give, in result order (their
// unique ids, or their codes), separated by blanks.
std::function<std::string(const fault &, const std::string &)> gathered(entry_ids ids) {
  return [=](const fault &f, const std::string &clean) {
    if (f.call == "pb_free_buffer") return clean;  // its result is not looked at
    std::set<std::string> readable;
    for (size_t i = 0; i < f.clean_log.size(); ++i) {
      const std::string &line = f.clean_log[i];
      if (call_name(line) != "pb_read_entry") continue;
      const int position = static_cast<int>(i) + 1;
      const bool read = f.withheld ? position != f.position : position < f.position;
      const std::string key = line.substr(line.find('(') + 1, line.size() - line.find('(') - 2);
      if (read) readable.insert(ids.at(key));
    }
    // clean is "\"a b c\"".
    std::string inner = clean.substr(1, clean.size() - 2), out;
    for (size_t start = 0; start < inner.size();) {
      size_t end = inner.find(' ', start);
      if (end == std::string::npos) end = inner.size();
      const std::string id = inner.substr(start, end - start);
      if (readable.count(id)) out += (out.empty() ? "" : " ") + id;
      start = end + 1;
    }
    return "\"" + out + "\"";
  };
}

std::string contact(int uid, const std::string &name, const std::string &extra = "") {
  return "<contact><person><realName>" + name + "</realName></person><uniqueid>" +
         std::to_string(uid) + "</uniqueid><mod_time>" + std::to_string(uid) +
         "</mod_time><telephony nid=\"3\"><number id=\"1\"" + extra +
         ">0301</number></telephony><services nid=\"1\"></services></contact>";
}

void two_books() {
  fake_store::add_book(2, "Two");
  fake_store::add_book(3, "Three");
  fake_store::set_entries(2, {contact(21, "c", " quickdial=\"5\" vanity=\"12\""),
                              contact(22, "a", " quickdial=\"7\" vanity=\"34\""),
                              contact(23, "b", " quickdial=\"9\" vanity=\"56\"")});
  fake_store::set_entries(255, {contact(31, "bb"), contact(32, "aa")});
  selection_segment::set_word(1, 2);
}

const entry_ids two_books_ids = {{"2,0", "21"}, {"2,1", "22"}, {"2,2", "23"},
                                 {"255,0", "31"}, {"255,1", "32"}};
const entry_ids two_books_quickdials = {{"2,0", "5"}, {"2,1", "7"}, {"2,2", "9"}};
const entry_ids two_books_vanity_codes = {{"2,0", "12"}, {"2,1", "34"}, {"2,2", "56"}};

// The book list up to the failing step of the walk; a step that hands out
// no name lists its book with the empty name.  clean is "id:name,...".
std::string listed_books(const fault &f, const std::string &clean) {
  if (f.call != "pb_get_phonebook_name_modtime") return clean;
  const size_t open = f.line.find('(') + 1;
  const std::string id = f.line.substr(open, f.line.size() - open - 1);
  const std::string inner = clean.substr(1, clean.size() - 2);
  std::string out;
  for (size_t start = 0; start < inner.size();) {
    size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    std::string book = inner.substr(start, end - start);
    if (book.rfind(id + ":", 0) == 0) {
      if (!f.withheld) break;
      book = id + ":";
    }
    out += (out.empty() ? "" : ",") + book;
    start = end + 1;
  }
  return "\"" + out + "\"";
}

const std::string failed = std::to_string(failure);

std::vector<scenario> scenarios() {
  const std::map<std::string, std::string> lock_and_unlock = {{"pb_lock", failed},
                                                              {"pb_unlock", failed}};
  auto with = [](std::map<std::string, std::string> base,
                 std::map<std::string, std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  const std::string intercom_write =
      "return pb.write_entry({uid=22, name='N', ringtoneidx=3, category=1, image='img',"
      " numbers={{id=1, number='123'}}, emails={{email='e@x'}},"
      " doorphone={{video_url='v', door_opener_key='k'}}}, 2)";
  return {
      {"read_book merged, sorted by name", two_books,
       "return ids(pb.read_book(1, 0, pb.sort_by_name, 2))", gathered(two_books_ids)},
      {"read_book direct", two_books, "return ids(pb.read_book(0, 0, pb.sort_by_name))",
       gathered(two_books_ids)},
      {"read_internal_numbers_book by time", two_books,
       "return ids(pb.read_internal_numbers_book(0, pb.sort_by_modified))",
       gathered(two_books_ids)},
      {"read_entry", two_books, "return pb.read_entry(1)",
       by_call({{"pb_read_entry", "{}"}}, {{"pb_read_entry", "{}"}})},
      {"read_entry_by_uid", two_books, "return pb.read_entry_by_uid(23, 2)",
       by_call({{"pb_read_entry_by_unique_id", "{}"}}, {{"pb_read_entry_by_unique_id", "{}"}})},
      {"get_all_quickdials", two_books, "return keys(pb.get_all_quickdials())",
       gathered(two_books_quickdials)},
      {"get_all_vanity_codes", two_books, "return keys(pb.get_all_vanity_codes())",
       gathered(two_books_vanity_codes)},
      {"find_free_quickdial", two_books, "return pb.find_free_quickdial()",
       by_call({{"pb_get_free_quickdial_index", "-1"}})},
      {"get_book_list", two_books, "return books(pb.get_book_list())", listed_books},
      {"get_book_id", two_books, "return pb.get_book_id()", by_call({})},
      {"select_book", two_books, "return select('#', pb.select_book(4)), pb.get_book_id()",
       by_call({})},
      {"create_book with a copy", two_books, "return pb.create_book('Copy', 2)",
       by_call({{"pb_lock", failed + ", -1"},
                {"pb_unlock", failed + ", -1"},
                {"pb_create_new_book", failed + ", -1"},
                {"pb_copy_book", failed + ", -1"}})},
      {"delete_book", two_books, "return select('#', pb.delete_book(3))", by_call({})},
      {"set_book_name", two_books, "return pb.set_book_name(2, 'New')",
       by_call(with(lock_and_unlock, {{"pb_set_phonebook_name", failed}}))},
      {"write_entry with intercom settings", two_books, intercom_write,
       by_call(with(lock_and_unlock, {{"pb_read_entry_by_unique_id", failed},
                                      {"pb_set_entry_name", failed},
                                      {"pb_set_entry_setup_ringtone", failed},
                                      {"pb_set_entry_category", failed},
                                      {"pb_set_entry_ImageURL", failed},
                                      {"pb_write_entry_by_unique_id", failed}}),
               {{"pb_read_entry_by_unique_id", "11"},
                {"pb_set_entry_name", "11"},
                {"pb_set_entry_setup_ringtone", "11"},
                {"pb_set_entry_category", "11"},
                {"pb_set_entry_ImageURL", "11"},
                {"pb_set_doorphone_videourl", "11"},
                {"pb_set_doorphone_openerkey", "11"},
                {"pb_set_feature", "11"}}),
       true},
      {"write_entry of a new entry", two_books, "return pb.write_entry({name='New'}, 2)",
       by_call(with(lock_and_unlock, {{"pb_read_entry", failed},
                                      {"pb_set_entry_name", failed},
                                      {"pb_set_entry_ImageURL", failed},
                                      {"pb_write_entry", failed}}),
               {{"pb_read_entry", "11"},
                {"pb_set_entry_name", "11"},
                {"pb_set_entry_ImageURL", "11"},
                {"pb_clear_feature", "11"}}),
       true},
      {"delete_entry", two_books, "return pb.delete_entry(1, 2)",
       by_call(with(lock_and_unlock, {{"pb_delete_entry", failed}}))},
      {"delete_entry_by_uid", two_books, "return pb.delete_entry_by_uid(22)",
       by_call(with(lock_and_unlock, {{"pb_delete_entry_by_unique_id", failed}}))},
      {"delete_entries_by_uid", two_books, "return pb.delete_entries_by_uid({21, 23}, 2)",
       by_call(with(lock_and_unlock, {{"pb_delete_entry_by_unique_id", failed}}))},
      {"copy_entries_by_uid", two_books, "return pb.copy_entries_by_uid({21, 23}, 3)",
       by_call(with(lock_and_unlock, {{"pb_read_entry_by_unique_id", failed},
                                      {"pb_write_entry", failed}}),
               {{"pb_read_entry_by_unique_id", "11"}})},
      {"move_entries_by_uid", two_books, "return pb.move_entries_by_uid({21, 23}, 3, 2)",
       by_call(with(lock_and_unlock, {{"pb_read_entry_by_unique_id", failed},
                                      {"pb_write_entry", failed},
                                      {"pb_delete_entry_by_unique_id", failed}}),
               {{"pb_read_entry_by_unique_id", "11"}})},
  };
}

const char helpers[] = R"lua(
function ids(list)
  local out = {}
  for i, e in ipairs(list) do out[i] = tostring(e.uid) end
  return table.concat(out, ' ')
end
function keys(set)
  local out = {}
  for k in pairs(set) do out[#out + 1] = k end
  table.sort(out)
  return table.concat(out, ' ')
end
function books(list)
  local out = {}
  for i, b in ipairs(list) do out[i] = b.id .. ':' .. b.name end
  return table.concat(out, ',')
end
)lua";

class store_failure_sweep : public loaded_module_test {
 protected:
  void SetUp() override {
    loaded_module_test::SetUp();
    ASSERT_EQ(run(helpers), "");
  }
  // Runs the scenario over a fresh store; inject sets the fault up.
  std::string run_scenario(const scenario &s, const std::function<void()> &inject = nullptr) {
    fake_store::reset();
    s.set_up();
    fake_store::clear_log();
    if (inject) inject();
    return run(s.chunk);
  }
  // The lock and the buffers after one run.
  static void check_resources(const scenario &s, const std::string &what) {
    EXPECT_FALSE(fake_store::lock_held()) << what;
    EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count()) << what;
    EXPECT_EQ(fake_store::buffers_out(),
              s.releases_with_free ? fake_store::buffers_handed_out() : 0)
        << what;
    EXPECT_TRUE(fake_store::errors().empty()) << what << ": " << fake_store::errors().front();
  }
};

TEST_F(store_failure_sweep, every_call_position_of_every_function) {
  int runs = 0;
  int positions = 0;
  int scenario_count = 0;
  std::set<std::string> functions;
  for (const scenario &s : scenarios()) {
    SCOPED_TRACE(s.name);
    ++scenario_count;
    const size_t name = s.chunk.find("pb.") + 3;
    functions.insert(s.chunk.substr(name, s.chunk.find('(', name) - name));
    const std::string clean = run_scenario(s);
    const strings clean_log = fake_store::log();
    check_resources(s, "clean run");
    positions += static_cast<int>(clean_log.size());
    for (size_t i = 0; i < clean_log.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      for (bool withheld : {false, true}) {
        const std::string call = call_name(clean_log[i]);
        if (withheld && !hands_out_a_buffer(call)) continue;
        const fault f{position, call, clean_log[i], withheld, clean_log};
        const std::string what = std::string(withheld ? "no buffer from " : "failure of ") +
                                 clean_log[i] + " at " + std::to_string(position);
        SCOPED_TRACE(what);
        const std::string result = run_scenario(s, [&] {
          if (withheld)
            fake_store::withhold_buffer_at(position);
          else
            fake_store::fail_at(position, failure);
        });
        ++runs;
        EXPECT_EQ(result, s.expected(f, clean));
        check_resources(s, what);
      }
    }
  }
  EXPECT_EQ(functions.size(), 19u);
  std::printf("store-failure sweep: %d scenarios over %zu functions, %d call positions, "
              "%d faulty runs\n",
              scenario_count, functions.size(), positions, runs);
  fake_store::reset();
}

}  // namespace
