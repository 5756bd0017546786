/*
 * Hands out and looks up sub-element ids, in the document through the "nid" and "id" attributes
 * and in a Lua record through its "id" field.
 */
#include "write/sub_ids.h"

#include "api/export.h"
#include "entry/decimal.h"
#include "lua/arguments.h"

namespace {

// A valid "nid" lies from 1 to 2147483646: v - 1, taken unsigned, is at most
// this.  0, negatives, 2147483647 and overflow fall outside.
constexpr uint32_t largest_valid_nid_minus_one = 0x7ffffffd;

}  // namespace

extern "C" PBL_EXPORT int32_t get_next_free_sub_id(mxml_node_t *container,
                                                   int32_t update) {
  if (!container) return 0;
  const char *nid = mxmlElementGetAttr(container, "nid");
  if (!nid) {
    // Id 1 is handed out here, so 2 is the next free one.
    if (update == 1) mxmlElementSetAttr(container, "nid", "2");
    return 1;
  }
  const int32_t next = parse_signed_decimal(nid);
  // 0 - 1u wraps to 4294967295, so one comparison rejects both ends. With the 0 returned here the
  // merge removes no element, as no id it accepts lies below 0.
  if (static_cast<uint32_t>(next) - 1u > largest_valid_nid_minus_one) return 0;
  if (update != 1) return next;
  decimal_text text;
  // 2147483646 is stored as 2147483647, which the next call refuses.
  format_unsigned_decimal(static_cast<uint32_t>(next) + 1u, text);
  mxmlElementSetAttr(container, "nid", text);
  return next;
}

extern "C" PBL_EXPORT mxml_node_t *find_sub_node_with_id(mxml_node_t *container,
                                                         uint32_t id) {
  if (!container) return nullptr;
  decimal_text text;
  format_unsigned_decimal(id, text);
  return mxmlFindElement(container, container, nullptr, "id", text, MXML_DESCEND);
}

int get_table_id(lua_State *L, int32_t *id) {
  lua_pushliteral(L, "id");
  lua_gettable(L, -2);  // record, record.id
  int found = 0;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    if (id) *id = number_to_int32(lua_tonumber(L, -1));
    found = 1;
  }
  lua_pop(L, 1);
  return found;
}
