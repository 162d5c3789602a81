// The least a 32-bit child costs to start, started and answering as the
// host is: it takes the event its parent named (process ID and handle value,
// hex) from the parent, sets it and ends. What the host's start is
// measured against.
#include <windows.h>

#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3) return 1;
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, strtoul(argv[1], nullptr, 16));
    HANDLE event = nullptr;
    if (!parent || !DuplicateHandle(parent, (HANDLE)(uintptr_t)strtoull(argv[2], nullptr, 16),
                                    GetCurrentProcess(), &event, EVENT_MODIFY_STATE, FALSE, 0))
        return 2;
    SetEvent(event);
    return 0;
}
