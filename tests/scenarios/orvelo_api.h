// The eleven exports as the scenario tests reach them: linked in on the host,
// looked up in the loaded ORVELO.dll under Wine.
#ifndef ORVELO_TEST_API_H
#define ORVELO_TEST_API_H

#include <orvelo.h>
#include <orvelo_api_table.h>

struct OrveloApi {
#define ORVELO_POINTER(ordinal, name, shortName) decltype(&name) shortName;
    ORVELO_API_FUNCTIONS(ORVELO_POINTER)
#undef ORVELO_POINTER
};

extern OrveloApi api;

// Loads the library anew, so that its entry runs process attach again.
void Load_Orvelo();
// The process-detach half of a load: unloads where the platform can.
void Unload_Orvelo();
// Frees what a process end would after Unload_Orvelo, and leaves the
// library loaded.
void Reclaim_After_Unload();
// Eight entries' worth of memory that cannot be read: passed where the
// library must not read.
const int *No_Access_Entries();
// The thread attach and detach notifications.
void Notify_Thread(bool attach);
// The library's heap blocks allocated and not freed, where the build can
// count them (the host); -1 where it cannot.
long Library_Heap_Blocks();
// Frees every block Library_Heap_Blocks counts, as a process end would.
void Release_Library_Heap();

#endif
