/*
 * libphonebooklua: the Lua 5.1 module "phonebooklua" over the phonebook
 * store.  This header declares what the shared library exports, all with C
 * linkage: the module's entry point, the attachment of the shared selection
 * area, the sorted entry list of the book reads and the sub-element id
 * functions of the entry writer.
 */
#ifndef LIBPHONEBOOKLUA_H
#define LIBPHONEBOOKLUA_H

#include <stdint.h>

#include <lua.h>
#include <mxml.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry point called by the interpreter's loader (require "libphonebooklua").
 * Registers and returns the table "phonebooklua"; registers nothing when the
 * shared selection area cannot be attached. */
int luaopen_libphonebooklua(lua_State *L);

/* Finds or creates the shared selection area (System V key 0x70626420,
 * 8 bytes) and attaches it. */
void init_shm(void);

/* One parked entry of a sorted book read. */
typedef struct sortlist_node {
  mxml_node_t *tree;     /* the loaded entry document, owned by the node */
  int32_t time_key;      /* mod_time, 0 when missing (sort by modification) */
  const char *name_key;  /* realName text inside tree, or null (sort by name) */
  int32_t entry_index;   /* the entry's index in its book */
  int32_t book_id;       /* the book the entry was read from */
  struct sortlist_node *next;
  struct sortlist_node *prev;
} sortlist_node;

/* Head and tail of the process-wide sorted entry list. */
extern sortlist_node *sortlist;
extern sortlist_node *sortlist_end;

/* Parks tree in the sorted list (or releases it); takes the tree over in
 * every case. */
void addsorted(mxml_node_t *tree, int32_t sort_mode, int32_t limit,
               int32_t *count, int32_t entry_index, int32_t book_id);
/* Releases every node and its tree; leaves both anchors null. */
void clear_sortlist(void);

/* The container's next free sub-element id ("nid"), 0 when it has no valid
 * one; with update 1 the counter advances. */
int32_t get_next_free_sub_id(mxml_node_t *container, int32_t update);
/* The first element below the container whose "id" attribute is the
 * decimal text of id, or null. */
mxml_node_t *find_sub_node_with_id(mxml_node_t *container, uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
