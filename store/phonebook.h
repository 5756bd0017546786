/*
 * The phonebook store as the module calls it: the contract the module
 * relies on, whichever library implements it (the device's store, the
 * SQLite store of this project, whose own behaviour is described in
 * platform/sqlite_store/README.md, or the fake store of the tests).  The
 * dynamic linker decides; the module only includes this header.
 *
 * The store keeps books and entries and hands each entry out as an XML
 * text, the entry document.  Every call returns 0 on success; any other
 * value is the store's own and is passed to Lua unchanged.  Book ids,
 * entry indexes and times are 32-bit signed integers.  An entry index is
 * the entry's position in its book, from 0, in the store's order.
 *
 * Ownership: documents and names handed out through a `char **` are
 * buffers of the system allocator.  Give them back with pb_free_buffer
 * (a document may also be released with free).  The setters take the
 * address of a document pointer; they may edit the text in place or
 * replace the buffer, and leave in the pointer a buffer that free
 * releases.
 *
 * Locking: pb_lock takes the cross-process store lock (0 = held) and
 * pb_unlock releases it.  Changing operations hold it; reads need not.
 * The module uses the store from one interpreter thread at a time and
 * takes and releases the lock on the same thread, within one call.
 *
 * pb_unlock may fail (nonzero): a store that commits the hold there has
 * then not kept the change.  The module makes that result the result of
 * the change when everything else succeeded (create_book then gives -1 as
 * the id); otherwise the first failure stays the result.  delete_book
 * reports nothing either way.
 */
#ifndef PHONEBOOK_STORE_H
#define PHONEBOOK_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t pb_lock(void);
int32_t pb_unlock(void);

/* Entries 0 to *count - 1 of the book exist. */
int32_t pb_get_num_entries(int32_t book, int32_t *count);

/* A new document for the entry at index; index -1 gives the document of a
 * new, empty entry.  A whole-book read calls pb_get_num_entries, then this
 * for the indexes from 0 up. */
int32_t pb_read_entry(int32_t book, int32_t index, char **document);
/* The same, by the unique id given as decimal text. */
int32_t pb_read_entry_by_unique_id(int32_t book, const char *uid,
                                   char **document);

/* Stores the document at *index; index -1 adds a new entry.  The store
 * may report through the pointer the index where the entry now stands. */
int32_t pb_write_entry(int32_t book, int32_t *index, const char *document);
/* Stores a document that was read by unique id.  With uid null the entry is
 * the one named by the document's own uniqueid. */
int32_t pb_write_entry_by_unique_id(int32_t book, const char *uid,
                                    const char *document);

int32_t pb_delete_entry(int32_t book, int32_t index);
int32_t pb_delete_entry_by_unique_id(int32_t book, const char *uid);

/* Setters: edit the document behind *document (the entry's name, ring
 * tone, category, image, the door intercom's video URL and opener key, and
 * feature flags; feature n is bit n, 0 to 31, and feature 1 marks the door
 * intercom settings). */
int32_t pb_set_entry_name(char **document, const char *name);
int32_t pb_set_entry_setup_ringtone(char **document, int32_t ringtone);
int32_t pb_set_entry_category(char **document, int32_t category);
/* url null clears the image. */
int32_t pb_set_entry_ImageURL(char **document, const char *url,
                              int32_t flags);
int32_t pb_set_doorphone_videourl(char **document, const char *url);
int32_t pb_set_doorphone_openerkey(char **document, const char *key);
int32_t pb_set_feature(char **document, int32_t feature);
int32_t pb_clear_feature(char **document, int32_t feature);

/* Gives a document or a name back to the store. */
int32_t pb_free_buffer(char *buffer);

/* Describes one book: its name (a buffer, or left null when it has none),
 * the id of the book that follows it (-1 after the last) and its
 * modification time. */
int32_t pb_get_phonebook_name_modtime(int32_t book, char **name,
                                      int32_t *next_book, int32_t *modified);
int32_t pb_create_new_book(const char *name, int32_t *new_book);
int32_t pb_copy_book(int32_t source_book, int32_t target_book);
int32_t pb_set_phonebook_name(int32_t book, const char *name);
int32_t pb_delete_phonebook(int32_t book);

/* A free quickdial index; the first argument is always 0. */
int32_t pb_get_free_quickdial_index(int32_t zero, int32_t *index);

/* Called after the selected book in the shared selection area changed:
 * the store saves the selection (what that means is the store's). */
int32_t pb_save_lua_shared_mem(void);

#ifdef __cplusplus
}
#endif

#endif
