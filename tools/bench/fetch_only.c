/* The least a program that acquires does: open, start, fetch BLOCKS blocks of
 * 65,536 samples and drop them, stop, close. What the tool is timed against.
 *   fetch_only BOARD BLOCKS */
#include <stdlib.h>

#include "orvelo.h"

static int data[65536];

int main(int argc, char **argv) {
    short board = (short)(argc > 1 ? atoi(argv[1]) : 0);
    long blocks = argc > 2 ? atol(argv[2]) : 1, b;
    int result;
    if (Orvelo_Device_Open(board) != 0) return 3;
    result = Orvelo_Start_Adc(board, 1000, 1, 1, 0);
    for (b = 0; !result && b < blocks; ++b)
        result = Orvelo_Get_Datas(board, 65536, data);
    if (!result) result = Orvelo_Stop_Adc(board);
    Orvelo_Device_Close(board);
    return result ? 4 : 0;
}
