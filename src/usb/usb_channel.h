// The USB device channel: one registered device per UsbDevice, its resets and
// the two transfers, all carried by the kernel-mode driver.
#ifndef ORVELO_USB_CHANNEL_H
#define ORVELO_USB_CHANNEL_H

#include <windows.h>

#define USB_COMMAND_PIPE 2UL
#define USB_RESPONSE_PIPE 0x81UL
#define USB_WRITE_TIMEOUT_MS 10000UL
#define USB_READ_TIMEOUT_MS 300000UL
#define USB_LOWEST_DRIVER_VERSION 520UL

// Result of Usb_Write and Usb_Read when the transfer failed.
#define USB_TRANSFER_FAILED (-1)
// Result of Wd_Call when no valid handle was at hand and nothing was issued.
#define WD_CALL_NO_HANDLE 0xFFFFFFFFUL

struct UsbDevice {
    HANDLE driverHandle;
    DWORD deviceHandle;
};

// Opens the driver device with the settings every handle uses; the invalid
// handle value when the driver is not available.
HANDLE Wd_Open_Driver();

// Issues one driver request on `handle` or, with `freshHandle`, on a handle
// opened for this request alone and closed after it. Returns what
// DeviceIoControl returned, or WD_CALL_NO_HANDLE when nothing was issued.
DWORD Wd_Call(DWORD code, HANDLE handle, void *record, DWORD size, bool freshHandle);

// Registers the device named by `uniqueId`. Returns a zero-filled heap record
// with a nonzero deviceHandle, or nullptr with nothing left open.
UsbDevice *Usb_Open(DWORD uniqueId, DWORD configuration, DWORD interfaceNumber, DWORD alternate);

// Unregisters, closes the driver handle and frees the record, whatever the
// driver answers.
void Usb_Close(UsbDevice *device);

// Returns the status of Wd_Call.
DWORD Usb_Reset_Device(UsbDevice *device);

// Returns 1 whatever the driver answers.
DWORD Usb_Reset_Pipe(UsbDevice *device, DWORD pipe);

// Each returns the bytes transferred, or USB_TRANSFER_FAILED.
int Usb_Write(UsbDevice *device, void *buffer, DWORD length);
int Usb_Read(UsbDevice *device, void *buffer, DWORD length);

#endif
