// The host build's C allocator as the library sees it: the library's
// objects call these in place of malloc, calloc, realloc and free (see
// CMakeLists.txt), so that its heap blocks can be counted apart from
// everyone else's.
#ifndef ORVELO_LIBRARY_HEAP_H
#define ORVELO_LIBRARY_HEAP_H

#include <cstddef>

namespace sim {

// The library's blocks allocated and not yet freed.
size_t Library_Heap_Blocks();
// What the end of a process does to them: every one is freed. Returns how
// many there were.
size_t Release_Library_Heap();

} // namespace sim

#endif
