// The SQLite store's own costs, each as a ratio against a baseline measured
// in the same run, printed beside its goal ("MISSED" when it is not met):
//
//   reads   pb_read_entry + pb_free_buffer per entry of a 10,000-entry book
//           against mxmlLoadString + mxmlDelete of the same documents (at
//           most 0.5); a whole-book read of 50,000 entries against one of
//           10,000 (at most 5.5, linear is 5).
//   moves   the store calls of move_entries_by_uid for 1,000 uids (under one
//           lock hold: read by uid, add to the target, give the document
//           back, delete by uid) against those of copy_entries_by_uid for
//           the same uids, out of books of 1,000 and 10,000 entries (at most
//           1.5).
//   writes  what keeping each book in name order costs a write (at most
//           1.2): write_entry of an existing entry as the module makes it
//           (lock, read, the setters, write back, unlock) that renames the
//           entry (it moves), against the same write that keeps the name
//           (it stays), by index and by unique id; a new entry with a name
//           against one without (which goes at the end).  Books of 1,000
//           and 10,000 entries.
//
// The database lives in a temporary folder (PHONEBOOK_DB), removed at the
// end.  Figures are medians of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <mxml.h>

#include "bench/timing.h"
#include "store/phonebook.h"

namespace {

using bench_clock = bench_timing::clock;
using bench_timing::median;
using bench_timing::seconds_since;

double median_of(int runs, const std::function<double()> &run) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) times.push_back(run());
  return median(times);
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

void expect_ok(int32_t result, const char *call) {
  if (result != 0) fail(std::string(call) + " returned " + std::to_string(result));
}

int missed = 0;

// One line: what, the figure, the goal, and whether it is met.
void report(const char *what, double ratio, double at_most) {
  const bool met = ratio <= at_most;
  if (!met) ++missed;
  std::printf("  %-58s %6.2fx  goal <= %.1fx%s\n", what, ratio, at_most, met ? "" : "  MISSED");
}

// An entry as a phone user keeps it: a name, one to three numbers, up to
// two addresses, the scalar fields.  The store adds uniqueid and mod_time.
std::string entry_document(std::mt19937 &rng, int n) {
  static const char *const kinds[] = {"home", "mobile", "work"};
  std::string doc = "<contact><category>" + std::to_string(rng() % 3) +
                    "</category><person><realName>Person " + std::to_string(rng() % 100000) +
                    "</realName></person><telephony nid=\"4\">";
  const auto numbers = 1 + rng() % 3;
  for (size_t i = 0; i < numbers; ++i)
    doc += "<number type=\"" + std::string(kinds[i]) + "\" prio=\"" + (i ? "0" : "1") +
           "\" id=\"" + std::to_string(i + 1) + "\">0" + std::to_string(301000000 + rng() % 999999) +
           "</number>";
  doc += "</telephony><services nid=\"3\">";
  for (size_t i = 0, emails = rng() % 3; i < emails; ++i)
    doc += "<email classifier=\"private\" id=\"" + std::to_string(i + 1) + "\">p" +
           std::to_string(n) + "." + std::to_string(i) + "@example.org</email>";
  doc += "</services><ringTone>" + std::to_string(rng() % 5) + "</ringTone></contact>";
  return doc;
}

int32_t new_book(const char *name) {
  int32_t book = -1;
  expect_ok(pb_create_new_book(name, &book), "pb_create_new_book");
  return book;
}

void fill(int32_t book, int entries, std::mt19937 &rng) {
  expect_ok(pb_lock(), "pb_lock");
  for (int i = 0; i < entries; ++i) {
    int32_t index = -1;
    expect_ok(pb_write_entry(book, &index, entry_document(rng, i).c_str()), "pb_write_entry");
  }
  expect_ok(pb_unlock(), "pb_unlock");
}

int32_t entry_count(int32_t book) {
  int32_t count = 0;
  expect_ok(pb_get_num_entries(book, &count), "pb_get_num_entries");
  return count;
}

std::string read_document(int32_t book, int32_t index) {
  char *document = nullptr;
  expect_ok(pb_read_entry(book, index, &document), "pb_read_entry");
  std::string text = document;
  pb_free_buffer(document);
  return text;
}

