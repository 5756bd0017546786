/*
 * The phonebook store as the module calls it.
 *
 * The store keeps books and entries and hands each entry out as an XML
 * text, the entry document.  Every call returns 0 on success; any other
 * value is the store's own and is passed to Lua unchanged.  Book ids,
 * entry indexes and times are 32-bit signed integers.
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
 * pb_unlock may fail (nonzero): a store that commits the hold there (the
 * SQLite store does) has then not kept the change.  The module makes that
 * result the result of the change when everything else succeeded
 * (create_book then gives -1 as the id); otherwise the first failure stays
 * the result.  delete_book reports nothing either way.
 *
 * The module only includes this header; which library implements it is
 * decided by the dynamic linker (the device's store, the SQLite store of
 * this project, or the fake store of the tests).
 *
 * This project's SQLite store (platform/sqlite_store) keeps everything in
 * one database: PHONEBOOK_DB (a relative path is resolved against the
 * working folder once), else $XDG_DATA_HOME/phonebook/phonebook.db, else
 * ~/.local/share/phonebook/phonebook.db; the file is made on first use
 * with its missing folders (0700), owner read and write only.  Its
 * results: 1 no such book, entry or unique id; 2 a null pointer, malformed
 * uid text or a value out of range; 3 a document that does not parse; 4
 * the store lock not had within the wait; 5 pb_unlock on a thread that
 * does not hold the lock; 6 no free book id, quickdial index or unique id;
 * 7 book 0 or 255 cannot be deleted; 8 a database failure (also: a file of
 * the store that is a symbolic link or belongs to another user, and every
 * change to a database that cannot be written).  The calls are silent;
 * with PHONEBOOK_DEBUG=1 each failure is written to stderr with its reason.
 *
 * Files: the database, <database>.lock and SQLite's -wal and -shm files
 * are used only when they are regular files of the user the process runs
 * as; symbolic links are never followed, and new files are made
 * exclusively.  In group mode (`pbstore init --group NAME`: the folder is
 * set-group-id, 2770, of that group) files of the folder's group are used
 * too, and new ones are made 0660.  A database that cannot be written (a
 * read-only file or mount) is still read.
 *
 * Locks and threads: any thread may call the store.  One thread of a
 * process holds the store lock at a time: pb_lock makes the calling thread
 * the holder, and only that thread ends the hold with pb_unlock; the
 * changes made between the two are committed together by pb_unlock, and
 * only the holder sees them before.  A change made without pb_lock holds
 * the lock for that call.  pb_lock and changes wait at most
 * PHONEBOOK_LOCK_TIMEOUT_MS milliseconds (default 5000) in all, queueing
 * in order behind the other threads of the process and then behind the
 * other processes.  Reads take no lock and never wait for a thread or
 * process that holds or waits for it.  The lock dies with its holder.  A
 * fork waits for a hold of another thread to end; a child forked by the
 * holder itself must not use the store.
 * Unique ids: each new entry gets the next id of its book's counter (from
 * 1, never handed out twice in a book id, also after the book is deleted);
 * uid text is the signed or the unsigned decimal form of the 32-bit value.
 * Times are seconds since the epoch.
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
 * new, empty entry. */
int32_t pb_read_entry(int32_t book, int32_t index, char **document);
/* The same, by the unique id given as decimal text. */
int32_t pb_read_entry_by_unique_id(int32_t book, const char *uid,
                                   char **document);

/* Stores the document at *index; index -1 adds a new entry.  The store
 * may report through the pointer the index where the entry now stands.
 * The SQLite store refuses a document that does not parse; it writes the
 * entry's unique id into uniqueid (a fresh one at -1, the entry's own
 * otherwise), sets mod_time and the book's time, and gives every number
 * under telephony and every email under services that has no "id" the
 * container's "nid" (1 when missing), which then advances.  It keeps each
 * book in the sorted list's name order (names compared as strcasecmp
 * does, entries without a name after all named ones, equal names in the
 * order they took their place): a new entry and one whose name changed
 * take their place by name, and the index it hands back is that place;
 * deleting an entry moves the ones after it down by one. */
int32_t pb_write_entry(int32_t book, int32_t *index, const char *document);
/* Stores a document that was read by unique id.  With uid null the entry is
 * the one named by the document's own uniqueid. */
int32_t pb_write_entry_by_unique_id(int32_t book, const char *uid,
                                    const char *document);

int32_t pb_delete_entry(int32_t book, int32_t index);
int32_t pb_delete_entry_by_unique_id(int32_t book, const char *uid);

/* Setters: edit the document behind *document.  The SQLite store makes a
 * missing element (realName and imageURL inside person, videoURL and
 * doorOpenerKey inside doorphone, the others under the document element);
 * a document that does not parse gives 3 and stays as it was.  The flags
 * of pb_set_entry_ImageURL are not used.  Feature n is bit n (0 to 31) of
 * featureflags; feature 1 marks the door intercom settings. */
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
/* The SQLite store selects book 0 when the book deleted is the selected
 * one (in the shared selection area and in the saved selection). */
int32_t pb_delete_phonebook(int32_t book);

/* A free quickdial index; the first argument is always 0 (anything else
 * gives 2).  The SQLite store reports the lowest code from 1 to 99 that
 * no number of any book uses as its "quickdial" (quickdial codes dial
 * from every book, so a free code is free in the selected book too);
 * 6 when all 99 are taken. */
int32_t pb_get_free_quickdial_index(int32_t zero, int32_t *index);

/* Called after the selected book in the shared selection area changed.
 * The SQLite store attaches the segment (key 0x70626420) itself, writes
 * the magic 0x70626420 into word 0 when it is missing (so that later
 * openings of the module keep the selection instead of resetting it to
 * 0), and saves word 1 in the database when it names a book from 0 to
 * 254; `pbstore init` puts the saved selection back into the segment
 * (book 0 when that book no longer exists), after making sure that the
 * segment is the user's own.  Nonzero without a segment. */
int32_t pb_save_lua_shared_mem(void);

#ifdef __cplusplus
}
#endif

#endif
