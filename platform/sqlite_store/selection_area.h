// The shared selection area as the store sees it: the System V segment
// with key 0x70626420, 8 bytes, word 0 the magic, word 1 the selected
// book.  The store library attaches it for a moment when it saves the
// selection or deletes the selected book; `pbstore init` prepares it.
#ifndef PB_SELECTION_AREA_H
#define PB_SELECTION_AREA_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store_files.h"

namespace pbstore {

inline constexpr size_t selection_area_size = 8;

// Word 1 of the area, after writing the magic into word 0 when it is
// missing; nothing when the area cannot be attached.
std::optional<int32_t> selected_book_marking_area();

// Selects book 0 in the area when it selects `book` (a book that goes).
void deselect_in_area(int32_t book);

// Makes sure the area is this user's own and of the right size, then puts
// the magic and `book` into it.  A segment owned or made by another user
// (root apart), or one of the wrong size, is removed and made anew with
// IPC_EXCL: mode 0600, or 0660 with the policy's group in group mode.
// Returns one line per thing done; throws store_error(storage_error).
std::vector<std::string> prepare_selection_area(int32_t book, const access_policy &policy);

}  // namespace pbstore

#endif
