// The sort modes of the book reads, registered in the module's table as
// sort_by_name and sort_by_modified.  Any other mode keeps store order.
#ifndef PBL_BOOK_SORT_MODES_H
#define PBL_BOOK_SORT_MODES_H

#include <cstdint>

inline constexpr int32_t sort_by_name = 0;
inline constexpr int32_t sort_by_modified = 1;

#endif
