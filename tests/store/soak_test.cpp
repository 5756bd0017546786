// A bounded soak across processes: writers add, rewrite, move and delete
// entries, a book keeper makes and deletes books, readers read every book,
// and the test kills one of them at random with SIGKILL every few tens of
// milliseconds and starts it anew.  Every process logs each change before
// the call that commits it ("I ...") and after ("C").  At the end every
// change is accounted for: each committed change is in the store, a change
// cut short by the kill is there whole or not at all, no entry is there
// twice, no unique id went to two entries of a book, no read failed, and
// pbstore check finds nothing.
//
// PHONEBOOK_SOAK_SECONDS sets the length (default 30).  The test prints the
// seed of its random choices (which process is killed when, what each
// process does); PHONEBOOK_SOAK_SEED=that seed makes the same choices again,
// though the processes' timing still varies from run to run.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;
using clock_type = std::chrono::steady_clock;

enum class role { writer, book_keeper, reader };

struct entry_state {
  int32_t book;
  int64_t uid;
  int version;
  bool operator==(const entry_state &) const = default;
};

// What one incarnation of a worker made: its entries and its books.
struct owned {
  std::map<std::string, entry_state> entries;
  std::set<int32_t> books;
  bool operator==(const owned &) const = default;
};

// The log of one incarnation, written line by line with O_APPEND.
class change_log {
 public:
  explicit change_log(const std::string &path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~change_log() { close(fd_); }
  change_log(const change_log &) = delete;
  change_log &operator=(const change_log &) = delete;
  void line(const std::string &text) {
    const std::string whole = text + "\n";
    if (write(fd_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) _exit(4);
  }

 private:
  int fd_;
};

std::string document(const std::string &token, int version) {
  return entry_document(token, "v" + std::to_string(version));
}

int64_t uid_at(int32_t book, int32_t index) {
  return std::atoll(element_text(read_document(book, index), "uniqueid").c_str());
}

// A call that must succeed; otherwise the worker logs it and dies, so that
// an open hold rolls back instead of committing half a change.
void must(change_log &log, int32_t rc, const char *what) {
  if (rc == 0) return;
  log.line(std::string("F ") + std::to_string(rc) + " " + what);
  _exit(3);
}

[[noreturn]] void run_writer(const std::string &name, const std::vector<int32_t> &books,
                             change_log &log, std::mt19937 &random) {
  owned mine;
  for (int serial = 0;; ++serial) {
    const int pick = static_cast<int>(random() % 100);
    const std::string token = name + "e" + std::to_string(serial);
    if (mine.entries.empty() || pick < 35) {
      const int32_t book = books[random() % books.size()];
      must(log, pb_lock(), "pb_lock");
      int32_t index = -1;
      must(log, pb_write_entry(book, &index, document(token, 0).c_str()), "add");
      const int64_t uid = uid_at(book, index);
      log.line("I A " + token + " " + std::to_string(book) + " " + std::to_string(uid));
      must(log, pb_unlock(), "pb_unlock");
      log.line("C");
      mine.entries[token] = {book, uid, 0};
      continue;
    }
    auto chosen = mine.entries.begin();
    std::advance(chosen, static_cast<long>(random() % mine.entries.size()));
    const std::string own = chosen->first;
    entry_state &entry = chosen->second;
    const std::string uid_text = std::to_string(entry.uid);
    if (pick < 60) {  // rewrite, a change of its own without pb_lock
      log.line("I U " + own + " " + std::to_string(entry.version + 1));
      must(log,
           pb_write_entry_by_unique_id(entry.book, uid_text.c_str(),
                                       document(own, entry.version + 1).c_str()),
           "rewrite");
      log.line("C");
      ++entry.version;
    } else if (pick < 85) {  // move to another book, as the module moves
      const int32_t target = books[random() % books.size()];
      if (target == entry.book) continue;
      must(log, pb_lock(), "pb_lock");
      char *text = nullptr;
      must(log, pb_read_entry_by_unique_id(entry.book, uid_text.c_str(), &text), "read");
      int32_t index = -1;
      const int32_t written = pb_write_entry(target, &index, text);
      pb_free_buffer(text);
      must(log, written, "move write");
      must(log, pb_delete_entry_by_unique_id(entry.book, uid_text.c_str()), "move delete");
      const int64_t uid = uid_at(target, index);
      log.line("I M " + own + " " + std::to_string(target) + " " + std::to_string(uid));
      must(log, pb_unlock(), "pb_unlock");
      log.line("C");
      entry.book = target;
      entry.uid = uid;
    } else {  // delete, a change of its own
      log.line("I D " + own);
      must(log, pb_delete_entry_by_unique_id(entry.book, uid_text.c_str()), "delete");
      log.line("C");
      mine.entries.erase(chosen);
    }
  }
}

[[noreturn]] void run_book_keeper(const std::string &name, change_log &log) {
  for (int serial = 0;; ++serial) {
    must(log, pb_lock(), "pb_lock");
    int32_t book = -1;
    must(log, pb_create_new_book(name.c_str(), &book), "create book");
    std::string line = "I B " + std::to_string(book);
    for (int i = 0; i < 3; ++i) {
      const std::string token = name + "b" + std::to_string(serial) + "-" + std::to_string(i);
      int32_t index = -1;
      must(log, pb_write_entry(book, &index, document(token, 0).c_str()), "add to book");
      line += " " + token + " " + std::to_string(uid_at(book, index));
    }
    log.line(line);
    must(log, pb_unlock(), "pb_unlock");
    log.line("C");
    usleep(5000);
    log.line("I X " + std::to_string(book));
    must(log, pb_delete_phonebook(book), "delete book");
    log.line("C");
  }
}

[[noreturn]] void run_reader(change_log &log) {
  for (long reads = 0, failed = 0;;) {
    for (int32_t book = 0; book != -1;) {
      char *name = nullptr;
      int32_t next = -1, modified = 0;
      if (pb_get_phonebook_name_modtime(book, &name, &next, &modified) != 0) break;
      pb_free_buffer(name);
      int32_t count = 0;
      const int32_t counted = pb_get_num_entries(book, &count);
      if (counted != 0 && counted != not_found) ++failed;
      for (int32_t i = 0; counted == 0 && i < count; ++i) {
        char *text = nullptr;
        const int32_t rc = pb_read_entry(book, i, &text);
        // Entries go while a book is read; a missing index is no fault.
        if (rc == 0 && element_text(text, "uniqueid").empty()) ++failed;
        if (rc != 0 && rc != not_found) ++failed;
        pb_free_buffer(text);
        ++reads;
      }
      book = next;
    }
    log.line("N " + std::to_string(reads) + " " + std::to_string(failed));
  }
}

struct incarnation {
  role kind;
  std::string name;
  std::string log_path;
};

struct replay {
  owned committed;
  std::optional<std::vector<std::string>> pending;  // the last change, cut short
  long reads = 0, failed_reads = 0;
  std::vector<std::string> faults;
  std::map<std::string, int> changes;  // committed changes by kind
  std::vector<std::pair<std::pair<int32_t, int64_t>, std::string>> given;
};

// The unique ids a change gave out: (book, uid) and the entry's token.
std::vector<std::pair<std::pair<int32_t, int64_t>, std::string>> ids_given(
    const std::vector<std::string> &w) {
  std::vector<std::pair<std::pair<int32_t, int64_t>, std::string>> given;
  if (w[1] == "A" || w[1] == "M") given.push_back({{std::stoi(w[3]), std::stoll(w[4])}, w[2]});
  if (w[1] == "B")
    for (size_t i = 3; i + 1 < w.size(); i += 2)
      given.push_back({{std::stoi(w[2]), std::stoll(w[i + 1])}, w[i]});
  return given;
}

std::vector<std::string> words_of(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void apply_change(owned &state, const std::vector<std::string> &w) {
  const std::string &kind = w[1];
  if (kind == "A") state.entries[w[2]] = {std::stoi(w[3]), std::stoll(w[4]), 0};
  if (kind == "U") state.entries[w[2]].version = std::stoi(w[3]);
  if (kind == "D") state.entries.erase(w[2]);
  if (kind == "M") {
    state.entries[w[2]].book = std::stoi(w[3]);
    state.entries[w[2]].uid = std::stoll(w[4]);
  }
  if (kind == "B") {
    const int32_t book = std::stoi(w[2]);
    state.books.insert(book);
    for (size_t i = 3; i + 1 < w.size(); i += 2) state.entries[w[i]] = {book, std::stoll(w[i + 1]), 0};
  }
  if (kind == "X") {
    const int32_t book = std::stoi(w[2]);
    state.books.erase(book);
    std::erase_if(state.entries, [&](const auto &e) { return e.second.book == book; });
  }
}

replay read_log(const std::string &path) {
  replay r;
  std::string all;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t got; fd != -1 && (got = read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<size_t>(got));
  if (fd != -1) close(fd);
  // A line cut short by the kill has no newline: it was never complete.
  all.erase(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    const auto w = words_of(line);
    if (w.empty()) continue;
    if (w[0] == "I") {
      r.pending = w;
    } else if (w[0] == "C" && r.pending) {
      apply_change(r.committed, *r.pending);
      for (const auto &id : ids_given(*r.pending)) r.given.push_back(id);
      ++r.changes[(*r.pending)[1]];
      r.pending.reset();
    } else if (w[0] == "N") {
      r.reads = std::stol(w[1]);
      r.failed_reads = std::stol(w[2]);
    } else if (w[0] == "F") {
      r.faults.push_back(line);
    }
  }
  return r;
}

pid_t start(const incarnation &who, const std::vector<int32_t> &books, unsigned random_start) {
  const pid_t child = fork();
  if (child != 0) return child;
  change_log log(who.log_path);
  std::mt19937 random(random_start);
  switch (who.kind) {
    case role::writer: run_writer(who.name, books, log, random);
    case role::book_keeper: run_book_keeper(who.name, log);
    case role::reader: run_reader(log);
  }
  _exit(5);
}

using soak = store_test;

TEST_F(soak, every_change_survives_random_kills_whole_or_not_at_all) {
  const char *length = std::getenv("PHONEBOOK_SOAK_SECONDS");
  const int seconds = length && std::atoi(length) > 0 ? std::atoi(length) : 30;
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "20000", 1);
  std::vector<int32_t> books{0};
  for (int b = 0; b < 2; ++b) {
    int32_t id = -1;
    ASSERT_EQ(pb_create_new_book("Stable", &id), 0);
    books.push_back(id);
  }
  const std::vector<role> slots{role::writer, role::writer, role::writer, role::book_keeper,
                                role::reader, role::reader};
  std::vector<incarnation> all;
  std::vector<pid_t> running(slots.size());
  std::vector<int> generation(slots.size(), 0);
  const char *given_seed = std::getenv("PHONEBOOK_SOAK_SEED");
  const auto seed = given_seed ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                               : static_cast<unsigned>(std::time(nullptr));
  std::printf("soak seed %u (PHONEBOOK_SOAK_SEED=%u makes the same choices)\n", seed, seed);
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  const auto begin = [&](size_t slot) {
    const std::string name = "s" + std::to_string(slot) + "g" + std::to_string(generation[slot]++);
    all.push_back({slots[slot], name, folder + "/" + name + ".log"});
    running[slot] = start(all.back(), books, static_cast<unsigned>(random()));
    ASSERT_NE(running[slot], -1);
  };
  for (size_t slot = 0; slot < slots.size(); ++slot) begin(slot);
  int kills = 0, early_exits = 0;
  const auto end = clock_type::now() + std::chrono::seconds(seconds);
  while (clock_type::now() < end) {
    usleep(static_cast<useconds_t>(20000 + random() % 130000));
    const size_t slot = random() % slots.size();
    kill(running[slot], SIGKILL);
    int status = 0;
    waitpid(running[slot], &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) ++early_exits;
    ++kills;
    begin(slot);
  }
  for (const pid_t child : running) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(early_exits, 0) << "a worker stopped by itself (see the F lines of its log)";

  // What the store holds: token -> where, which uid, which version.
  std::map<std::string, std::vector<entry_state>> found;
  // Book ids are used again once a book is gone; the keeper names its books
  // after itself.
  std::map<std::string, std::set<int32_t>> books_named;
  for (int32_t book = 0; book != -1;) {
    char *name = nullptr;
    int32_t next = -1, modified = 0;
    ASSERT_EQ(pb_get_phonebook_name_modtime(book, &name, &next, &modified), 0);
    books_named[name ? name : ""].insert(book);
    pb_free_buffer(name);
    for (int32_t i = 0, n = entry_count(book); i < n; ++i) {
      const std::string text = read_document(book, i);
      found[element_text(text, "realName")].push_back(
          {book, std::atoll(element_text(text, "uniqueid").c_str()),
           std::atoi(element_text(text, "number").c_str() + 1)});
    }
    book = next;
  }

  long reads = 0, failed_reads = 0, cut_short = 0, cut_short_kept = 0;
  std::map<std::string, int> changes;
  std::map<std::pair<int32_t, int64_t>, std::string> uid_owner;
  std::set<std::string> accounted;
  for (const incarnation &who : all) {
    replay r = read_log(who.log_path);
    for (const auto &fault : r.faults) ADD_FAILURE() << who.name << ": " << fault;
    reads += r.reads;
    failed_reads += r.failed_reads;
    if (who.kind == role::reader) continue;
    for (const auto &[kind, count] : r.changes) changes[kind] += count;
    // The incarnation's share of the store.
    owned actual;
    for (const auto &[token, places] : found)
      if (token.rfind(who.name + (who.kind == role::writer ? "e" : "b"), 0) == 0) {
        accounted.insert(token);
        EXPECT_EQ(places.size(), 1u) << token << " is in the store more than once";
        actual.entries[token] = places.front();
      }
    actual.books = books_named[who.name];
    owned with_pending = r.committed;
    if (r.pending) apply_change(with_pending, *r.pending);
    const bool whole = actual == with_pending && r.pending;
    EXPECT_TRUE(actual == r.committed || whole)
        << who.name << ": the store holds neither the committed changes nor those plus the one"
        << " cut short";
    if (r.pending) ++cut_short;
    if (whole) ++cut_short_kept;
    // Unique ids given to every entry that was ever committed, by book:
    // none went to two entries, also after an entry or its book went.
    if (whole)
      for (const auto &id : ids_given(*r.pending)) r.given.push_back(id);
    for (const auto &[id, token] : r.given) {
      const auto [at, fresh] = uid_owner.emplace(id, token);
      EXPECT_TRUE(fresh || at->second == token)
          << "unique id " << id.second << " of book " << id.first << " went to " << at->second
          << " and " << token;
    }
  }
  for (const auto &[token, places] : found)
    EXPECT_TRUE(accounted.count(token)) << token << " is in the store but in no log";
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(failed_reads, 0);
  std::printf("soak: %d s, %zu processes started, %d killed; committed changes: %d adds, "
              "%d rewrites, %d moves, %d deletions, %d books made, %d books deleted; "
              "%ld changes cut short (%ld kept whole, %ld absent); %ld entry reads, %ld failed; "
              "%zu entries at the end\n",
              seconds, all.size(), kills, changes["A"], changes["U"], changes["M"], changes["D"],
              changes["B"], changes["X"], cut_short, cut_short_kept, cut_short - cut_short_kept,
              reads, failed_reads, found.size());
}

}  // namespace
