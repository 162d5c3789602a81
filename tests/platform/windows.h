/* Host stand-in for the few Windows declarations the library uses. The
 * simulated driver supplies the three calls at link time. */
#ifndef ORVELO_HOST_WINDOWS_H
#define ORVELO_HOST_WINDOWS_H

#define WINAPI __attribute__((stdcall))
#define APIENTRY WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef long LONG;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *LPVOID;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG)-1)

#define GENERIC_READ 0x80000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define OPEN_EXISTING 3UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL

#define DLL_PROCESS_DETACH 0UL
#define DLL_PROCESS_ATTACH 1UL
#define DLL_THREAD_ATTACH 2UL
#define DLL_THREAD_DETACH 3UL

#ifdef __cplusplus
extern "C" {
#endif

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE object);

#ifdef __cplusplus
}
#endif

/* The library's own objects take the C allocator from a counting stand-in
 * (tests/harness/library_heap.cpp), so that the tests can see its blocks. The C
 * library's header comes first, with the real names. */
#ifdef ORVELO_HOST_COUNTED_HEAP
#include <stdlib.h>
#ifdef __cplusplus
extern "C" {
#endif
void *Orvelo_Host_Malloc(size_t size);
void *Orvelo_Host_Calloc(size_t count, size_t size);
void *Orvelo_Host_Realloc(void *block, size_t size);
void Orvelo_Host_Free(void *block);
#ifdef __cplusplus
}
#endif
#define malloc Orvelo_Host_Malloc
#define calloc Orvelo_Host_Calloc
#define realloc Orvelo_Host_Realloc
#define free Orvelo_Host_Free
#endif

#endif
