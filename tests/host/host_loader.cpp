/*
 * Stands in for the system loader in the host build, where the library is linked in: DllMain is
 * called directly for each load, thread and unload event, and the function table is filled with
 * plain addresses.
 */
#include "orvelo_api.h"

#include "library_heap.h"

#include <windows.h>

#include <sys/mman.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

OrveloApi api = {
#define ORVELO_ADDRESS(ordinal, name, shortName) &name,
    ORVELO_API_FUNCTIONS(ORVELO_ADDRESS)
#undef ORVELO_ADDRESS
};

void Load_Orvelo() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}
void Unload_Orvelo() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
void Notify_Thread(bool attach) {
    DllMain(nullptr, attach ? DLL_THREAD_ATTACH : DLL_THREAD_DETACH, nullptr);
}

void Reclaim_After_Unload() {
    for (short id = 0; id < 16; ++id)
        Orvelo_Device_Close(id);
}

long Library_Heap_Blocks() {
    return (long)sim::Library_Heap_Blocks();
}

void Release_Library_Heap() {
    sim::Release_Library_Heap();
}

// Mapped once and kept; reading an entry faults, which exposes a caller that looks at it.
const int *No_Access_Entries() {
    static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<const int *>(page);
}
