// The optional book argument that most functions take last.
#ifndef PBL_SELECTION_BOOK_ARGUMENT_H
#define PBL_SELECTION_BOOK_ARGUMENT_H

#include <cstdint>

#include <lua.hpp>

// The book argument at position: the selected book when the call has fewer
// arguments, otherwise the argument read as a 32-bit integer (an explicit
// nil raises the argument error).
int32_t resolve_book_argument(lua_State *L, int position);

#endif
