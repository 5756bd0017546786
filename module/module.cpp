// The entry point and the function table of the module "phonebooklua".
#include <lua.hpp>

#include "export.h"
#include "libphonebooklua.h"
#include "shared_selection.h"
#include "write/write_entry.h"

namespace {

// The functions in the order scripts and tools know them; each subsystem
// declares its own in its header.
const luaL_Reg phonebook_functions[] = {
    // read_book: not built yet (book/)
    // get_book_list: not built yet (admin/)
    {"get_book_id", get_book_id},
    {"select_book", select_book},
    // create_book: not built yet (admin/)
    // delete_book: not built yet (admin/)
    // set_book_name: not built yet (admin/)
    // read_entry: not built yet (entry/)
    // read_entry_by_uid: not built yet (entry/)
    {"write_entry", write_entry},
    // delete_entry: not built yet (admin/)
    // delete_entry_by_uid: not built yet (admin/)
    // delete_entries_by_uid: not built yet (admin/)
    // find_free_quickdial: not built yet (book/)
    // get_all_quickdials: not built yet (book/)
    // get_all_vanity_codes: not built yet (book/)
    // read_internal_numbers_book: not built yet (book/)
    // copy_entries_by_uid: not built yet (admin/)
    // move_entries_by_uid: not built yet (admin/)
    {nullptr, nullptr},
};

constexpr lua_Integer sort_by_name = 0;
constexpr lua_Integer sort_by_modified = 1;

}  // namespace

extern "C" PBL_EXPORT int luaopen_libphonebooklua(lua_State *L) {
  init_shm();
  // Without the area nothing is registered; the loader gets back what it
  // passed in (under require: the module name).
  if (!is_selection_attached()) return 1;
  if (!selection_has_magic()) reset_selection();
  luaL_register(L, "phonebooklua", phonebook_functions);
  lua_pushinteger(L, sort_by_name);
  lua_setfield(L, -2, "sort_by_name");
  lua_pushinteger(L, sort_by_modified);
  lua_setfield(L, -2, "sort_by_modified");
  return 1;
}
