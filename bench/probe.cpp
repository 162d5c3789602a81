// What bench/report measures besides time:
//   orvelo_probe fetch N [C]  N calls of Orvelo_Get_Datas for C samples (65536),
//                             the board's log off: for callgrind
//   orvelo_probe baseline N   N runs of the baseline for 65536 samples
//   orvelo_probe operations   per export: the library's heap calls, and the
//                             driver opens, requests and closes from the log
#include "baseline.h"
#include "heap_count.h"
#include "simulator.h"

#include <orvelo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Sets up a simulated board, attaches the library by calling its DllMain directly, then drives its
// exports in the mode named on the command line. Two modes only repeat one call, leaving the
// measuring to an outside tool. The third runs a table of calls in order and judges each by the
// change in the shared heap counters and by the driver log it leaves. The exit status is 0 on
// success, 1 for a failed open, a failed fetch or a missed budget, and 2 for an unknown mode.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

const short kBoard = 3;
const int kMaxCount = 65536;
int data[kMaxCount];

sim::Board &Attach_Board() {
    sim::Sim().Reset();
    sim::Board &board = sim::Sim().Add_Board(kBoard);
    board.prebuiltFetch = true;
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    return board;
}

// Needs Attach_Board first, so that there is a board to open.
void Open_Or_Exit() {
    if (Orvelo_Device_Open(kBoard) == ORVELO_OPEN_OK) return;
    fprintf(stderr, "orvelo_probe: the simulated board did not open\n");
    exit(1);
}

int Fetch(int times, int count) {
    Attach_Board();
    Open_Or_Exit();
    // Switched off only after the open, so the repeated fetches are what runs without a log.
    sim::Sim().logging = false;
    int failures = 0;
    for (int i = 0; i < times; ++i)
        failures += Orvelo_Get_Datas(kBoard, count, data) != ORVELO_OK;
    return failures ? 1 : 0;
}

int Baseline(int times) {
    sim::Board &board = Attach_Board();
    Open_Or_Exit();
    int first = 0;
    Orvelo_Get_Datas(kBoard, 1, &first); // builds the board's response
    // Each run copies 2 * 65536 = 131072 bytes out of board.prebuilt, so the fetch above has to
    // come first.
    for (int i = 0; i < times; ++i)
        Baseline_Get_Datas(board.prebuilt.data(), kMaxCount, data);
    return 0;
}

struct Operation {
    const char *name;
    std::function<int()> call; // the result code
};

// First word of a log line: open, close, or the request's name.
std::string Verb(const sim::Call &call) {
    // Without a space, find gives npos and substr returns the whole text, so a one-word line is
    // its own verb.
    return call.text.substr(0, call.text.find(' '));
}

bool Is_Transfer(const sim::Call &call) {
    std::string verb = Verb(call);
    return call.kind == sim::Call::Request && (verb == "write" || verb == "read");
}

// Prints one line; returns whether a board operation kept to its budget: no
// heap, and two transfers of one open, one request and one close each.
bool Report(const Operation &op) {
    sim::Sim().Clear_Log();
    // The order here keeps the probe's own heap use out of the figures: the old log is cleared
    // before the snapshot, and the log is copied and the names are joined only after both
    // differences are taken.
    HeapCount before = heapCount;
    int result = op.call();
    long allocations = heapCount.allocations - before.allocations;
    long frees = heapCount.frees - before.frees;
    std::vector<sim::Call> log = sim::Sim().Log();

    // For a log of open, write, close, open, read, close, the transfers sit at indexes 1 and 4,
    // each between an open and a close of its own handle, which gives 2 opens, 2 requests, 2
    // closes, 2 transfers and alone = 2.
    int opens = 0, requests = 0, closes = 0, transfers = 0, alone = 0;
    std::string requestNames;
    for (size_t i = 0; i < log.size(); ++i) {
        const sim::Call &call = log[i];
        if (call.kind == sim::Call::Open) ++opens;
        if (call.kind == sim::Call::Close) ++closes;
        if (call.kind != sim::Call::Request) continue;
        ++requests;
        requestNames += (requestNames.empty() ? "" : " ") + Verb(call);
        if (!Is_Transfer(call)) continue;
        ++transfers;
        // A handle opened just before for this request and closed right after.
        bool own = i > 0 && i + 1 < log.size() && log[i - 1].kind == sim::Call::Open &&
                   log[i - 1].handle == call.handle && log[i + 1].kind == sim::Call::Close &&
                   log[i + 1].handle == call.handle;
        alone += own;
    }
    // The column widths match those of the heading printed in Operations; change both together.
    printf("%-22s %6d %6ld %5ld %6d %8d %6d  %5d/%d  %s\n", op.name, result, allocations, frees,
           opens, requests, closes, alone, transfers, requestNames.c_str());
    // The counts must match exactly, so a call that fails early and makes fewer requests does not
    // pass as a cheap one.
    return result == 0 && allocations == 0 && frees == 0 && opens == 2 && requests == 2 &&
           closes == 2 && transfers == 2 && alone == 2;
}

