// Book ids as the module treats them.  Books 0 to 254 are the user's books:
// they are listed, selected and deleted.  255 is the internal numbers book;
// it and every id above it (negative ids taken as unsigned) are not.
#ifndef PBL_SELECTION_BOOKS_H
#define PBL_SELECTION_BOOKS_H

#include <cstdint>

inline constexpr int32_t internal_numbers_book = 255;

inline constexpr bool is_user_book(int32_t book) {
  return static_cast<uint32_t>(book) < static_cast<uint32_t>(internal_numbers_book);
}

#endif
