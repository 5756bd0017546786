// Benchmark of the check that keeps unsafe texts away from the XML
// library's string loader, against the cost of the load it guards.
//
// For a set of ordinary entry documents and for one entry with many numbers
// it measures, in one run: the check over each text, and the module's
// loading procedure (load and release of the tree) over the same texts.
// Each figure is the median of several runs; the ratio is check / load.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mxml.h>

#include "bench/timing.h"
#include "entry/load.h"
#include "entry/safe_text.h"

namespace {

using bench_timing::median;

// An entry with the given numbers and two addresses, the shape the store
// hands out.
std::string entry_with_numbers(int uid, int numbers) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<contact><category>1</category>"
                    "<person><realName>Jörg Müller " + std::to_string(uid) +
                    "</realName></person><telephony nid=\"" + std::to_string(numbers + 1) + "\">";
  for (int i = 1; i <= numbers; ++i)
    doc += "<number type=\"home\" prio=\"1\" id=\"" + std::to_string(i) + "\">+49 30 " +
           std::to_string(5550000 + uid * 7 + i) + "</number>";
  doc += "</telephony><services nid=\"3\"><email classifier=\"private\" id=\"1\">joerg" +
         std::to_string(uid) + "@example.org</email><email classifier=\"work\" id=\"2\">"
         "j.mueller@example.com</email></services><setup><ringTone>2</ringTone></setup>"
         "<mod_time>1700000000</mod_time><uniqueid>" + std::to_string(uid) +
         "</uniqueid></contact>\n";
  return doc;
}

template <typename Work>
double seconds_per_text(const std::vector<std::string> &texts, int repeats, Work work) {
  std::vector<double> runs;
  for (int run = 0; run < 7; ++run) {
    const auto start = bench_timing::clock::now();
    for (int r = 0; r < repeats; ++r)
      for (const std::string &text : texts) work(text.c_str());
    const double texts_read = static_cast<double>(repeats) * static_cast<double>(texts.size());
    runs.push_back(bench_timing::seconds_since(start) / texts_read);
  }
  return median(runs);
}

void measure(const char *label, const std::vector<std::string> &texts, int repeats) {
  size_t bytes = 0;
  for (const std::string &text : texts) bytes += text.size();
  int unsafe = 0;
  const double check = seconds_per_text(texts, repeats * 20, [&](const char *text) {
    if (!is_safe_to_load(text)) ++unsafe;
  });
  int failed = 0;
  const double load = seconds_per_text(texts, repeats, [&](const char *text) {
    mxml_node_t *tree = load_entry_document(text);
    if (!tree) ++failed;
    mxmlDelete(tree);
  });
  if (unsafe != 0 || failed != 0) {
    std::fprintf(stderr, "%s: %d texts refused, %d not loaded\n", label, unsafe, failed);
    std::exit(1);
  }
  std::printf("%-28s %8zu bytes/text  check %9.3f us  load %9.3f us  check/load %.4f\n", label,
              bytes / texts.size(), check * 1e6, load * 1e6, check / load);
}

}  // namespace

int main() {
  std::vector<std::string> ordinary;
  for (int uid = 1; uid <= 200; ++uid) ordinary.push_back(entry_with_numbers(uid, 1 + uid % 3));
  measure("ordinary entries (1-3 numbers)", ordinary, 20);
  measure("one entry of 2,000 numbers", {entry_with_numbers(1, 2000)}, 5);
  return 0;
}
