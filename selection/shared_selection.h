// The shared selection area: an 8-byte System V segment shared by every
// process that loads the module.  Word 0 holds the magic, word 1 the
// selected book.  Each word is read and written as one aligned 32-bit
// access; no lock guards the area.
#ifndef PBL_SELECTION_SHARED_SELECTION_H
#define PBL_SELECTION_SHARED_SELECTION_H

#include <cstdint>

#include <lua.hpp>

inline constexpr int32_t selection_key = 0x70626420;
inline constexpr int32_t selection_magic = 0x70626420;
inline constexpr int32_t selection_size = 8;
// What the selected book reads as while the area is not attached: an id no
// book has, so every store call made for it fails and nothing is touched.
inline constexpr int32_t no_selected_book = -1;

extern "C" {
extern int32_t *lua_shared_mem;
extern int lua_shared_mem_id;
}

bool is_selection_attached();
bool selection_has_magic();
int32_t read_selected_book();
// Sets the selected book to 0 (an opening that found no magic).
void reset_selection();

// Lua: get_book_id() -> the selected book.
int get_book_id(lua_State *L);
// Lua: select_book(book) -> nothing.  Only user books can be selected.
int select_book(lua_State *L);

#endif