std::string uniqueid_of(const std::string &document) {
  const size_t start = document.find("<uniqueid>") + 10;
  return document.substr(start, document.find('<', start) - start);
}

// The typing of the module's loading: five integer elements, text for the
// rest.
mxml_type_t entry_types(mxml_node_t *node) {
  static const char *const integers[] = {"category", "featureflags", "mod_time", "uniqueid",
                                         "ringTone"};
  const char *name = node ? mxmlGetElement(node) : nullptr;
  if (!name) return MXML_IGNORE;
  for (const char *candidate : integers)
    if (std::strcmp(name, candidate) == 0) return MXML_INTEGER;
  return MXML_OPAQUE;
}

// Seconds to load and release every document.
double load_all(const std::vector<std::string> &documents) {
  const auto start = bench_clock::now();
  for (const std::string &document : documents) {
    mxml_node_t *tree = mxmlLoadString(nullptr, document.c_str(), entry_types);
    if (!tree) fail("a stored document does not load");
    mxmlDelete(tree);
  }
  return seconds_since(start);
}

// Seconds to read the whole book index by index, as the module's book
// reads do.
double read_whole_book(int32_t book) {
  const auto start = bench_clock::now();
  const int32_t count = entry_count(book);
  for (int32_t i = 0; i < count; ++i) {
    char *document = nullptr;
    expect_ok(pb_read_entry(book, i, &document), "pb_read_entry");
    pb_free_buffer(document);
  }
  return seconds_since(start);
}

void bench_reads(std::mt19937 &rng) {
  std::printf("reads (pb_read_entry)\n");
  const int32_t small = new_book("reads 10000"), large = new_book("reads 50000");
  fill(small, 10000, rng);
  fill(large, 50000, rng);
  std::vector<std::string> documents;
  for (int32_t i = 0; i < 10000; ++i) documents.push_back(read_document(small, i));
  read_whole_book(small);
  read_whole_book(large);
  constexpr int runs = 7;
  std::vector<double> reads, loads;
  for (int r = 0; r < runs; ++r) {  // interleaved, so that drift hits both
    reads.push_back(read_whole_book(small));
    loads.push_back(load_all(documents));
  }
  const double read_time = median(reads), load_time = median(loads);
  const double large_time = median_of(runs, [&] { return read_whole_book(large); });
  std::printf("  per entry: read %.2f us, load %.2f us; whole book of 50,000: %.1f ms\n",
              read_time * 1e6 / 10000, load_time * 1e6 / 10000, large_time * 1e3);
  report("pb_read_entry per entry / load of its document", read_time / load_time, 0.5);
  report("whole-book read, 50,000 / 10,000 entries", large_time / read_time, 5.5);
}

// The uids of `count` entries of the book, in random order.
std::vector<std::string> some_uids(int32_t book, int count, std::mt19937 &rng) {
  std::vector<std::string> uids;
  const int32_t entries = entry_count(book);
  for (int32_t i = 0; i < entries; ++i) uids.push_back(uniqueid_of(read_document(book, i)));
  std::shuffle(uids.begin(), uids.end(), rng);
  uids.resize(static_cast<size_t>(count));
  return uids;
}

// The store calls of copy_entries_by_uid (move false) or
// move_entries_by_uid (move true) for the uids; seconds.
double transfer(const std::vector<std::string> &uids, int32_t source, int32_t target, bool move) {
  const auto start = bench_clock::now();
  expect_ok(pb_lock(), "pb_lock");
  for (const std::string &uid : uids) {
    char *document = nullptr;
    expect_ok(pb_read_entry_by_unique_id(source, uid.c_str(), &document),
              "pb_read_entry_by_unique_id");
    int32_t index = -1;
    const int32_t written = pb_write_entry(target, &index, document);
    pb_free_buffer(document);
    expect_ok(written, "pb_write_entry");
    if (move) expect_ok(pb_delete_entry_by_unique_id(source, uid.c_str()), "pb_delete_entry_by_unique_id");
  }
  expect_ok(pb_unlock(), "pb_unlock");
  return seconds_since(start);
}

