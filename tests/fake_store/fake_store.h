// The fake phonebook store of the tests: an in-memory store that implements
// every pb_* call and stands in for the real store library.  A test binary
// links it (libphonebook-fake.so.1), and the dynamic linker binds the
// module's pb_* calls to it before the module's own dependency, the real
// store, which is loaded but never called.
//
// It records every call with its arguments, fails calls on demand, counts
// the buffers it hands out and checks the store lock.  Tests reset it, set
// it up, drive the module through Lua and then check what it saw.
#ifndef FAKE_STORE_H
#define FAKE_STORE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fake_store {

// Empties the store: books 0 and 255 exist, named "Book 0" and "Internal",
// without entries; no faults, an empty log, no lock, no buffers out.
void reset();

// Books.
void add_book(int32_t book, std::optional<std::string> name,
              int32_t modified = 0);
void remove_book(int32_t book);
bool has_book(int32_t book);
std::optional<std::string> book_name(int32_t book);
// Makes the book walk name `next` after `book`, whatever books exist.
void set_walk_next(int32_t book, int32_t next);

// Entries, as documents in store order.  add_entry returns the index.
int32_t add_entry(int32_t book, const std::string &document);
std::vector<std::string> entries(int32_t book);
void set_entries(int32_t book, const std::vector<std::string> &documents);
// The document pb_read_entry hands out for index -1.
void set_new_entry_document(const std::string &document);

// The free quickdial index that pb_get_free_quickdial_index reports.
void set_free_quickdial(int32_t index);

// The call log: one line per call, "name(arg,arg)", strings in double
// quotes, null pointers as null; documents are not logged.
std::vector<std::string> log();
void clear_log();
// A quiet store logs nothing and injects no faults: what a measurement of
// the module's memory sees is then the module's.
void set_quiet(bool quiet);
// Only the lines of calls with this name.
std::vector<std::string> calls(const std::string &name);

// Fault injection: make `call` return `result` without doing anything.
// nth 0: every matching call; nth n: only the n-th matching call.  With
// arguments set, only calls whose logged arguments equal it match.
void fail(const std::string &call, int32_t result, int nth = 0,
          std::optional<std::string> arguments = std::nullopt);

// A store that reports success without handing the buffer out: the n-th
// matching call (nth 0: every one) of a call that hands out a document or a
// name returns 0 and leaves the pointer null; a setter leaves null in the
// document pointer (after releasing the buffer it had).
void withhold_buffer(const std::string &call, int nth = 0);

// The same by position: the call at this position of the log (counted from
// 1 since reset) fails with result, or withholds its buffer.  Used by the
// store-failure sweep.
void fail_at(int position, int32_t result);
void withhold_buffer_at(int position);

// Called inside pb_save_lua_shared_mem (after it is logged).
void on_save(std::function<void()> hook);

// The setters keep to the protocol: each hands back a new buffer that free
// releases, with the same text, and gives 1 for a null document or a null
// text value.  What a setter does to a document is the real store's
// business and is tested over it (tests/store).  A test that needs a setter
// to change the text installs an edit: edit(document, value) gives the
// text handed back (value: the call's text or integer argument as text, ""
// for a null image).
void edit_with(const std::string &call,
               std::function<std::string(const std::string &document,
                                         const std::string &value)>
                   edit);

// Accounting.  Buffers handed out minus those given back with
// pb_free_buffer (write_entry releases its documents with free instead,
// which the fake cannot see; every hand-out counts, also one that reuses
// the address of a buffer released that way).
int buffers_out();
// Buffers handed out since reset, given back or not.
int buffers_handed_out();
bool lock_held();
int lock_count();
int unlock_count();
// Protocol faults seen: unlock without lock, lock while held, unknown or
// repeated pb_free_buffer.  Empty when the module behaved.
std::vector<std::string> errors();

// The documents that pb_write_entry / pb_write_entry_by_unique_id stored,
// in call order.
std::vector<std::string> written();

}  // namespace fake_store

#endif
