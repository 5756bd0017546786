// Shared set-up of the administration tests: the module loaded, a clean
// call log, and books filled with small entries known by their unique id.
#ifndef ADMIN_FIXTURE_H
#define ADMIN_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace admin_fixture {

using lines = std::vector<std::string>;

inline std::string contact(int32_t uid) {
  return "<contact><uniqueid>" + std::to_string(uid) + "</uniqueid></contact>";
}

inline void fill(int32_t book, const std::vector<int32_t> &uids) {
  std::vector<std::string> documents;
  for (int32_t uid : uids) documents.push_back(contact(uid));
  fake_store::set_entries(book, documents);
}

// The unique ids of the book's entries in store order, as "11,12,13".
inline std::string uids(int32_t book) {
  std::string out;
  for (const std::string &document : fake_store::entries(book)) {
    const auto open = document.find("<uniqueid>") + 10;
    if (!out.empty()) out += ",";
    out += document.substr(open, document.find('<', open) - open);
  }
  return out;
}

class admin_test : public loaded_module_test {
 protected:
  // Makes book the selected one without leaving a trace in the log.
  void select(int32_t book) {
    ASSERT_EQ(run("pb.select_book(" + std::to_string(book) + ")"), "");
    fake_store::clear_log();
  }
};

}  // namespace admin_fixture

#endif
