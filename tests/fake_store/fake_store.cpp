/*
 * Keeps phone books in memory behind the C functions of the store, with controls for tests to seed
 * books, inject failures and inspect what was called. Everything works on the single store_state,
 * which reset() must fill before books 0 and 255 exist. A pb_ function passes through enter(),
 * which logs the call and may supply an injected result that ends it; otherwise the call acts on
 * the books. Documents and names go out as malloc'd buffers, tracked until pb_free_buffer takes
 * them back, while setters swap the caller's buffer for a new one.
 */
#include "tests/fake_store/fake_store.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "store/phonebook.h"

namespace fake_store {
namespace {

constexpr int32_t unknown = 1;

// An entry's index is its position in `entries`, so deleting one shifts those after it down.
// Without a name the book still exists: the name query succeeds but hands out no buffer.
struct book_state {
  std::optional<std::string> name;
  int32_t modified = 0;
  std::vector<std::string> entries;
};

// An nth of 0 hits every matching call, any other value just the call whose count reaches it.
// Where `arguments` is set, calls with other arguments are not counted in `seen`.
struct fault {
  std::string call;
  int32_t result;
  int nth;
  std::optional<std::string> arguments;
  int seen = 0;
};

struct withholding {
  std::string call;
  int nth;
  int seen = 0;
};

struct store_state {
  std::map<int32_t, book_state> books;
  // Overrides the successor a book reports, so that a test can make the walk over the books jump
  // or loop.
  std::map<int32_t, int32_t> walk_next;
  std::string new_entry_document;
  int32_t free_quickdial = 1;
  std::vector<std::string> log;
  // Switches off more than the log: enter() then skips injected failures and withheld buffers too,
  // and their counters stand still.
  bool quiet = false;
  std::vector<fault> faults;
  std::vector<withholding> withholdings;
  // Positions are log lengths counted from 1, so 0 matches no call.
  int fail_position = 0;
  int32_t fail_position_result = 0;
  int withhold_position = 0;
  // Set by enter() for the call in progress.
  bool withhold_now = false;
  int handed_out = 0;
  std::function<void()> save_hook;
  std::map<std::string, std::function<std::string(const std::string &, const std::string &)>>
      edits;
  // Handed-out buffers not given back with pb_free_buffer.  A multiset:
  // a buffer released with free leaves its address here, and the allocator
  // may hand that address out again.
  std::multiset<const char *> out;
  bool lock_held = false;
  int locks = 0;
  int unlocks = 0;
  std::vector<std::string> errors;
  std::vector<std::string> written;
};

// Built on first use, so it is ready even for a caller that runs during static initialization.
store_state &state() {
  static store_state s;
  return s;
}

const char default_new_entry[] =
    "<contact><person><realName></realName></person>"
    "<telephony nid=\"1\"></telephony><services nid=\"1\"></services>"
    "</contact>";

// A null pointer is logged as a bare null, which keeps it distinct from the text "null" in its
// quotes.
std::string quoted(const char *text) {
  return text ? "\"" + std::string(text) + "\"" : "null";
}

// Logs the call and reports the injected result, if any.
std::optional<int32_t> enter(const std::string &call, const std::string &args) {
  store_state &s = state();
  // Cleared ahead of the quiet check; otherwise a quiet call would inherit the flag from the call
  // before it.
  s.withhold_now = false;
  if (s.quiet) return std::nullopt;
  s.log.push_back(call + "(" + args + ")");
  const int position = static_cast<int>(s.log.size());
  s.withhold_now = position == s.withhold_position;
  // There is no early exit, so every rule for this call keeps its count even when another rule has
  // already matched.
  for (withholding &w : s.withholdings)
    if (w.call == call && (++w.seen == w.nth || w.nth == 0)) s.withhold_now = true;
  // The position is checked before the named faults, and a hit leaves their counters unmoved.
  if (position == s.fail_position) return s.fail_position_result;
  // Faults are tried in the order they were installed. The first that fires ends the loop, so
  // later ones do not count this call.
  for (fault &f : s.faults) {
    if (f.call != call) continue;
    if (f.arguments && *f.arguments != args) continue;
    ++f.seen;
    if (f.nth == 0 || f.seen == f.nth) return f.result;
  }
  return std::nullopt;
}

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string &part : parts) {
    if (!out.empty()) out += ",";
    out += part;
  }
  return out;
}

