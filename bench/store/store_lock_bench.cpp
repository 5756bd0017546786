// The store lock under contention.
//
// Fairness: a second process writes beside a steady writer that takes the
// lock again as soon as it lets it go.  Every write of the second must
// return 0; the benchmark reports its waits (median, 99th percentile,
// worst) against the same writes made alone in the same run, and what the
// steady writer got done meanwhile.  Then three such processes write beside
// the steady writer at once, and their waits are reported together: the
// worst of them shows how long a waiter can be passed over.
//
// Reads beside a lock wait: while one thread of a process waits for a lock
// that another process holds, another thread of the process reads; its
// read times are reported against the same reads made with no wait going
// on.
//
// The database lives in a temporary folder (PHONEBOOK_DB), removed at the
// end.  --writes N sets the writes of the second writer (default 300).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "store/phonebook.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct figures {
  double median_ms, p99_ms, worst_ms;
  int failed;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

figures summarise(std::vector<double> waits, int failed) {
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double q) {
    return waits[std::min(waits.size() - 1, static_cast<size_t>(q * static_cast<double>(waits.size())))];
  };
  return {at(0.5), at(0.99), waits.back(), failed};
}

std::string document(const std::string &name) {
  return "<contact><person><realName>" + name +
         "</realName></person><telephony><number>1</number></telephony><services/></contact>";
}

figures timed_writes(int writes, const char *name) {
  std::vector<double> waits;
  int failed = 0;
  for (int i = 0; i < writes; ++i) {
    const auto start = clock_type::now();
    int32_t index = -1;
    if (pb_write_entry(0, &index, document(name + std::to_string(i)).c_str()) != 0) ++failed;
    waits.push_back(ms(clock_type::now() - start));
  }
  return summarise(waits, failed);
}

figures timed_reads(int reads) {
  std::vector<double> waits;
  int failed = 0;
  for (int i = 0; i < reads; ++i) {
    const auto start = clock_type::now();
    char *text = nullptr;
    if (pb_read_entry(0, 0, &text) != 0) ++failed;
    pb_free_buffer(text);
    waits.push_back(ms(clock_type::now() - start));
  }
  return summarise(waits, failed);
}

void print(const char *what, const figures &f, const figures &baseline) {
  std::printf("%-34s median %8.3f ms  p99 %8.3f ms  worst %8.3f ms  (worst / alone median %7.1f)"
              "  failed %d\n",
              what, f.median_ms, f.p99_ms, f.worst_ms, f.worst_ms / baseline.median_ms, f.failed);
}

// A child that writes under pb_lock in a tight loop until it is stopped;
// it reports its count through the pipe.
pid_t start_steady_writer(int report) {
  const pid_t child = fork();
  if (child != 0) return child;
  static volatile sig_atomic_t stop = 0;
  std::signal(SIGTERM, [](int) { stop = 1; });
  long done = 0;
  while (!stop) {
    if (pb_lock() != 0) _exit(1);
    int32_t index = -1;
    pb_write_entry(0, &index, document("steady").c_str());
    if (pb_unlock() != 0) _exit(1);
    ++done;
  }
  _exit(write(report, &done, sizeof done) == sizeof done ? 0 : 1);
}

// Three processes make the timed writes at once, each reporting its waits
// through a pipe; their figures are summarised together.
figures three_writers_beside(int writes, int *status) {
  int results[2];
  if (pipe(results) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int w = 0; w < 3; ++w) {
    const pid_t child = fork();
    if (child == 0) {
      const figures f = timed_writes(writes, ("waiter" + std::to_string(w) + "-").c_str());
      _exit(write(results[1], &f, sizeof f) == sizeof f ? 0 : 1);
    }
    children.push_back(child);
  }
  figures all{0, 0, 0, 0};
  for (const pid_t child : children) {
    figures f{};
    if (read(results[0], &f, sizeof f) != sizeof f) *status = 1;
    all.median_ms = std::max(all.median_ms, f.median_ms);
    all.p99_ms = std::max(all.p99_ms, f.p99_ms);
    all.worst_ms = std::max(all.worst_ms, f.worst_ms);
    all.failed += f.failed;
    int child_status = 0;
    waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) *status = 1;
  }
  close(results[0]);
  close(results[1]);
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  int writes = 300;
  if (argc == 3 && std::strcmp(argv[1], "--writes") == 0) writes = std::max(10, std::atoi(argv[2]));
  char pattern[] = "/tmp/pb-lock-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  setenv("PHONEBOOK_DB", (folder + "/phonebook.db").c_str(), 1);
  int status = 0;

  // Fairness.
  const figures alone = timed_writes(writes, "alone");
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t steady = start_steady_writer(report[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto began = clock_type::now();
  const figures beside = timed_writes(writes, "second");
  const figures three = three_writers_beside(writes, &status);
  const double seconds = ms(clock_type::now() - began) / 1000;
  kill(steady, SIGTERM);
  long steady_writes = 0;
  if (read(report[0], &steady_writes, sizeof steady_writes) != sizeof steady_writes) status = 1;
  int steady_status = 0;
  waitpid(steady, &steady_status, 0);
  std::printf("fairness: a second writer beside a steady writer, %d writes each run\n", writes);
  print("  second writer alone", alone, alone);
  print("  second writer beside the steady", beside, alone);
  print("  three writers beside the steady", three, alone);
  std::printf("  (three writers: the largest median, p99 and worst of the three)\n");
  std::printf("  the steady writer meanwhile: %ld writes in %.2f s (%.0f per second)\n",
              steady_writes, seconds, static_cast<double>(steady_writes) / seconds);
  if (beside.failed != 0 || three.failed != 0 || !WIFEXITED(steady_status) || WEXITSTATUS(steady_status) != 0)
    status = 1;

  // Reads beside a thread that waits for the lock.
  const figures quiet = timed_reads(writes);
  int ready[2];
  if (pipe(ready) != 0) return 1;
  const pid_t holder = fork();
  if (holder == 0) {
    char byte = 'x';
    if (pb_lock() != 0 || write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte;
  if (read(ready[0], &byte, 1) != 1) status = 1;
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "60000", 1);
  std::thread waiting([] {
    int32_t index = -1;
    pb_write_entry(0, &index, document("waiting").c_str());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const figures during = timed_reads(writes);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  waiting.join();
  std::printf("reads on one thread while another thread of the process waits for the lock\n");
  print("  reads with no wait going on", quiet, quiet);
  print("  reads beside the waiting thread", during, quiet);
  if (during.failed != 0) status = 1;

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
