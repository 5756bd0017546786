// The fuzzing corpora replayed in every build, so that valgrind (and the
// sanitizer build's instrumented Mini-XML) look at each document too: every
// entry document of tests/fuzz/corpus and every text of
// tests/fuzz/load_corpus goes through the entry document fuzz target's
// calls over the fake store.  Nothing may crash or leak, the lock must come
// back and the reads must give every buffer back.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/fuzz/entry_document_calls.h"
#include "tests/harness/lua_harness.h"

#ifndef PBL_FUZZ_CORPORA
#error "PBL_FUZZ_CORPORA must name the folder of the fuzzing corpora"
#endif

namespace {

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const char *corpus : {"corpus", "load_corpus"})
    for (const auto &item : std::filesystem::directory_iterator(
             std::filesystem::path(PBL_FUZZ_CORPORA) / corpus))
      files.push_back(item.path());
  return files;
}

std::string contents(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class corpus_replay : public module_test {};

TEST_F(corpus_replay, every_document_of_the_fuzzing_corpora) {
  ASSERT_EQ(run(require_module), "");
  const std::vector<std::filesystem::path> files = corpus_files();
  ASSERT_GT(files.size(), 100u);
  int replayed = 0;
  for (const auto &file : files) {
    const std::string document = contents(file);
    if (document.find('\0') != std::string::npos) continue;  // documents are C text
    SCOPED_TRACE(file.filename().string());
    fake_store::reset();
    fake_store::add_entry(0, document);
    fake_store::add_entry(255, document);
    ASSERT_EQ(run(entry_document_reads), "");
    ASSERT_EQ(fake_store::buffers_out(), 0);
    ASSERT_EQ(run(entry_document_writes), "");
    ASSERT_FALSE(fake_store::lock_held());
    ASSERT_EQ(fake_store::lock_count(), fake_store::unlock_count());
    ASSERT_TRUE(fake_store::errors().empty()) << fake_store::errors().front();
    ++replayed;
  }
  EXPECT_GT(replayed, 100);
  // write_entry gives its documents back with free (fake_store.h).
  expected_buffers_out = fake_store::buffers_out();
}

}  // namespace
