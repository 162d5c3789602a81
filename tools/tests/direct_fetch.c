/* Fetches from a board as a plain program would, and prints every sample in
 * decimal, one a line: what the tool's output is compared with.
 *   direct_fetch BOARD SAMPLES BLOCK RANGE A B C MODE WORD NIBBLE [ENTRY...]
 * RANGE -1 leaves the range alone; without entries no pattern is loaded. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "orvelo.h"

static int data[65536];

int main(int argc, char **argv) {
    short board;
    long total, done = 0;
    int block, range, entries[8], count = 0, i, result = 0;
    if (argc < 11 || argc > 19) {
        fprintf(stderr, "usage: direct_fetch BOARD SAMPLES BLOCK RANGE A B C MODE WORD NIBBLE "
                        "[ENTRY...]\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY); /* lines end in \n, as the tool's */
    setvbuf(stdout, NULL, _IOFBF, 1 << 20);
    board = (short)atoi(argv[1]);
    total = atol(argv[2]);
    block = atoi(argv[3]);
    range = atoi(argv[4]);
    for (i = 11; i < argc; ++i)
        entries[count++] = atoi(argv[i]);
    if (Orvelo_Device_Open(board) != 0) return 3;
    if (count) result = Orvelo_Set_Pattern(board, count, entries, atoi(argv[9]), atoi(argv[10]));
    if (!result && range >= 0) result = Orvelo_Set_Range(board, (unsigned char)range);
    if (!result)
        result =
            Orvelo_Start_Adc(board, atoi(argv[5]), atoi(argv[6]), atoi(argv[7]), atoi(argv[8]));
    while (!result && done < total) {
        int n = total - done < block ? (int)(total - done) : block;
        result = Orvelo_Get_Datas(board, n, data);
        for (i = 0; !result && i < n; ++i)
            printf("%d\n", data[i]);
        done += n;
    }
    if (!result) result = Orvelo_Stop_Adc(board);
    Orvelo_Device_Close(board);
    return result ? 4 : 0;
}
