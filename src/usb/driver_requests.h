// Requests of the kernel-mode USB driver: how its device is opened, every
// request code, record size and field offset the library uses. Nothing else
// in the library spells one of these numbers.
#ifndef ORVELO_DRIVER_REQUESTS_H
#define ORVELO_DRIVER_REQUESTS_H

#include <windows.h>

#define WD_DEVICE_NAME "\\\\.\\WINDRVR"
#define WD_OPEN_ACCESS GENERIC_READ
#define WD_OPEN_SHARING (FILE_SHARE_READ | FILE_SHARE_WRITE)
#define WD_OPEN_DISPOSITION OPEN_EXISTING
#define WD_OPEN_FLAGS FILE_FLAG_OVERLAPPED

// Device type 0x9538, any access, method "neither".
#define WD_REQUEST_CODE(function) (0x95380000UL | ((DWORD)(function) << 2) | 3UL)

#define WD_VERSION WD_REQUEST_CODE(0x910)
#define WD_SCAN WD_REQUEST_CODE(0x969)
#define WD_REGISTER WD_REQUEST_CODE(0x968)
#define WD_UNREGISTER WD_REQUEST_CODE(0x970)
#define WD_RESET_DEVICE WD_REQUEST_CODE(0x93F)
#define WD_RESET_PIPE WD_REQUEST_CODE(0x971)
#define WD_TRANSFER WD_REQUEST_CODE(0x967)

// Record sizes in bytes.
#define WD_VERSION_SIZE 104
#define WD_SCAN_SIZE 2056
#define WD_REGISTER_SIZE 804
#define WD_UNREGISTER_SIZE 804
#define WD_RESET_DEVICE_SIZE 4
#define WD_RESET_PIPE_SIZE 12
#define WD_TRANSFER_SIZE 48

// Field offsets; every field is a 32-bit little-endian word.
#define WD_VERSION_AT_VERSION 0

#define WD_SCAN_AT_VENDOR_ID 0
#define WD_SCAN_AT_PRODUCT_ID 4
#define WD_SCAN_AT_COUNT 8
#define WD_SCAN_AT_UNIQUE_IDS 12

#define WD_REGISTER_AT_UNIQUE_ID 0
#define WD_REGISTER_AT_CONFIGURATION 4
#define WD_REGISTER_AT_INTERFACE 8
#define WD_REGISTER_AT_ALTERNATE 12
#define WD_REGISTER_AT_DEVICE_HANDLE 16

#define WD_UNREGISTER_AT_DEVICE_HANDLE 16

#define WD_RESET_PIPE_AT_DEVICE_HANDLE 0
#define WD_RESET_PIPE_AT_PIPE 4
#define WD_RESET_PIPE_AT_OPTIONS 8

#define WD_TRANSFER_AT_DEVICE_HANDLE 0
#define WD_TRANSFER_AT_PIPE 4
#define WD_TRANSFER_AT_DIRECTION 8
#define WD_TRANSFER_AT_OPTIONS 12
#define WD_TRANSFER_AT_BUFFER 16
#define WD_TRANSFER_AT_LENGTH 20
#define WD_TRANSFER_AT_TIMEOUT 24
#define WD_TRANSFER_AT_BYTES 28
#define WD_TRANSFER_AT_OK 40

#define WD_DIRECTION_OUT 0
#define WD_DIRECTION_IN 1

// Reads and writes one 32-bit little-endian field of a request record.
inline void put_le32(BYTE *record, unsigned offset, DWORD value) {
    record[offset] = (BYTE)value;
    record[offset + 1] = (BYTE)(value >> 8);
    record[offset + 2] = (BYTE)(value >> 16);
    record[offset + 3] = (BYTE)(value >> 24);
}

inline DWORD get_le32(const BYTE *record, unsigned offset) {
    return (DWORD)record[offset] | ((DWORD)record[offset + 1] << 8) |
           ((DWORD)record[offset + 2] << 16) | ((DWORD)record[offset + 3] << 24);
}

#endif
