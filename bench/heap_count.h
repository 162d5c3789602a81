// Counts this process's heap calls, except while the simulated driver runs:
// what is left is the library's own.
#ifndef ORVELO_BENCH_HEAP_COUNT_H
#define ORVELO_BENCH_HEAP_COUNT_H

struct HeapCount {
    long allocations; // malloc, calloc, realloc and the aligned forms
    long frees;
    int paused; // nonzero while the driver runs
};

extern HeapCount heapCount;

#endif
