// The base fixture of the module tests over the fake store.
#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

void module_test::SetUp() {
  fake_store::reset();
  selection_segment::remove();
}

void loaded_module_test::SetUp() {
  module_test::SetUp();
  // ASSERT_EQ leaves only this SetUp on failure, so the log is then not cleared.
  ASSERT_EQ(run(require_module), "");
  fake_store::clear_log();
}

void module_test::TearDown() {
  EXPECT_FALSE(fake_store::lock_held()) << "the store lock was left held";
  EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count());
  EXPECT_EQ(fake_store::buffers_out(), expected_buffers_out)
      << "store buffers not given back";
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(fake_store::errors().empty())
      << "store protocol fault: " << fake_store::errors().front();
}
