// Pacing the collector while a read builds a large result.
//
// Nothing a book read makes becomes garbage before it returns, so each
// collection cycle that runs during the read only traverses the growing
// result.  The pause says when the next cycle starts: once memory has grown
// to pause% of what the last cycle left alive.  While a read runs, the pause
// is raised so that a cycle ending during the read starts the next one
// about where the script's own pause would after the read: at that pause%
// of the memory the read is expected to end with (the growth per entry so
// far times the entries left).  The script's pause is put back when the
// read ends, however it ends; the step multiplier is left alone; a stopped
// collector stays stopped, since no cycle runs to use the pause.
#ifndef PBL_LUA_COLLECTOR_PACE_H
#define PBL_LUA_COLLECTOR_PACE_H

#include <cstdint>

#include <lua.hpp>

struct collector_pace {
  lua_State *L;  // null: not begun, or ended
  int script_pause;
  int start_kb;
};

// Notes the script's pause and the memory in use; never raises.
void begin_collector_pace(lua_State *L, collector_pace &pace);
// After done of total entries of a book: sets the pause for what is left.
void pace_collector(collector_pace &pace, uint32_t done, uint32_t total);
// Puts the script's pause back (nothing when not begun); never raises.
void end_collector_pace(collector_pace &pace);

#endif
