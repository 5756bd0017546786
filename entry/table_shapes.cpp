#include "entry/table_shapes.h"

#include <algorithm>
#include <bit>

namespace {

// A list of the kind's fields, by their indexes in the kind.
struct field_order {
  uint8_t fields[max_shape_fields];
  int count = 0;
};

bool operator==(const field_order &a, const field_order &b) {
  return a.count == b.count && std::equal(a.fields, a.fields + a.count, b.fields);
}

field_order fields_of(const table_kind &kind, unsigned mask) {
  field_order order;
  for (int f = 0; f < kind.fields; ++f)
    if (mask & (1u << f)) order.fields[order.count++] = static_cast<uint8_t>(f);
  return order;
}

// Pushes a table made with room for `room` fields and sets the first
// `count` fields of order to true.
void push_filled(lua_State *L, int first_name, const table_kind &kind,
                 const field_order &order, int count, int room) {
  lua_createtable(L, 0, room);
  for (int i = 0; i < count; ++i) {
    lua_pushvalue(L, first_name + kind.names[order.fields[i]]);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
  }
}

// The fields of the table on top in the order next() visits them.
field_order walk_of(lua_State *L, int first_name, const table_kind &kind) {
  field_order order;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    lua_pop(L, 1);  // table, key
    for (int f = 0; f < kind.fields; ++f) {
      if (lua_rawequal(L, -1, first_name + kind.names[f]) && order.count < max_shape_fields) {
        order.fields[order.count++] = static_cast<uint8_t>(f);
        break;
      }
    }
  }
  return order;
}

// The walk of a table of the fields built as `order` says, then popped.
field_order walk_built(lua_State *L, int first_name, const table_kind &kind,
                       const field_order &order, int count, int room) {
  push_filled(L, first_name, kind, order, count, room);
  const field_order walk = walk_of(L, first_name, kind);
  lua_pop(L, 1);
  return walk;
}

table_shape learn_shape(lua_State *L, int first_name, const table_kind &kind, unsigned mask) {
  const field_order created = fields_of(kind, mask);
  table_shape shape{table_shape::grown, {}};
  std::copy(created.fields, created.fields + created.count, shape.order);
  const field_order grown = walk_built(L, first_name, kind, created, created.count, 0);
  // The last growth step took the table from half its final size.
  int final_size = 1;
  while (final_size < created.count) final_size *= 2;
  const int before = final_size / 2;
  const field_order smaller = walk_built(L, first_name, kind, created, before, 0);
  for (const bool backwards : {true, false}) {
    field_order order;
    for (int i = 0; i < before; ++i)
      order.fields[order.count++] = smaller.fields[backwards ? before - 1 - i : i];
    for (int i = before; i < created.count; ++i) order.fields[order.count++] = created.fields[i];
    if (walk_built(L, first_name, kind, order, order.count, order.count) == grown) {
      shape.state = table_shape::presized;
      std::copy(order.fields, order.fields + order.count, shape.order);
      break;
    }
  }
  return shape;
}

}  // namespace

const uint8_t *push_shaped_table(lua_State *L, int first_name, const table_kind &kind,
                                 unsigned mask, table_shape &shape) {
  if (shape.state == table_shape::unknown) shape = learn_shape(L, first_name, kind, mask);
  lua_createtable(L, 0, shape.state == table_shape::presized ? std::popcount(mask) : 0);
  return shape.order;
}