// Uses malloc because pb_free_buffer releases with free; the extra byte carries the terminating
// NUL.
char *hand_out(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  state().out.insert(buffer);
  ++state().handed_out;
  return buffer;
}

// Whether the call in progress reports success without a buffer.
bool withholding_buffer() { return state().withhold_now; }

// The pointer leads into the map itself, so changes through it are lasting. It holds until that
// book is erased or the state is reset.
book_state *find_book(int32_t book) {
  auto it = state().books.find(book);
  return it == state().books.end() ? nullptr : &it->second;
}

// The entry's unique id: the integer text inside <uniqueid>.
std::optional<int32_t> uid_of(const std::string &document) {
  const auto open = document.find("<uniqueid>");
  if (open == std::string::npos) return std::nullopt;
  // 10 is the length of "<uniqueid>". For "<uniqueid>41</uniqueid>" strtoll starts at the 4 and
  // stops at the next tag, giving 41; text without leading digits gives 0.
  return static_cast<int32_t>(std::strtoll(document.c_str() + open + 10, nullptr, 10));
}

// Uid text in the signed or the unsigned form of a 32-bit value.
std::optional<int32_t> parse_uid(const char *text) {
  if (!text || !*text) return std::nullopt;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // Trailing characters and values outside 32 bits are refused. "4294967295" and "-1" both pass
  // and both become -1, so either form finds the same entry.
  if (*end || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

long index_of_uid(const book_state &b, std::optional<int32_t> uid) {
  // Without this check an absent uid would compare equal to that of an entry that has no
  // <uniqueid>. With duplicate uids the lowest index wins.
  if (!uid) return -1;
  for (size_t i = 0; i < b.entries.size(); ++i)
    if (uid_of(b.entries[i]) == uid) return static_cast<long>(i);
  return -1;
}

// Setters: they keep to the protocol and leave editing to the real store.
// Each hands back a new buffer (the old one freed), so that the module must
// go on with what the pointer then holds; the text in it is the same unless
// a test installed an edit for the call (see edit_with).  A null document
// pointer, a null document or a null text value gives `unknown` and leaves
// the pointer as it was.
int32_t hand_back(const std::string &call, char **document, const char *value) {
  if (!document || !*document) return unknown;
  // A withheld buffer still consumes the old document: the caller is left with a null pointer and
  // a result of 0.
  if (withholding_buffer()) {
    std::free(*document);
    *document = nullptr;
    return 0;
  }
  std::string text = *document;
  const auto edit = state().edits.find(call);
  // An edit gets the current document and the value as text; a null value reaches it as an empty
  // string.
  if (edit != state().edits.end()) text = edit->second(text, value ? value : "");
  // Allocated while the old buffer still exists, so the address is sure to differ and a stale
  // pointer cannot pass for the new one. The new buffer is not entered in `out`.
  char *replaced = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(replaced, text.c_str(), text.size() + 1);
  std::free(*document);
  *document = replaced;
  return 0;
}

// A null text is refused before withholding is considered, so the caller keeps its document in
// that case.
int32_t hand_back_text(const std::string &call, char **document, const char *text) {
  return text ? hand_back(call, document, text) : unknown;
}

int32_t hand_back_integer(const std::string &call, char **document, int32_t value) {
  // The temporary string lives until hand_back returns, which is as long as its characters are
  // needed.
  return hand_back(call, document, std::to_string(value).c_str());
}

}  // namespace

void reset() {
  // Replaces everything at once: log, faults, edits, hook and counters. Buffers still out are
  // forgotten, so giving one back afterwards is recorded as an error.
  state() = store_state{};
  state().books[0] = {"Book 0", 0, {}};
  state().books[255] = {"Internal", 0, {}};
  state().new_entry_document = default_new_entry;
}

void add_book(int32_t book, std::optional<std::string> name, int32_t modified) {
  // Adding a book that already exists replaces it and drops its entries.
  state().books[book] = {std::move(name), modified, {}};
}
void remove_book(int32_t book) { state().books.erase(book); }
bool has_book(int32_t book) { return find_book(book) != nullptr; }
std::optional<std::string> book_name(int32_t book) {
  book_state *b = find_book(book);
  return b ? b->name : std::nullopt;
}
void set_walk_next(int32_t book, int32_t next) { state().walk_next[book] = next; }

int32_t add_entry(int32_t book, const std::string &document) {
  // Indexing the map creates a missing book, without a name; set_entries does the same.
  book_state &b = state().books[book];
  b.entries.push_back(document);
  return static_cast<int32_t>(b.entries.size() - 1);
}
std::vector<std::string> entries(int32_t book) {
  book_state *b = find_book(book);
  return b ? b->entries : std::vector<std::string>{};
}
void set_entries(int32_t book, const std::vector<std::string> &documents) {
  state().books[book].entries = documents;
}
void set_new_entry_document(const std::string &document) {
  state().new_entry_document = document;
}
void set_free_quickdial(int32_t index) { state().free_quickdial = index; }

std::vector<std::string> log() { return state().log; }
// Also restarts the positions used by fail_at and withhold_buffer_at, which follow the log's
// length. The counters of faults and withholdings set by call name run on.
void clear_log() { state().log.clear(); }
void set_quiet(bool quiet) { state().quiet = quiet; }
std::vector<std::string> calls(const std::string &name) {
  std::vector<std::string> found;
  // The opening parenthesis is part of the comparison, so "pb_read_entry" does not pick up
  // "pb_read_entry_by_unique_id(...)".
  for (const std::string &line : state().log)
    if (line.compare(0, name.size() + 1, name + "(") == 0) found.push_back(line);
  return found;
}

void fail(const std::string &call, int32_t result, int nth,
          std::optional<std::string> arguments) {
  state().faults.push_back({call, result, nth, std::move(arguments)});
}

void withhold_buffer(const std::string &call, int nth) {
  state().withholdings.push_back({call, nth});
}
// Holds one position at a time: a later call replaces the earlier one.
void fail_at(int position, int32_t result) {
  state().fail_position = position;
  state().fail_position_result = result;
}
void withhold_buffer_at(int position) { state().withhold_position = position; }

void on_save(std::function<void()> hook) { state().save_hook = std::move(hook); }

void edit_with(const std::string &call,
               std::function<std::string(const std::string &, const std::string &)> edit) {
  state().edits[call] = std::move(edit);
}

int buffers_out() { return static_cast<int>(state().out.size()); }
int buffers_handed_out() { return state().handed_out; }
bool lock_held() { return state().lock_held; }
int lock_count() { return state().locks; }
int unlock_count() { return state().unlocks; }
std::vector<std::string> errors() { return state().errors; }
std::vector<std::string> written() { return state().written; }

}  // namespace fake_store

