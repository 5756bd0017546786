// Reads whole books entry by entry with pb_read_entry, as read_book does,
// for books of 1,000 and 10,000 entries, and reports the cost per entry and
// the ratio between the two sizes.  A store whose index lookup is keyed
// reads the larger book in about 10 times the time (the same cost per
// entry); a scan per lookup would make it about 100 times.
//
// The database lives in a temporary folder (PHONEBOOK_DB), removed at the
// end.  Each book is read several times; the fastest round counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/phonebook.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int rounds = 10;

std::string document_for(int i) {
  const std::string n = std::to_string(i);
  return "<contact><category>0</category><person><realName>Person " + n +
         "</realName></person><telephony><number type=\"home\" prio=\"1\">0301234" + n +
         "</number><number type=\"mobile\">0171555" + n +
         "</number></telephony><services><email classifier=\"private\">p" + n +
         "@example.org</email></services></contact>";
}

bool fill(int32_t book, int entries) {
  if (pb_lock() != 0) return false;
  bool ok = true;
  for (int i = 0; i < entries && ok; ++i) {
    int32_t index = -1;
    ok = pb_write_entry(book, &index, document_for(i).c_str()) == 0;
  }
  return pb_unlock() == 0 && ok;
}

// Seconds for one read of the whole book, index by index; -1 on failure.
double read_whole_book(int32_t book) {
  const auto start = clock_type::now();
  int32_t count = 0;
  if (pb_get_num_entries(book, &count) != 0) return -1;
  size_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    char *document = nullptr;
    if (pb_read_entry(book, i, &document) != 0) return -1;
    bytes += std::char_traits<char>::length(document);
    pb_free_buffer(document);
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return bytes > 0 ? seconds : -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pb-store-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  setenv("PHONEBOOK_DB", (folder + "/phonebook.db").c_str(), 1);

  const int sizes[] = {1000, 10000};
  double best[2] = {0, 0};
  int status = 0;
  std::printf("%-10s %16s %16s\n", "entries", "whole book (ms)", "per entry (us)");
  for (int s = 0; s < 2 && status == 0; ++s) {
    int32_t book = -1;
    if (pb_create_new_book("bench", &book) != 0 || !fill(book, sizes[s])) {
      std::fprintf(stderr, "cannot fill a book of %d entries\n", sizes[s]);
      status = 1;
      break;
    }
    read_whole_book(book);  // warm the page cache
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) times.push_back(read_whole_book(book));
    if (*std::min_element(times.begin(), times.end()) < 0) {
      std::fprintf(stderr, "a read failed\n");
      status = 1;
      break;
    }
    best[s] = *std::min_element(times.begin(), times.end());
    std::printf("%-10d %16.2f %16.3f\n", sizes[s], best[s] * 1e3, best[s] * 1e6 / sizes[s]);
  }
  if (status == 0) {
    std::printf("whole-book time ratio 10,000 / 1,000: %.2f (linear: about 10)\n",
                best[1] / best[0]);
    std::printf("per-entry cost ratio 10,000 / 1,000: %.2f (linear: about 1)\n",
                (best[1] / sizes[1]) / (best[0] / sizes[0]));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
