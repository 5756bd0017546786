/*
 * Runs Lua chunks in an interpreter of its own and returns their results as text, and gives tests
 * direct access to a System V shared memory segment. The constructor loads the show function and
 * points package.cpath at the built module; run then wraps each chunk so that its results go
 * through show. The interpreter takes its memory from an allocator with a countdown, which
 * exhaust_memory uses to make every allocation of an attempt fail in turn. The segment functions
 * keep no state: each finds the segment by its key again.
 */
#include "tests/harness/lua_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>


#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

constexpr key_t segment_key = 0x70626420;

// Since pairs has no fixed order, the keys outside the sequence are sorted, by type and then by
// value, to give equal tables equal text: {10, b=2, a="x"} shows as {10,a="x",b=2}.
const char prelude[] = R"lua(
local function key_order(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then return ta < tb end
  return a < b
end
function show(v)
  local t = type(v)
  if t == "string" then return string.format("%q", v) end
  if t == "number" and v % 1 == 0 and math.abs(v) < 2^63 then
    return string.format("%.0f", v)
  end
  if t ~= "table" then return tostring(v) end
  local parts, n = {}, #v
  for i = 1, n do parts[#parts + 1] = show(v[i]) end
  local keys = {}
  for k in pairs(v) do
    if not (type(k) == "number" and k >= 1 and k <= n and k % 1 == 0) then
      keys[#keys + 1] = k
    end
  end
  table.sort(keys, key_order)
  for _, k in ipairs(keys) do
    local name = type(k) == "string" and k or "[" .. tostring(k) .. "]"
    parts[#parts + 1] = name .. "=" .. show(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end
)lua";

}  // namespace

void *lua_harness::allocate(void *self, void *block, size_t, size_t new_size) {
  auto *harness = static_cast<lua_harness *>(self);
  // Releasing must succeed even when the countdown is at 0, so it comes first and uses nothing up.
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  // Negative means no limit. With 2 left, two requests succeed and the third gets null, as do all
  // later ones; Lua still owns the old block then.
  if (harness->allocations_left == 0) return nullptr;
  if (harness->allocations_left > 0) --harness->allocations_left;
  return std::realloc(block, new_size);
}

// lua_newstate already calls allocate, so allocations_left must have its value before L is
// initialised.
lua_harness::lua_harness() : L(lua_newstate(allocate, this)) {
  luaL_openlibs(L);
  const std::string setup = std::string(prelude) + "package.cpath = '" PBL_MODULE_DIR "/?.so'";
  if (luaL_dostring(L, setup.c_str()) != 0) {
    ADD_FAILURE() << "harness prelude: " << lua_tostring(L, -1);
  }
  lua_settop(L, 0);
}

lua_harness::~lua_harness() { lua_close(L); }

void lua_harness::fail_allocations_after(long allocations) { allocations_left = allocations; }
void lua_harness::allow_allocations() { allocations_left = -1; }

// Returns the first n that got through: an attempt that needs 3 allocations fails for 0, 1 and 2
// and gives 3.
long lua_harness::exhaust_memory(const std::function<void()> &prepare,
                                 const std::function<void()> &attempt,
                                 const std::function<bool(long n)> &got_through,
                                 long max_attempts) {
  // HasFailure stays true once set, so after an earlier failure a new one can't be told apart and
  // doesn't end the loop.
  const bool failed_before = testing::Test::HasFailure();
  for (long n = 0; n < max_attempts; ++n) {
    SCOPED_TRACE("after " + std::to_string(n) + " allocations");
    if (prepare) prepare();
    fail_allocations_after(n);
    attempt();
    // Lifted before got_through, which may need the interpreter itself.
    allow_allocations();
    const bool through = got_through(n);
    if (!failed_before && testing::Test::HasFailure()) return -1;
    if (through) return n;
  }
  ADD_FAILURE() << "no attempt got through in " << max_attempts;
  return -1;
}

std::string lua_harness::run(const std::string &chunk) {
  lua_settop(L, 0);
  // show() of every result, inside the interpreter, so that the conversion
  // runs under the same rules as the chunk.
  const std::string wrapped =
      "local function collect(ok, ...) return ok, select('#', ...), {...} end\n"
      "local ok, n, results = collect(pcall(function(...) " + chunk + "\n end))\n"
      "if not ok then\n"
      "  return 'error: ' .. (tostring(results[1]):gsub('^chunk:%d+: ', ''))\n"
      "end\n"
      "local shown = {}\n"
      "for i = 1, n do shown[i] = show(results[i]) end\n"
      "return table.concat(shown, ', ')";
  const bool loaded = luaL_loadbuffer(L, wrapped.data(), wrapped.size(), "=chunk") == 0;
  const int status = loaded ? lua_pcall(L, 0, 1, 0) : 1;
  const char *text = lua_tostring(L, -1);
  // Copied before the stack is cleared, since Lua owns the text.
  std::string result = text ? text : "(no text)";
  if (status != 0) result = "error: " + result;
  lua_settop(L, 0);
  return result;
}

namespace selection_segment {

void remove() {
  const int id = shmget(segment_key, 0, 0);
  if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

void create(size_t size, int mode) {
  // IPC_EXCL would refuse a segment that still exists.
  remove();
  const int id = shmget(segment_key, size, IPC_CREAT | IPC_EXCL | mode);
  ASSERT_NE(id, -1) << "cannot create the selection segment: " << std::strerror(errno);
}

bool exists() { return shmget(segment_key, 0, 0) != -1; }

namespace {
int32_t *attach() {
  const int id = shmget(segment_key, 0, 0);
  if (id == -1) return nullptr;
  void *area = shmat(id, nullptr, 0);
  return area == reinterpret_cast<void *>(-1) ? nullptr : static_cast<int32_t *>(area);
}
}  // namespace

int32_t word(int index) {
  int32_t *area = attach();
  if (!area) {
    ADD_FAILURE() << "selection segment not attachable";
    return INT32_MIN;
  }
  const int32_t value = area[index];
  shmdt(area);
  return value;
}

std::string bytes() {
  int32_t *area = attach();
  if (!area) {
    ADD_FAILURE() << "selection segment not attachable";
    return {};
  }
  // The explicit length keeps zero bytes in the result.
  const std::string value(reinterpret_cast<const char *>(area), 8);
  shmdt(area);
  return value;
}

void set_bytes(const std::string &bytes) {
  int32_t *area = attach();
  if (!area) {
    ADD_FAILURE() << "selection segment not attachable";
    return;
  }
  // A shorter text leaves the rest as it was: 3 bytes change only the first 3.
  std::memcpy(area, bytes.data(), std::min<size_t>(bytes.size(), 8));
  shmdt(area);
}

void set_word(int index, int32_t value) {
  int32_t *area = attach();
  if (!area) {
    ADD_FAILURE() << "selection segment not attachable";
    return;
  }
  area[index] = value;
  shmdt(area);
}

}  // namespace selection_segment
