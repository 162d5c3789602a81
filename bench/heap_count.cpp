// Stand-ins for the C allocator that count and hand on to glibc's own.
#include "heap_count.h"

#include <cerrno>
#include <cstddef>

// Definitions linked into the program take the place of the C library's, so a heap call made
// through these names is tallied in one shared record, then passed to a __libc_ function that does
// the real work. The tallies are plain integers, updated without a lock.
HeapCount heapCount;

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

static void Count_Allocation() {
    if (!heapCount.paused) ++heapCount.allocations;
}

void *malloc(size_t size) {
    Count_Allocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    Count_Allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    Count_Allocation();
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
    Count_Allocation();
    return __libc_memalign(alignment, size);
}

// Counted once, inside memalign; counting here as well would double it.
void *aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *block = p;
    return 0;
}

void free(void *block) {
    // free(nullptr) releases nothing, so it is not counted.
    if (block && !heapCount.paused) ++heapCount.frees;
    __libc_free(block);
}
}
