/*
 * Lets a trailing book argument fall back on the shared selection, judging by argument count
 * alone.
 */
#include "selection/book_argument.h"

#include "lua/arguments.h"
#include "selection/shared_selection.h"

int32_t resolve_book_argument(lua_State *L, int position) {
  if (lua_gettop(L) < position) return read_selected_book();
  return check_int32(L, position);
}
