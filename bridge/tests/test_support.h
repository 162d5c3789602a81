// What the 64-bit bridge tests share: the bridge loaded from beside them (or
// from another folder), the host processes of a program, and files.
#ifndef ORVELO_BRIDGE_TEST_SUPPORT_H
#define ORVELO_BRIDGE_TEST_SUPPORT_H

#include <orvelo.h>
#include <orvelo_api_table.h>

#include <windows.h>

#include <string>
#include <vector>

struct Bridge {
    HMODULE dll = nullptr;
#define ORVELO_POINTER(ordinal, name, shortName) decltype(&name) shortName = nullptr;
    ORVELO_API_FUNCTIONS(ORVELO_POINTER)
#undef ORVELO_POINTER

    // ORVELO.dll from `folder`, beside this program when empty.
    bool Load(const std::string &folder = "");
    void Unload();
};

std::string Own_Folder();
std::string Temporary_Folder(const char *name); // made empty
void Copy_Into(const std::string &folder, const char *file);
// The test build of the bridge whose call limit is short (3 s), for the
// tests of a call that never returns.
constexpr const char *kShortLimitsBridge = "short_limits_ORVELO.dll";
constexpr DWORD kShortCallLimitMs = 3000;
// A fresh folder holding the bridge (`bridge`, beside this program, as
// ORVELO.dll) and its host with the tests' stand-in library as ORVELO32.dll;
// empty when a file could not be copied.
std::string Folder_With_Stand_In(const char *name, const char *bridge = "ORVELO.dll");
std::string Read_File(const std::string &path);
// The bridge loaded from a fresh folder with the stand-in library (see
// Folder_With_Stand_In) and boards 0 to boards - 1 open: its one host's
// process ID, or 0 when a step failed.
DWORD Open_On_Stand_In(Bridge &bridge, const char *name, short boards,
                       const char *bridgeFile = "ORVELO.dll");

// The orvelo_host32.exe processes started by the process `parent`.
std::vector<DWORD> Hosts_Of(DWORD parent);
// Milliseconds until the process is gone, -1 if it is still there after `limit`.
long Wait_Gone(DWORD process, DWORD limit);

// Waits, by change notifications on its folder, until the file holds
// `text`; false when it does not within `limit` ms.
bool Wait_For_Text(const std::string &path, const std::string &text, DWORD limit);

// The threads of a process, by ID.
std::vector<DWORD> Thread_Ids_Of(DWORD process);
// Waits until every thread in `threads` has ended; false after `limit` ms.
bool Wait_Threads_Gone(const std::vector<DWORD> &threads, DWORD limit);
// Stops every thread of a process where it is, as a hung process is.
void Suspend_Process(DWORD process);
void Resume_Process(DWORD process);

// QueryPerformanceCounter in microseconds, the stand-in's log's clock.
long long Now_Us();
// The time of the last line of the stand-in's log that ends with `what`
// ("board 0 close"), -1 when there is none.
long long Logged_At(const std::string &log, const std::string &what);

DWORD Handle_Count();
// The handle values open in this process, in order.
std::vector<HANDLE> Open_Handles();
// What `after` holds that `before` did not, each as "value (type)", for a
// message that names what was left open.
std::string Handles_Added(const std::vector<HANDLE> &before, const std::vector<HANDLE> &after);

// The last open/close line of a board in a simulated-board trace: "open",
// "close" or "" when there is none.
std::string Last_Open_Or_Close(const std::string &trace, int board);

#endif
