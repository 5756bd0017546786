#include "lua/collector_pace.h"

#include <algorithm>
#include <climits>

namespace {

// The next cycle starts at (live bytes / 100) * pause.  Held below 512 MB
// for the memory in use now, it stays below 4 GB, where an interpreter that
// counts in 32 bits would wrap, for a cycle that ends once the memory has
// grown up to eightfold before the pause is set again.
int64_t highest_pause(int64_t live_kb) {
  const int64_t hundredths = live_kb * 1024 / 100;
  return hundredths > 0 ? (int64_t{1} << 29) / hundredths : int64_t{1} << 29;
}

}  // namespace

void begin_collector_pace(lua_State *L, collector_pace &pace) {
  // lua_gc reports the pause only when setting one: set it back at once.
  pace.script_pause = lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETPAUSE, pace.script_pause);
  pace.start_kb = lua_gc(L, LUA_GCCOUNT, 0);
  pace.L = L;
}

void pace_collector(collector_pace &pace, uint32_t done, uint32_t total) {
  if (!pace.L || done == 0) return;
  const int64_t now_kb = lua_gc(pace.L, LUA_GCCOUNT, 0);
  if (now_kb <= 0) return;
  const int64_t grown_kb = now_kb > pace.start_kb ? now_kb - pace.start_kb : 0;
  const int64_t expected_kb = now_kb + grown_kb * (total - done) / done;
  int64_t pause = pace.script_pause * expected_kb / now_kb;
  pause = std::min(pause, std::min(highest_pause(now_kb), int64_t{INT_MAX}));
  if (pause <= pace.script_pause) return;
  lua_gc(pace.L, LUA_GCSETPAUSE, static_cast<int>(pause));
}

void end_collector_pace(collector_pace &pace) {
  if (!pace.L) return;
  lua_gc(pace.L, LUA_GCSETPAUSE, pace.script_pause);
  pace.L = nullptr;
}
