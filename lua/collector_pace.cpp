#include "lua/collector_pace.h"

namespace {

// The highest pause set: on a 32-bit interpreter the next cycle's start,
// (live bytes / 100) * pause, must stay below 4 GB.
constexpr int64_t highest_pause = 2000;

}  // namespace

void begin_collector_pace(lua_State *L, collector_pace &pace) {
  // lua_gc reports the pause only when setting one: set it back at once.
  pace.script_pause = lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETPAUSE, pace.script_pause);
  pace.start_kb = lua_gc(L, LUA_GCCOUNT, 0);
  pace.L = L;
}

void pace_collector(collector_pace &pace, uint32_t done, uint32_t total) {
  if (!pace.L || done == 0 || pace.script_pause >= highest_pause) return;
  const int64_t now_kb = lua_gc(pace.L, LUA_GCCOUNT, 0);
  if (now_kb <= 0) return;
  const int64_t grown_kb = now_kb > pace.start_kb ? now_kb - pace.start_kb : 0;
  const int64_t expected_kb = now_kb + grown_kb * (total - done) / done;
  int64_t pause = pace.script_pause * expected_kb / now_kb;
  if (pause < pace.script_pause) pause = pace.script_pause;
  if (pause > highest_pause) pause = highest_pause;
  lua_gc(pace.L, LUA_GCSETPAUSE, static_cast<int>(pause));
}

void end_collector_pace(collector_pace &pace) {
  if (!pace.L) return;
  lua_gc(pace.L, LUA_GCSETPAUSE, pace.script_pause);
  pace.L = nullptr;
}
