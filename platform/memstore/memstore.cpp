// A small in-memory phonebook store: books 0 and 255, entries kept as their
// documents, a lock that serialises the callers of one process.  It lets the
// module load and run on a system without the device's store; nothing is
// kept when the process ends.  The setters are not offered and report 1.
#include "phonebook.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define PB_API extern "C" __attribute__((visibility("default")))

namespace {

// Also the answer for null pointers, a failed allocation and a full book range. It equals
// not_supported, so a caller cannot tell the two apart by the code.
constexpr int32_t not_found = 1;
constexpr int32_t not_supported = 1;

// An entry has no stored index or id: its index is its position in entries, and its unique id is
// read out of the document text when needed.
struct book {
  std::string name;
  int32_t modified = 0;
  std::vector<std::string> entries;
};

// Guards the map for the length of one call. It is separate from store_lock, which the reads and
// writes never check, so pb_lock keeps out other callers of pb_lock and nobody else.
std::recursive_mutex state_mutex;
// Built on first use. The map is ordered by id, which the walk in pb_get_phonebook_name_modtime
// relies on.
std::map<int32_t, book> &books() {
  static std::map<int32_t, book> all{{0, {"Phonebook", 0, {}}},
                                     {255, {"Internal numbers", 0, {}}}};
  return all;
}
// Not recursive: a thread that has it must not lock again, and the thread that locked must be the
// one to unlock.
std::timed_mutex store_lock;

// Allocated with malloc because pb_free_buffer releases with free. The extra byte carries the
// terminating zero; the result is null when memory runs out.
char *copy_out(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

book *find_book(int32_t id) {
  auto it = books().find(id);
  return it == books().end() ? nullptr : &it->second;
}

// The decimal text inside <uniqueid>, or "" when the document has none.
std::string uid_of(const std::string &document) {
  // A plain text search, not an XML parse: the first tag found counts. "<uniqueid>42</uniqueid>"
  // gives "42".
  const auto start = document.find("<uniqueid>");
  if (start == std::string::npos) return {};
  // 10 is the length of "<uniqueid>".
  const auto from = start + 10;
  const auto end = document.find("</uniqueid>", from);
  if (end == std::string::npos) return {};
  return document.substr(from, end - from);
}

// Scans in index order, so the first of several entries with the same id wins. Ids are compared as
// text, so "07" does not match "7"; a null uid matches nothing and gives -1.
long find_by_uid(const book &b, const char *uid) {
  for (size_t i = 0; i < b.entries.size(); ++i)
    if (uid && uid_of(b.entries[i]) == uid) return static_cast<long>(i);
  return -1;
}

// Handed out for index -1 as the starting document of a new entry; it carries no unique id.
const char new_entry_document[] =
    "<contact><person><realName></realName></person>"
    "<telephony nid=\"1\"></telephony><services nid=\"1\"></services>"
    "</contact>";

}  // namespace

// Waits at most five seconds for another holder, then reports 1 without the lock.
PB_API int32_t pb_lock(void) { return store_lock.try_lock_for(std::chrono::seconds(5)) ? 0 : 1; }
PB_API int32_t pb_unlock(void) { store_lock.unlock(); return 0; }

PB_API int32_t pb_get_num_entries(int32_t id, int32_t *count) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !count) return not_found;
  *count = static_cast<int32_t>(b->entries.size());
  return 0;
}

PB_API int32_t pb_read_entry(int32_t id, int32_t index, char **document) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !document) return not_found;
  // Checked before the range test, which would reject -1. Every document handed out is a copy, to
  // be released with pb_free_buffer.
  if (index == -1) return (*document = copy_out(new_entry_document)) ? 0 : not_found;
  if (index < 0 || static_cast<size_t>(index) >= b->entries.size()) return not_found;
  return (*document = copy_out(b->entries[static_cast<size_t>(index)])) ? 0 : not_found;
}

PB_API int32_t pb_read_entry_by_unique_id(int32_t id, const char *uid, char **document) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !document) return not_found;
  const long at = find_by_uid(*b, uid);
  if (at < 0) return not_found;
  return (*document = copy_out(b->entries[static_cast<size_t>(at)])) ? 0 : not_found;
}

