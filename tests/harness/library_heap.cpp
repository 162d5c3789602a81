/*
 * Passes the library's allocations on to the C allocator and keeps the address of each live block
 * in a set, so that tests can count or free what the library still holds. One mutex guards the
 * set, which leaves out null results.
 */
#include "library_heap.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::mutex &Heap_Lock() {
    static std::mutex lock;
    return lock;
}

std::set<void *> &Live_Blocks() {
    static std::set<void *> live;
    return live;
}

void *Taken(void *block) {
    if (block) {
        std::lock_guard<std::mutex> lock(Heap_Lock());
        Live_Blocks().insert(block);
    }
    return block;
}

void Given_Back(void *block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(Heap_Lock());
    Live_Blocks().erase(block);
}

} // namespace

extern "C" {
void *Orvelo_Host_Malloc(size_t size) {
    return Taken(malloc(size));
}
void *Orvelo_Host_Calloc(size_t count, size_t size) {
    return Taken(calloc(count, size));
}
void *Orvelo_Host_Realloc(void *block, size_t size) {
    // The record goes before realloc runs. Once the old address is freed, another thread may be
    // given it and record it, and a later erase would drop that thread's entry.
    Given_Back(block);
    void *moved = realloc(block, size);
    if (!moved && size) return Taken(block); // still the caller's
    return Taken(moved);
}
void Orvelo_Host_Free(void *block) {
    Given_Back(block);
    free(block);
}
}

namespace sim {

size_t Library_Heap_Blocks() {
    std::lock_guard<std::mutex> lock(Heap_Lock());
    return Live_Blocks().size();
}

size_t Release_Library_Heap() {
    std::lock_guard<std::mutex> lock(Heap_Lock());
    size_t n = Live_Blocks().size();
    for (void *block : Live_Blocks())
        free(block);
    Live_Blocks().clear();
    return n;
}

} // namespace sim
