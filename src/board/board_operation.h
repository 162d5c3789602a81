// What every board operation shares: results, range tests and the step from
// an exchange to a result.
#ifndef ORVELO_BOARD_OPERATION_H
#define ORVELO_BOARD_OPERATION_H

#include "command_frames.h"

#include "../api/device_table.h"

#include <orvelo.h>

inline bool in_range(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

// A value that travels in a two-byte field: 1 to 65536.
inline bool in_field_range(int value) {
    return in_range(value, 1, 65536);
}

#endif
