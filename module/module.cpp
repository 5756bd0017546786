// The entry point and the function table of the module "phonebooklua".
#include <lua.hpp>

#include "admin/admin.h"
#include "api/export.h"
#include "api/libphonebooklua.h"
#include "book/book.h"
#include "book/sort_modes.h"
#include "entry/entry_reads.h"
#include "selection/shared_selection.h"
#include "write/write_entry.h"

namespace {

// The functions in the order scripts and tools know them; each subsystem
// declares its own in its header.
const luaL_Reg phonebook_functions[] = {
    {"read_book", read_book},
    {"get_book_list", get_book_list},
    {"get_book_id", get_book_id},
    {"select_book", select_book},
    {"create_book", create_book},
    {"delete_book", delete_book},
    {"set_book_name", set_book_name},
    {"read_entry", read_entry},
    {"read_entry_by_uid", read_entry_by_uid},
    {"write_entry", write_entry},
    {"delete_entry", delete_entry},
    {"delete_entry_by_uid", delete_entry_by_uid},
    {"delete_entries_by_uid", delete_entries_by_uid},
    {"find_free_quickdial", find_free_quickdial},
    {"get_all_quickdials", get_all_quickdials},
    {"get_all_vanity_codes", get_all_vanity_codes},
    {"read_internal_numbers_book", read_internal_numbers_book},
    {"copy_entries_by_uid", copy_entries_by_uid},
    {"move_entries_by_uid", move_entries_by_uid},
    {nullptr, nullptr},
};

}  // namespace

extern "C" PBL_EXPORT int luaopen_libphonebooklua(lua_State *L) {
  init_shm();
  // Without the area nothing is registered; the loader gets back what it
  // passed in (under require: the module name).
  if (!is_selection_attached()) return 1;
  if (!selection_has_magic()) reset_selection();
  luaL_register(L, "phonebooklua", phonebook_functions);  // module
  lua_pushinteger(L, sort_by_name);                       // module, 0
  lua_setfield(L, -2, "sort_by_name");                    // module
  lua_pushinteger(L, sort_by_modified);                   // module, 1
  lua_setfield(L, -2, "sort_by_modified");                // module
  return 1;
}
