/* acquire.c: opens one ORVELO board, acquires a few blocks of samples from
 * four channels and prints what it got.
 *
 * Build it against the import library, from the zip's top folder, for example
 * with MinGW:
 *     i686-w64-mingw32-gcc examples/acquire.c -I include -L lib -lORVELO -o sim/acquire.exe
 * or with the Microsoft compiler:
 *     cl examples\acquire.c /I include lib\ORVELO.lib /Fe:sim\acquire.exe
 * Run it next to sim\ORVELO.dll to use the simulated boards, or next to
 * bin\ORVELO.dll to use real ones.
 *
 *     acquire [boardId]        board ID 0 to 15, 0 when left out
 */
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include "orvelo.h"

#define CHANNELS 4
#define BLOCK_SAMPLES 4096 /* a whole number of pattern rounds */
#define BLOCKS 4
#define STATUS_POLLS 5

static int samples[BLOCK_SAMPLES];

static const char *open_result_text(short result) {
    switch (result) {
    case ORVELO_OPEN_OK:
        return "the board is open";
    case ORVELO_OPEN_BAD_BOARD_ID:
        return "the board ID is outside 0 to 15";
    case ORVELO_OPEN_NO_DRIVER:
        return "the WinDriver kernel driver is not available (not installed or not running)";
    case ORVELO_OPEN_ALREADY_OPEN:
        return "a board is already open under this board ID in this program";
    case ORVELO_OPEN_TOO_MANY_DEVICES:
        return "more than 16 boards are attached; unplug some";
    case ORVELO_OPEN_DEVICE_FAILED:
        return "the board was found but could not be opened (in use by another program?)";
    case ORVELO_OPEN_NOT_FOUND:
        return "no attached board reports this board ID";
    }
    return "an unknown result";
}

static const char *operation_result_text(short result) {
    switch (result) {
    case ORVELO_OK:
        return "done";
    case ORVELO_NOT_OPEN:
        return "the board is not open";
    case ORVELO_FAILED:
        return "an argument is out of range, or the transfer to or from the board failed";
    case ORVELO_REFUSED:
        return "the board refused the command";
    }
    return "an unknown result";
}

/* Prints what an operation did; returns nonzero when it succeeded. */
static int report(const char *what, short result) {
    printf("%s: %s.\n", what, operation_result_text(result));
    return result == ORVELO_OK;
}

struct channel_summary {
    long count;
    int lowest, highest;
    double sum;
};

static int acquire(short board) {
    /* The pattern: the channels to sample, in turn. */
    static const int pattern[CHANNELS] = {0, 1, 2, 3};
    struct channel_summary summary[CHANNELS];
    int status = 0, lastStatus = -1, value = 0;
    unsigned char port = 0;
    int block, i, poll;

    for (i = 0; i < CHANNELS; ++i) {
        summary[i].count = 0;
        summary[i].lowest = 65535;
        summary[i].highest = 0;
        summary[i].sum = 0.0;
    }

    /* The last two values and those of Orvelo_Start_Adc go to the board's
     * firmware as they are; see the board's manual for what they select. */
    if (!report("Loading the pattern of four channels",
                Orvelo_Set_Pattern(board, CHANNELS, pattern, 1, 0)))
        return 0;
    if (!report("Selecting input range 1", Orvelo_Set_Range(board, 1))) return 0;
    if (!report("Taking one sample of channel 0", Orvelo_Single_Sample(board, 0, &value))) return 0;
    printf("Channel 0 reads %d.\n", value);
    if (!report("Starting the sampling", Orvelo_Start_Adc(board, 1000, 1, 1, 0))) return 0;

    /* What the status bits mean is the board firmware's; here they are shown. */
    for (poll = 0; poll < STATUS_POLLS; ++poll) {
        short result = Orvelo_Get_Status(board, &status);
        if (result != ORVELO_OK) return report("Reading the status word", result);
        if (status != lastStatus) printf("The status word is 0x%04X.\n", (unsigned)status);
        lastStatus = status;
        Sleep(10);
    }

    /* Sample i of a block comes from pattern entry i modulo the pattern length. */
    for (block = 0; block < BLOCKS; ++block) {
        short result = Orvelo_Get_Datas(board, BLOCK_SAMPLES, samples);
        if (result != ORVELO_OK) return report("Fetching a block of samples", result);
        if (block == 0) {
            printf("Fetched %d samples; the first:", BLOCK_SAMPLES);
            for (i = 0; i < 8; ++i)
                printf(" %d", samples[i]);
            printf("\n");
        }
        for (i = 0; i < BLOCK_SAMPLES; ++i) {
            struct channel_summary *s = &summary[i % CHANNELS];
            int v = samples[i];
            ++s->count;
            s->sum += v;
            if (v < s->lowest) s->lowest = v;
            if (v > s->highest) s->highest = v;
        }
    }

    if (!report("Stopping the sampling", Orvelo_Stop_Adc(board))) return 0;
    if (!report("Writing 0xA5 to the digital port", Orvelo_Pio_Write(board, 0xA5))) return 0;
    if (!report("Reading the digital port", Orvelo_Pio_Read(board, &port))) return 0;
    printf("The digital port reads 0x%02X.\n", (unsigned)port);

    printf("Acquired %d samples in %d blocks:\n", BLOCKS * BLOCK_SAMPLES, BLOCKS);
    for (i = 0; i < CHANNELS; ++i)
        printf("  channel %d: %ld samples, lowest %d, highest %d, mean %.1f\n", pattern[i],
               summary[i].count, summary[i].lowest, summary[i].highest,
               summary[i].sum / summary[i].count);
    return 1;
}

int main(int argc, char **argv) {
    short board = argc > 1 ? (short)atoi(argv[1]) : 0;
    short opened;
    int ok;

    opened = Orvelo_Device_Open(board);
    printf("Opening board %d: %s.\n", board, open_result_text(opened));
    if (opened != ORVELO_OPEN_OK) return 1;

    ok = acquire(board);
    if (!ok) Orvelo_Stop_Adc(board); /* in case the sampling was started */

    Orvelo_Device_Close(board);
    printf("Board %d is closed.\n", board);
    return ok ? 0 : 1;
}