PB_API int32_t pb_write_entry(int32_t id, int32_t *index, const char *document) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !index || !document) return not_found;
  // -1 appends and reports the new position through index: in a book of three entries it becomes
  // 3. The document is stored as given; no unique id is added.
  if (*index == -1) {
    b->entries.emplace_back(document);
    *index = static_cast<int32_t>(b->entries.size() - 1);
    return 0;
  }
  if (*index < 0 || static_cast<size_t>(*index) >= b->entries.size()) return not_found;
  b->entries[static_cast<size_t>(*index)] = document;
  return 0;
}

PB_API int32_t pb_write_entry_by_unique_id(int32_t id, const char *uid, const char *document) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !document) return not_found;
  // Without a uid the document's own unique id selects the entry to replace.
  const std::string key = uid ? std::string(uid) : uid_of(document);
  const long at = find_by_uid(*b, key.c_str());
  if (at < 0) return not_found;
  b->entries[static_cast<size_t>(at)] = document;
  return 0;
}

PB_API int32_t pb_delete_entry(int32_t id, int32_t index) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || index < 0 || static_cast<size_t>(index) >= b->entries.size()) return not_found;
  // Later entries move down by one: after deleting index 1 of three, the former index 2 is read at
  // 1.
  b->entries.erase(b->entries.begin() + index);
  return 0;
}

PB_API int32_t pb_delete_entry_by_unique_id(int32_t id, const char *uid) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b) return not_found;
  const long at = find_by_uid(*b, uid);
  if (at < 0) return not_found;
  b->entries.erase(b->entries.begin() + at);
  return 0;
}

// The setters leave the caller's document pointer untouched.
PB_API int32_t pb_set_entry_name(char **, const char *) { return not_supported; }
PB_API int32_t pb_set_entry_setup_ringtone(char **, int32_t) { return not_supported; }
PB_API int32_t pb_set_entry_category(char **, int32_t) { return not_supported; }
PB_API int32_t pb_set_entry_ImageURL(char **, const char *, int32_t) { return not_supported; }
PB_API int32_t pb_set_doorphone_videourl(char **, const char *) { return not_supported; }
PB_API int32_t pb_set_doorphone_openerkey(char **, const char *) { return not_supported; }
PB_API int32_t pb_set_feature(char **, int32_t) { return not_supported; }
PB_API int32_t pb_clear_feature(char **, int32_t) { return not_supported; }

PB_API int32_t pb_free_buffer(char *buffer) { std::free(buffer); return 0; }

PB_API int32_t pb_get_phonebook_name_modtime(int32_t id, char **name, int32_t *next, int32_t *modified) {
  std::lock_guard guard(state_mutex);
  auto it = books().find(id);
  if (it == books().end() || !name || !next || !modified) return not_found;
  *name = copy_out(it->second.name);
  *modified = it->second.modified;
  // The next higher id, or -1 after the last. With the two initial books, 0 names 255 and 255
  // names -1.
  auto following = std::next(it);
  *next = following == books().end() ? -1 : following->first;
  return 0;
}

PB_API int32_t pb_create_new_book(const char *name, int32_t *new_book) {
  std::lock_guard guard(state_mutex);
  if (!name || !new_book) return not_found;
  // Takes the lowest free id from 1 to 254, so the id of a deleted book is given out again.
  for (int32_t id = 1; id < 255; ++id)
    if (!find_book(id)) { books()[id] = book{name, 0, {}}; *new_book = id; return 0; }
  return not_found;
}

PB_API int32_t pb_copy_book(int32_t source, int32_t target) {
  std::lock_guard guard(state_mutex);
  book *from = find_book(source), *to = find_book(target);
  if (!from || !to) return not_found;
  // Appends after the target's own entries; the copies keep their unique ids.
  to->entries.insert(to->entries.end(), from->entries.begin(), from->entries.end());
  return 0;
}

PB_API int32_t pb_set_phonebook_name(int32_t id, const char *name) {
  std::lock_guard guard(state_mutex);
  book *b = find_book(id);
  if (!b || !name) return not_found;
  b->name = name;
  return 0;
}

PB_API int32_t pb_delete_phonebook(int32_t id) {
  std::lock_guard guard(state_mutex);
  // The two built-in books cannot be deleted, so the map is never empty.
  if (id == 0 || id == 255) return not_found;
  return books().erase(id) ? 0 : not_found;
}

PB_API int32_t pb_get_free_quickdial_index(int32_t, int32_t *index) {
  if (!index) return not_found;
  *index = 1;
  return 0;
}

PB_API int32_t pb_save_lua_shared_mem(void) { return 0; }
