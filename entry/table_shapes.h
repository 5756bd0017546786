// Tables made with room for all their fields that are laid out as tables
// grown from empty, field by field.
//
// Growing a table rehashes it at every power of two; one made at its final
// size skips that work, but when its fields go in in the order of creation
// it can end in another layout, and pairs() would then visit the fields in
// another order than scripts have always seen.  The last growth step
// re-inserts the fields already there, in the order of the smaller table,
// and then adds the rest: the same fields inserted in that order into a
// table made at the final size give the grown layout.  The order is learned
// once for each set of fields that comes up (the shape), by building the
// grown table and its smaller one with the interpreter itself and trying
// the smaller table's order backwards and forwards (the interpreters
// re-insert from either end); it is used only when the result walks exactly
// as the grown table does.  Otherwise tables of that shape keep growing.
//
// Learning builds small tables and may raise (memory): it runs where the
// conversion runs, protected.
#ifndef PBL_ENTRY_TABLE_SHAPES_H
#define PBL_ENTRY_TABLE_SHAPES_H

#include <cstdint>

#include <lua.hpp>

inline constexpr int max_shape_fields = 9;

// One shape: whether it is known and how its tables are made.
struct table_shape {
  enum : uint8_t { unknown, grown, presized } state;
  // The kind's fields (their indexes in the kind) in the order to set them.
  uint8_t order[max_shape_fields];
};

// A kind of table: its fields in the order of creation, as indexes of the
// names on the stack.
struct table_kind {
  const int *names;
  int fields;
};

// The shapes of the kinds of table an entry is made of, for one caller
// that converts many entries (zeroed: nothing learned).
struct table_shapes {
  table_shape entry[1 << 9];
  table_shape number[1 << 6];
  table_shape email[1 << 3];
};

// Pushes a new table for the kind's fields in mask (bit i: field i of the
// kind) and returns the order in which to set them, learning the shape
// first when it is unknown.  first_name: the stack index of the name of
// index 0.  The table grows or is made at its size as the shape says.
const uint8_t *push_shaped_table(lua_State *L, int first_name, const table_kind &kind,
                                 unsigned mask, table_shape &shape);

#endif
