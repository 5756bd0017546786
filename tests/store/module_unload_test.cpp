// The module over the real store in a host that opens and closes
// interpreters: closing the last one unloads the module, which then leaves
// no attachment of the shared selection area behind.
#include <string>

#include "tests/harness/lua_harness.h"
#include "tests/store/store_fixture.h"

namespace {

class module_unload : public store_test {};

TEST_F(module_unload, closing_the_interpreter_detaches_the_area) {
  selection_segment::remove();
  ASSERT_EQ(run_pbstore({"init"}).status, 0);
  for (int i = 0; i < 100; ++i) {
    {
      lua_harness lua;
      ASSERT_EQ(lua.run(std::string(require_module) + "; return pb.get_book_id()"), "0");
      ASSERT_EQ(selection_segment::mappings(), 1);
    }
    ASSERT_EQ(selection_segment::mappings(), 0) << "after " << i + 1 << " interpreters";
  }
}

}  // namespace
