#ifndef ORVELO_BOARD_DISCOVERY_H
#define ORVELO_BOARD_DISCOVERY_H

#include <windows.h>

// The board model's USB identity, set in the scan request.
#define BOARD_VENDOR_ID 0x16D0UL
#define BOARD_PRODUCT_ID 0x0E4CUL

// Most scanned devices one open handles.
#define SCAN_MAX_DEVICES 16UL

// Probe result when no board ID was obtained or the device was not asked.
#define PROBE_FAILED 16

// Asks the device named by `uniqueId` for its board ID: 0 to 255, or
// PROBE_FAILED. Skips devices open in a slot; leaves nothing open.
WORD Query_Board_Id(DWORD uniqueId);

#endif
