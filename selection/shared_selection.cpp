#include "selection/shared_selection.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "api/export.h"
#include "api/libphonebooklua.h"
#include "lua/arguments.h"
#include "selection/books.h"
#include "store/phonebook.h"

extern "C" {
int32_t *lua_shared_mem = nullptr;
int lua_shared_mem_id = 0;
}

namespace {

int32_t load_word(int word) {
  return __atomic_load_n(lua_shared_mem + word, __ATOMIC_RELAXED);
}

void store_word(int word, int32_t value) {
  __atomic_store_n(lua_shared_mem + word, value, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" PBL_EXPORT void init_shm(void) {
  int id = shmget(selection_key, selection_size, 0);
  // Only a segment that does not exist yet is created, with permission bits
  // 000; any other failure (no permission, a segment too small) is final.
  if (id == -1 && errno == ENOENT) id = shmget(selection_key, selection_size, IPC_CREAT);
  // Every interpreter of the process uses the one attachment: an opening
  // that finds the area attached to the same segment keeps it.
  if (id != -1 && lua_shared_mem && id == lua_shared_mem_id) return;
  int32_t *previous = lua_shared_mem;
  lua_shared_mem_id = id;
  void *area = id == -1 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
  lua_shared_mem = area == reinterpret_cast<void *>(-1) ? nullptr : static_cast<int32_t *>(area);
  // The attachment of a segment that is gone (or of none at all) is given
  // up.  Interpreters opened earlier reach the area only through
  // lua_shared_mem, so they go on with the new one.
  if (previous) shmdt(previous);
}

namespace {

// Unloading the library gives the attachment up.
__attribute__((destructor)) void detach_selection() {
  if (lua_shared_mem) shmdt(lua_shared_mem);
  lua_shared_mem = nullptr;
}

}  // namespace

bool is_selection_attached() { return lua_shared_mem != nullptr; }

bool selection_has_magic() { return load_word(0) == selection_magic; }

// The area can go missing after a successful opening: a later opening in the
// same process that fails to attach clears the pointer while the earlier
// interpreter keeps its functions.  The functions then never touch the
// area: the selection reads as no_selected_book and select_book does nothing.
int32_t read_selected_book() {
  return is_selection_attached() ? load_word(1) : no_selected_book;
}

void reset_selection() { store_word(1, 0); }

int get_book_id(lua_State *L) {
  lua_pushinteger(L, read_selected_book());
  return 1;
}

int select_book(lua_State *L) {
  const int32_t book = check_int32(L, 1);
  if (!is_user_book(book)) return 0;
  if (!is_selection_attached() || load_word(1) == book) return 0;
  store_word(1, book);
  pb_save_lua_shared_mem();
  return 0;
}