void bench_moves(std::mt19937 &rng) {
  std::printf("moves (the store calls of move_entries_by_uid, 1,000 uids)\n");
  constexpr int moved = 1000;
  for (const int size : {1000, 10000}) {
    const int runs = size == 1000 ? 5 : 3;
    std::vector<double> copies, moves;
    for (int r = 0; r < runs; ++r) {
      // Every run moves out of a fresh book; the copy takes the same uids.
      const int32_t source = new_book("source"), copies_to = new_book("copies"),
                    moves_to = new_book("moves");
      fill(source, size, rng);
      const auto uids = some_uids(source, moved, rng);
      copies.push_back(transfer(uids, source, copies_to, false));
      moves.push_back(transfer(uids, source, moves_to, true));
      if (entry_count(source) != size - moved || entry_count(moves_to) != moved)
        fail("a move left the books with the wrong number of entries");
      for (const int32_t book : {source, copies_to, moves_to})
        expect_ok(pb_delete_phonebook(book), "pb_delete_phonebook");
    }
    const double copy_time = median(copies), move_time = median(moves);
    std::printf("  out of %d entries: copy %.1f ms, move %.1f ms\n", size, copy_time * 1e3,
                move_time * 1e3);
    const std::string what = "move / copy of the same uids, book of " + std::to_string(size);
    report(what.c_str(), move_time / copy_time, 1.5);
  }
}

// The store calls of write_entry for an existing entry, in the module's
// order, with the name `name`; the seconds of each part are added to
// `parts`.  by_uid: the entry is read and written back by its unique id
// (no index is looked up or handed back), else by its index.
struct write_parts {
  double lock = 0, read = 0, setters = 0, write = 0, unlock = 0;
  double total() const { return lock + read + setters + write + unlock; }
};

void write_existing(int32_t book, int32_t index, const std::string &name, bool by_uid,
                    write_parts &parts) {
  const std::string uid = by_uid ? uniqueid_of(read_document(book, index)) : "";
  auto start = bench_clock::now();
  const auto lap = [&](double &part) {
    const auto now = bench_clock::now();
    part += std::chrono::duration<double>(now - start).count();
    start = now;
  };
  expect_ok(pb_lock(), "pb_lock");
  lap(parts.lock);
  char *document = nullptr;
  if (by_uid)
    expect_ok(pb_read_entry_by_unique_id(book, uid.c_str(), &document), "pb_read_entry_by_unique_id");
  else
    expect_ok(pb_read_entry(book, index, &document), "pb_read_entry");
  lap(parts.read);
  // The module hands the setters its own serialisation of the merged tree.
  mxml_node_t *tree = mxmlLoadString(nullptr, document, entry_types);
  pb_free_buffer(document);
  document = mxmlSaveAllocString(tree, MXML_NO_CALLBACK);
  mxmlDelete(tree);
  start = bench_clock::now();
  const int n = index;
  expect_ok(pb_set_entry_name(&document, name.c_str()), "pb_set_entry_name");
  expect_ok(pb_set_entry_setup_ringtone(&document, n % 7), "pb_set_entry_setup_ringtone");
  expect_ok(pb_set_entry_category(&document, n % 3), "pb_set_entry_category");
  expect_ok(pb_set_entry_ImageURL(&document, nullptr, 0), "pb_set_entry_ImageURL");
  expect_ok(pb_set_entry_ImageURL(&document, "/download/face.jpg", 0), "pb_set_entry_ImageURL");
  expect_ok(pb_set_doorphone_videourl(&document, "http://door/video"), "pb_set_doorphone_videourl");
  expect_ok(pb_set_doorphone_openerkey(&document, "#9"), "pb_set_doorphone_openerkey");
  expect_ok(pb_set_feature(&document, 1), "pb_set_feature");
  lap(parts.setters);
  int32_t at = index;
  const int32_t written = by_uid ? pb_write_entry_by_unique_id(book, nullptr, document)
                                 : pb_write_entry(book, &at, document);
  std::free(document);
  expect_ok(written, "pb_write_entry");
  lap(parts.write);
  expect_ok(pb_unlock(), "pb_unlock");
  lap(parts.unlock);
}

std::string name_at(int32_t book, int32_t index) {
  const std::string document = read_document(book, index);
  const size_t start = document.find("<realName>") + 10;
  return document.substr(start, document.find('<', start) - start);
}

