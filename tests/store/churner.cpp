/*
 * Forks a child that adds and deletes entries in a book until told to stop; one channel reports
 * its start, another carries the stop, and its exit status tells whether a change failed.
 */
#include "tests/store/churner.h"

#include <random>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

churner::churner(int32_t book) {
  child_ = fork();
  EXPECT_NE(child_, -1) << "cannot fork the churner";
  if (child_ == 0) churn(book);
  if (child_ != -1) {
    EXPECT_TRUE(started_.wait()) << "the churner did not begin";
  }
}

churner::~churner() {
  // After an explicit stop() child_ is -1, so the child is not waited for twice.
  if (child_ > 0) stop();
}

bool churner::stop() {
  if (child_ <= 0) return false;
  stop_.signal();
  const bool succeeded = child_succeeded(child_);
  child_ = -1;
  return succeeded;
}

// In the child: never returns into the test.  Once it has made 40 entries
// of its own, it adds or deletes one at random, keeping at least 40.
void churner::churn(int32_t book) {
  // SIGALRM ends the child after 60 seconds if no stop arrives.
  alarm(60);
  std::mt19937 random(5);
  std::vector<std::string> added;
  started_.signal();
  for (int round = 1;; ++round) {
    if (added.size() < 40 || random() % 2 == 0) {
      int32_t index = -1;
      const std::string name = "come " + std::to_string(random() % 100000);
      if (pb_write_entry(book, &index, entry_document(name).c_str()) != 0) _exit(1);
      // Keeps the uid, since later adds and deletes shift indexes.
      const std::string uid = element_text(read_document(book, index), "uniqueid");
      if (uid.empty()) _exit(2);
      added.push_back(uid);
    } else {
      const size_t at = random() % added.size();
      if (pb_delete_entry_by_unique_id(book, added[at].c_str()) != 0) _exit(3);
      added.erase(added.begin() + static_cast<long>(at));
    }
    // Polls after rounds 32, 64 and so on, always between changes.
    if (round % 32 == 0 && stop_.poll()) _exit(0);
  }
}
