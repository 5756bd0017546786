/*
 * Runs pb.write_entry against a fake store holding one entry, checks the lock's balance
 * afterwards, and gives tests the stored document in a form they can compare.
 */
#include "tests/write/write_fixture.h"

#include "tests/fake_store/fake_store.h"

std::string flat(const std::string &document) {
  std::string line = document;
  // Newlines become spaces first, so the loop below also strips the closing one: "<a/>" plus a
  // newline ends as "<a/>".
  for (char &c : line)
    if (c == '\n') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string write_test::write(const std::string &document, const std::string &table,
                              int32_t book) {
  fake_store::reset();
  if (!fake_store::has_book(book)) fake_store::add_book(book, "Book");
  fake_store::add_entry(book, document);
  const std::string result =
      run("return pb.write_entry(" + table + ", " + std::to_string(book) + ")");
  EXPECT_FALSE(fake_store::lock_held());
  // Zero is allowed because a call refused for its arguments returns before taking the lock.
  EXPECT_LE(fake_store::lock_count(), 1);
  EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count());
  expected_buffers_out =
      static_cast<int>(fake_store::calls("pb_read_entry").size() +
                       fake_store::calls("pb_read_entry_by_unique_id").size());
  return result;
}

std::string write_test::written() {
  const auto documents = fake_store::written();
  if (documents.empty()) return "(nothing written)";
  if (documents.size() > 1) return "(" + std::to_string(documents.size()) + " documents written)";
  return flat(documents.front());
}