// One new entry under its own lock hold, as write_entry adds one; seconds.
double add_one(int32_t book, const std::string &document) {
  const auto start = bench_clock::now();
  expect_ok(pb_lock(), "pb_lock");
  int32_t index = -1;
  expect_ok(pb_write_entry(book, &index, document.c_str()), "pb_write_entry");
  expect_ok(pb_unlock(), "pb_unlock");
  return seconds_since(start);
}

// The store keeps each book in name order.  What that costs a write is
// measured against writes of the same store that do none of the order's
// work, in the same run and interleaved with them: a write that keeps the
// entry's name leaves it where it stands, as every write did when books
// were kept in the order of arrival, while one that renames it moves it to
// its new place; a new entry without a name goes behind all, as every new
// entry did, while one with a name takes its place by name.  Both kinds
// hand back the entry's index.  By index and by unique id, as write_entry
// names an entry either way.
void bench_writes(std::mt19937 &rng) {
  std::printf("writes (write_entry as the module calls the store; name order against"
              " writes that do no order work)\n");
  for (const int size : {1000, 10000}) {
    const int32_t book = new_book("writes");
    fill(book, size, rng);
    constexpr int writes = 300;
    // Interleaved, so that drift and the sync's jitter hit all four.
    write_parts moving, staying, moving_by_uid, staying_by_uid;
    for (int n = 0; n < writes; ++n) {
      const auto pick = [&] { return static_cast<int32_t>(rng() % static_cast<unsigned>(size)); };
      const auto fresh_name = [&] { return "Person " + std::to_string(rng() % 100000); };
      int32_t at = pick();
      write_existing(book, at, fresh_name(), false, moving);
      at = pick();
      write_existing(book, at, name_at(book, at), false, staying);
      at = pick();
      write_existing(book, at, fresh_name(), true, moving_by_uid);
      at = pick();
      write_existing(book, at, name_at(book, at), true, staying_by_uid);
    }
    std::vector<double> named, nameless;
    for (int n = 0; n < writes; ++n) {
      named.push_back(add_one(book, entry_document(rng, n)));
      nameless.push_back(add_one(book, "<contact><telephony><number>0301</number></telephony>"
                                       "</contact>"));
    }
    const auto us = [&](double part) { return part * 1e6 / writes; };
    const auto print_parts = [&](const char *what, const write_parts &parts) {
      std::printf("    %-22s %4.0f us (pb_lock %3.0f, read %3.0f, setters %3.0f, pb_write_entry %4.0f,"
                  " pb_unlock %4.0f)\n",
                  what, us(parts.total()), us(parts.lock), us(parts.read), us(parts.setters),
                  us(parts.write), us(parts.unlock));
    };
    std::printf("  book of %d:\n", size);
    print_parts("renaming, by index", moving);
    print_parts("name kept, by index", staying);
    print_parts("renaming, by uid", moving_by_uid);
    print_parts("name kept, by uid", staying_by_uid);
    std::printf("    new entry by name %.0f us, without a name %.0f us\n", median(named) * 1e6,
                median(nameless) * 1e6);
    const std::string of = ", book of " + std::to_string(size);
    report(("renaming write / one that keeps its place, by index" + of).c_str(),
           moving.total() / staying.total(), 1.2);
    report(("renaming write / one that keeps its place, by uid" + of).c_str(),
           moving_by_uid.total() / staying_by_uid.total(), 1.2);
    report(("new entry by name / new entry at the end" + of).c_str(),
           median(named) / median(nameless), 1.2);
    expect_ok(pb_delete_phonebook(book), "pb_delete_phonebook");
  }
}

}  // namespace

int main(int argc, char **argv) {
  char pattern[] = "/tmp/pb-store-bench-XXXXXX";
  if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
  const std::string folder = pattern;
  setenv("PHONEBOOK_DB", (folder + "/phonebook.db").c_str(), 1);
  std::mt19937 rng(20261223);
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "reads") bench_reads(rng);
  if (only.empty() || only == "moves") bench_moves(rng);
  if (only.empty() || only == "writes") bench_writes(rng);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (missed) std::printf("store: %d goal%s missed\n", missed, missed == 1 ? "" : "s");
  return 0;
}