using namespace fake_store;

extern "C" {

int32_t pb_lock(void) {
  // An injected failure returns before the lock is taken, so lock_held() and lock_count() stay as
  // they were.
  if (auto r = enter("pb_lock", "")) return *r;
  if (state().lock_held) state().errors.push_back("pb_lock while held");
  state().lock_held = true;
  ++state().locks;
  return 0;
}

int32_t pb_unlock(void) {
  // The lock is released before enter() is asked, so an injected failure changes the result but
  // does not leave the lock held.
  if (!state().lock_held) state().errors.push_back("pb_unlock without lock");
  state().lock_held = false;
  ++state().unlocks;
  if (auto r = enter("pb_unlock", "")) return *r;
  return 0;
}

int32_t pb_get_num_entries(int32_t book, int32_t *count) {
  if (auto r = enter("pb_get_num_entries", std::to_string(book))) return *r;
  book_state *b = find_book(book);
  if (!b) return unknown;
  *count = static_cast<int32_t>(b->entries.size());
  return 0;
}

int32_t pb_read_entry(int32_t book, int32_t index, char **document) {
  if (auto r = enter("pb_read_entry", join({std::to_string(book), std::to_string(index)})))
    return *r;
  // Success with *document untouched, decided before the book or index is looked at.
  if (withholding_buffer()) return 0;
  book_state *b = find_book(book);
  if (!b) return unknown;
  // Index -1 asks for the template of a new entry; the book must exist all the same.
  if (index == -1) {
    *document = hand_out(state().new_entry_document);
    return 0;
  }
  if (index < 0 || static_cast<size_t>(index) >= b->entries.size()) return unknown;
  *document = hand_out(b->entries[static_cast<size_t>(index)]);
  return 0;
}

int32_t pb_read_entry_by_unique_id(int32_t book, const char *uid, char **document) {
  if (auto r = enter("pb_read_entry_by_unique_id", join({std::to_string(book), quoted(uid)})))
    return *r;
  if (withholding_buffer()) return 0;
  book_state *b = find_book(book);
  if (!b) return unknown;
  // An unparsable uid and an unmatched one both come out as -1, and so as `unknown`.
  const long at = index_of_uid(*b, parse_uid(uid));
  if (at < 0) return unknown;
  *document = hand_out(b->entries[static_cast<size_t>(at)]);
  return 0;
}

int32_t pb_write_entry(int32_t book, int32_t *index, const char *document) {
  if (auto r = enter("pb_write_entry", join({std::to_string(book), std::to_string(*index)})))
    return *r;
  book_state *b = find_book(book);
  if (!b || !document) return unknown;
  // Recorded before the index is checked, so written() also lists a document refused for its
  // index. The write by unique id records after its lookup has succeeded.
  state().written.emplace_back(document);
  // -1 appends and reports the new position through *index: with two entries stored, the caller
  // gets 2 back.
  if (*index == -1) {
    b->entries.emplace_back(document);
    *index = static_cast<int32_t>(b->entries.size() - 1);
    return 0;
  }
  if (*index < 0 || static_cast<size_t>(*index) >= b->entries.size()) return unknown;
  b->entries[static_cast<size_t>(*index)] = document;
  return 0;
}

int32_t pb_write_entry_by_unique_id(int32_t book, const char *uid, const char *document) {
  if (auto r = enter("pb_write_entry_by_unique_id", join({std::to_string(book), quoted(uid)})))
    return *r;
  book_state *b = find_book(book);
  if (!b || !document) return unknown;
  // A given uid decides which entry is replaced, whatever the document says; the document's own
  // uid counts when the argument is null.
  const long at = index_of_uid(*b, uid ? parse_uid(uid) : uid_of(document));
  if (at < 0) return unknown;
  state().written.emplace_back(document);
  b->entries[static_cast<size_t>(at)] = document;
  return 0;
}

int32_t pb_delete_entry(int32_t book, int32_t index) {
  if (auto r = enter("pb_delete_entry", join({std::to_string(book), std::to_string(index)})))
    return *r;
  book_state *b = find_book(book);
  if (!b || index < 0 || static_cast<size_t>(index) >= b->entries.size()) return unknown;
  // Later entries move down by one, so indexes a caller kept from before now name other entries.
  b->entries.erase(b->entries.begin() + index);
  return 0;
}

int32_t pb_delete_entry_by_unique_id(int32_t book, const char *uid) {
  if (auto r = enter("pb_delete_entry_by_unique_id", join({std::to_string(book), quoted(uid)})))
    return *r;
  book_state *b = find_book(book);
  if (!b) return unknown;
  const long at = index_of_uid(*b, parse_uid(uid));
  if (at < 0) return unknown;
  b->entries.erase(b->entries.begin() + at);
  return 0;
}

int32_t pb_set_entry_name(char **document, const char *name) {
  if (auto r = enter("pb_set_entry_name", quoted(name))) return *r;
  return hand_back_text("pb_set_entry_name", document, name);
}
int32_t pb_set_entry_setup_ringtone(char **document, int32_t ringtone) {
  if (auto r = enter("pb_set_entry_setup_ringtone", std::to_string(ringtone))) return *r;
  return hand_back_integer("pb_set_entry_setup_ringtone", document, ringtone);
}
int32_t pb_set_entry_category(char **document, int32_t category) {
  if (auto r = enter("pb_set_entry_category", std::to_string(category))) return *r;
  return hand_back_integer("pb_set_entry_category", document, category);
}
int32_t pb_set_entry_ImageURL(char **document, const char *url, int32_t flags) {
  if (auto r = enter("pb_set_entry_ImageURL", join({quoted(url), std::to_string(flags)})))
    return *r;
  return hand_back("pb_set_entry_ImageURL", document, url);  // null url: clear
}
int32_t pb_set_doorphone_videourl(char **document, const char *url) {
  if (auto r = enter("pb_set_doorphone_videourl", quoted(url))) return *r;
  return hand_back_text("pb_set_doorphone_videourl", document, url);
}
int32_t pb_set_doorphone_openerkey(char **document, const char *key) {
  if (auto r = enter("pb_set_doorphone_openerkey", quoted(key))) return *r;
  return hand_back_text("pb_set_doorphone_openerkey", document, key);
}
int32_t pb_set_feature(char **document, int32_t feature) {
  if (auto r = enter("pb_set_feature", std::to_string(feature))) return *r;
  // Setting and clearing a feature pass their own call names, so a test can install a separate
  // edit for each.
  return hand_back_integer("pb_set_feature", document, feature);
}
int32_t pb_clear_feature(char **document, int32_t feature) {
  if (auto r = enter("pb_clear_feature", std::to_string(feature))) return *r;
  return hand_back_integer("pb_clear_feature", document, feature);
}

int32_t pb_free_buffer(char *buffer) {
  // The result is dropped on purpose of the protocol here: the call is logged, but an injected
  // failure does not stop the release.
  enter("pb_free_buffer", "");
  const auto handed_out = state().out.find(buffer);
  if (handed_out == state().out.end()) {
    state().errors.push_back("pb_free_buffer of a buffer not handed out");
    return unknown;
  }
  // Erases by iterator to remove a single record; erasing by address would drop every record of an
  // address that was handed out again.
  state().out.erase(handed_out);
  std::free(buffer);
  return 0;
}

int32_t pb_get_phonebook_name_modtime(int32_t book, char **name, int32_t *next,
                                      int32_t *modified) {
  if (auto r = enter("pb_get_phonebook_name_modtime", std::to_string(book))) return *r;
  auto it = state().books.find(book);
  if (it == state().books.end()) return unknown;
  // *name is left as it was when the book has no name or the buffer is withheld, though the call
  // still succeeds.
  if (it->second.name && !withholding_buffer()) *name = hand_out(*it->second.name);
  *modified = it->second.modified;
  if (auto forced = state().walk_next.find(book); forced != state().walk_next.end()) {
    *next = forced->second;
  } else {
    // The map is ordered, so the walk ascends by book number and ends with -1: books 0, 2 and 255
    // give 2, 255 and -1.
    auto following = std::next(it);
    *next = following == state().books.end() ? -1 : following->first;
  }
  return 0;
}

int32_t pb_create_new_book(const char *name, int32_t *new_book) {
  if (auto r = enter("pb_create_new_book", quoted(name))) return *r;
  // Takes the lowest free number from 1 to 254, leaving out 0 and 255, which reset() creates. With
  // books 0, 1 and 255 present the new one is 2.
  for (int32_t id = 1; id < 255; ++id) {
    if (!find_book(id)) {
      state().books[id] = {std::string(name), 0, {}};
      *new_book = id;
      return 0;
    }
  }
  return unknown;
}

int32_t pb_copy_book(int32_t source, int32_t target) {
  if (auto r = enter("pb_copy_book", join({std::to_string(source), std::to_string(target)})))
    return *r;
  book_state *from = find_book(source);
  book_state *to = find_book(target);
  if (!from || !to) return unknown;
  // Appends, so the target keeps its own entries first; a copied entry with the same uid is then
  // not the one a lookup by uid finds.
  to->entries.insert(to->entries.end(), from->entries.begin(), from->entries.end());
  return 0;
}

int32_t pb_set_phonebook_name(int32_t book, const char *name) {
  if (auto r = enter("pb_set_phonebook_name", join({std::to_string(book), quoted(name)})))
    return *r;
  book_state *b = find_book(book);
  if (!b) return unknown;
  b->name = name;
  return 0;
}

int32_t pb_delete_phonebook(int32_t book) {
  if (auto r = enter("pb_delete_phonebook", std::to_string(book))) return *r;
  // erase returns how many books it removed, so 0 here means that the book was not there.
  return state().books.erase(book) ? 0 : unknown;
}

int32_t pb_get_free_quickdial_index(int32_t zero, int32_t *index) {
  if (auto r = enter("pb_get_free_quickdial_index", std::to_string(zero))) return *r;
  *index = state().free_quickdial;
  return 0;
}

int32_t pb_save_lua_shared_mem(void) {
  // The result is settled first but returned last: the hook runs even when a failure is injected,
  // and it sees this call already in the log.
  auto r = enter("pb_save_lua_shared_mem", "");
  if (state().save_hook) state().save_hook();
  return r.value_or(0);
}

}  // extern "C"