int Operations() {
    Attach_Board();
    // Static, so that the lambdas below can use them without capturing anything.
    static int entries[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    static int value;
    static unsigned char port;
    // The table runs from top to bottom on one board: the open has to stay first and the close
    // last, or the calls between them would find the board not open.
    const Operation operations[] = {
        {"Orvelo_Device_Open", [] { return (int)Orvelo_Device_Open(kBoard); }},
        {"Orvelo_Start_Adc", [] { return (int)Orvelo_Start_Adc(kBoard, 1, 1, 1, 0); }},
        {"Orvelo_Stop_Adc", [] { return (int)Orvelo_Stop_Adc(kBoard); }},
        {"Orvelo_Get_Status", [] { return (int)Orvelo_Get_Status(kBoard, &value); }},
        {"Orvelo_Get_Datas", [] { return (int)Orvelo_Get_Datas(kBoard, kMaxCount, data); }},
        {"Orvelo_Set_Pattern", [] { return (int)Orvelo_Set_Pattern(kBoard, 8, entries, 1, 8); }},
        {"Orvelo_Set_Range", [] { return (int)Orvelo_Set_Range(kBoard, 3); }},
        {"Orvelo_Single_Sample", [] { return (int)Orvelo_Single_Sample(kBoard, 7, &value); }},
        {"Orvelo_Pio_Read", [] { return (int)Orvelo_Pio_Read(kBoard, &port); }},
        {"Orvelo_Pio_Write", [] { return (int)Orvelo_Pio_Write(kBoard, 0xA5); }},
        {"Orvelo_Device_Close",
         [] {
             // The export returns nothing, so 0 stands in as its result code.
             Orvelo_Device_Close(kBoard);
             return 0;
         }},
    };
    printf("%-22s %6s %6s %5s %6s %8s %6s  %s  %s\n", "export", "result", "allocs", "frees",
           "opens", "requests", "closes", "alone", "requests in order");
    int kept = 0, boardOperations = 0;
    for (const Operation &op : operations) {
        bool withinBudget = Report(op);
        // Opening and closing the board are run and printed like the rest, but the two-transfer
        // budget does not apply to them, so they are left out of both totals.
        if (strcmp(op.name, "Orvelo_Device_Open") == 0 ||
            strcmp(op.name, "Orvelo_Device_Close") == 0)
            continue;
        ++boardOperations;
        kept += withinBudget;
    }
    printf("(alone: transfers on a driver handle opened just before and closed just after)\n");
    printf("board operations with 0 heap calls and 2 x (open, request, close): %d of %d%s\n", kept,
           boardOperations, kept == boardOperations ? "" : "  OVER BUDGET");
    return kept == boardOperations ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    // A missing N means 1; text that is not a number becomes 0, and the loops then run no times.
    int times = argc > 2 ? atoi(argv[2]) : 1;
    if (strcmp(mode, "fetch") == 0) return Fetch(times, argc > 3 ? atoi(argv[3]) : kMaxCount);
    if (strcmp(mode, "baseline") == 0) return Baseline(times);
    if (strcmp(mode, "operations") == 0) return Operations();
    fprintf(stderr, "usage: orvelo_probe fetch N | baseline N | operations\n");
    return 2;
}
