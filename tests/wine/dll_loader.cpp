#include "orvelo_api.h"

#include "simulator.h"
#include "windows_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

OrveloApi api;
static HMODULE orvelo;

template <typename F> static void Resolve(F &entry, const char *name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(orvelo, name)));
    if (!entry) {
        fprintf(stderr, "ORVELO.dll does not export %s\n", name);
        abort();
    }
}

void Load_Orvelo() {
    static bool patched = sim::Install_Kernel32_Patch();
    if (!patched) {
        fprintf(stderr, "could not patch kernel32\n");
        abort();
    }
    if (orvelo) FreeLibrary(orvelo);
    orvelo = LoadLibraryA("ORVELO.dll");
    if (!orvelo) {
        fprintf(stderr, "ORVELO.dll did not load\n");
        abort();
    }
#define ORVELO_RESOLVE(ordinal, name, shortName) Resolve(api.shortName, #name);
    ORVELO_API_FUNCTIONS(ORVELO_RESOLVE)
#undef ORVELO_RESOLVE
}

void Unload_Orvelo() {
    if (orvelo) FreeLibrary(orvelo);
    orvelo = nullptr;
}

// The unloaded library's memory went with it; load it again. The handles
// the old instance held stay open until the process ends, which closes them.
void Reclaim_After_Unload() {
    Load_Orvelo();
    sim::Sim().Close_All_Handles();
}

// The DLL's heap is the C runtime's, out of this program's sight.
long Library_Heap_Blocks() {
    return -1;
}

void Release_Library_Heap() {}

// A thread started and ended while the library is loaded sends it both notices.
void Notify_Thread(bool attach) {
    if (attach) std::thread([] {}).join();
}

HMODULE Orvelo_Module() {
    return orvelo;
}

const int *No_Access_Entries() {
    static void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    return static_cast<const int *>(page);
}
