/*
 * Carries USB traffic as DeviceIoControl requests to the kernel driver, in records whose answers
 * are read back from the same bytes. Usb_Open comes first, because its registration yields the
 * deviceHandle that the resets, transfers and unregister put in their records. Those requests
 * share the driver handle kept in UsbDevice, except transfers, which open and close one each.
 */
#include "usb_channel.h"

#include "driver_requests.h"

#include <stdlib.h>

HANDLE Wd_Open_Driver() {
    return CreateFileA(WD_DEVICE_NAME, WD_OPEN_ACCESS, WD_OPEN_SHARING, nullptr,
                       WD_OPEN_DISPOSITION, WD_OPEN_FLAGS, nullptr);
}

DWORD Wd_Call(DWORD code, HANDLE handle, void *record, DWORD size, bool freshHandle) {
    if (freshHandle) handle = Wd_Open_Driver();
    // Also catches a failed fresh open, so CloseHandle below is not reached with an invalid
    // handle.
    if (handle == INVALID_HANDLE_VALUE) return WD_CALL_NO_HANDLE;
    DWORD bytesReturned = 0;
    // No output buffer is passed: with method "neither" the driver gets the record's own address
    // and can answer in place.
    DWORD status = DeviceIoControl(handle, code, record, size, nullptr, 0, &bytesReturned, nullptr);
    if (freshHandle) CloseHandle(handle);
    return status;
}

// Closes the driver handle and frees a record that never got registered.
static UsbDevice *abandon_open(UsbDevice *device) {
    CloseHandle(device->driverHandle);
    free(device);
    return nullptr;
}

UsbDevice *Usb_Open(DWORD uniqueId, DWORD configuration, DWORD interfaceNumber, DWORD alternate) {
    UsbDevice *device = (UsbDevice *)calloc(1, sizeof(UsbDevice));
    if (!device) return nullptr;
    device->driverHandle = Wd_Open_Driver();
    if (device->driverHandle == INVALID_HANDLE_VALUE) {
        free(device);
        return nullptr;
    }

    // The call's status is ignored: an unanswered request leaves the zeros, and version 0 is below
    // 520, so the open fails.
    BYTE version[WD_VERSION_SIZE] = {};
    Wd_Call(WD_VERSION, device->driverHandle, version, sizeof version, false);
    if (get_le32(version, WD_VERSION_AT_VERSION) < USB_LOWEST_DRIVER_VERSION)
        return abandon_open(device);

    BYTE reg[WD_REGISTER_SIZE] = {};
    put_le32(reg, WD_REGISTER_AT_UNIQUE_ID, uniqueId);
    put_le32(reg, WD_REGISTER_AT_CONFIGURATION, configuration);
    put_le32(reg, WD_REGISTER_AT_INTERFACE, interfaceNumber);
    put_le32(reg, WD_REGISTER_AT_ALTERNATE, alternate);
    Wd_Call(WD_REGISTER, device->driverHandle, reg, sizeof reg, false);
    // An unanswered register leaves 0 here too, so zero means nothing was registered and no
    // unregister is due.
    DWORD deviceHandle = get_le32(reg, WD_REGISTER_AT_DEVICE_HANDLE);
    if (deviceHandle == 0) return abandon_open(device);

    device->deviceHandle = deviceHandle;
    return device;
}

void Usb_Close(UsbDevice *device) {
    BYTE unreg[WD_UNREGISTER_SIZE] = {};
    put_le32(unreg, WD_UNREGISTER_AT_DEVICE_HANDLE, device->deviceHandle);
    // Must precede CloseHandle, since the request travels on that handle.
    Wd_Call(WD_UNREGISTER, device->driverHandle, unreg, sizeof unreg, false);
    CloseHandle(device->driverHandle);
    free(device);
}

DWORD Usb_Reset_Device(UsbDevice *device) {
    // The record is the deviceHandle field itself.
    return Wd_Call(WD_RESET_DEVICE, device->driverHandle, &device->deviceHandle,
                   WD_RESET_DEVICE_SIZE, false);
}

DWORD Usb_Reset_Pipe(UsbDevice *device, DWORD pipe) {
    BYTE reset[WD_RESET_PIPE_SIZE] = {};
    put_le32(reset, WD_RESET_PIPE_AT_DEVICE_HANDLE, device->deviceHandle);
    put_le32(reset, WD_RESET_PIPE_AT_PIPE, pipe);
    put_le32(reset, WD_RESET_PIPE_AT_OPTIONS, 0);
    Wd_Call(WD_RESET_PIPE, device->driverHandle, reset, sizeof reset, false);
    return 1;
}

// One transfer on a driver handle of its own; judged by the ok flag alone.
static int transfer(UsbDevice *device, DWORD pipe, DWORD direction, void *buffer, DWORD length,
                    DWORD timeout) {
    BYTE record[WD_TRANSFER_SIZE] = {};
    put_le32(record, WD_TRANSFER_AT_DEVICE_HANDLE, device->deviceHandle);
    put_le32(record, WD_TRANSFER_AT_PIPE, pipe);
    put_le32(record, WD_TRANSFER_AT_DIRECTION, direction);
    put_le32(record, WD_TRANSFER_AT_OPTIONS, 0);
    // The address field is 32 bits wide, so the whole pointer fits only in a 32-bit process.
    put_le32(record, WD_TRANSFER_AT_BUFFER, (DWORD)(size_t)buffer);
    put_le32(record, WD_TRANSFER_AT_LENGTH, length);
    put_le32(record, WD_TRANSFER_AT_TIMEOUT, timeout);
    // Wd_Call replaces the null handle; if its open fails, the zeroed ok flag reports the failure.
    Wd_Call(WD_TRANSFER, nullptr, record, sizeof record, true);
    if (get_le32(record, WD_TRANSFER_AT_OK) == 0) return USB_TRANSFER_FAILED;
    // A short or zero count still counts as success, so callers needing every byte must compare.
    return (int)get_le32(record, WD_TRANSFER_AT_BYTES);
}

int Usb_Write(UsbDevice *device, void *buffer, DWORD length) {
    return transfer(device, USB_COMMAND_PIPE, WD_DIRECTION_OUT, buffer, length,
                    USB_WRITE_TIMEOUT_MS);
}

// Pipe 0x81 is endpoint 1 with the IN bit 0x80 set, matching the direction; the timeout is five
// minutes, against ten seconds for a write.
int Usb_Read(UsbDevice *device, void *buffer, DWORD length) {
    return transfer(device, USB_RESPONSE_PIPE, WD_DIRECTION_IN, buffer, length,
                    USB_READ_TIMEOUT_MS);
}
