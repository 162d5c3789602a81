// The simulated kernel driver and the boards behind it, with their firmware.
//
// Driver: opens of \\.\WINDRVR succeed while `present` (and only with the
// library's open settings); the version, scan, register, unregister, device
// reset, pipe reset and transfer requests are answered as the driver does,
// by writing result fields into the caller's record. Every open, request and
// close is logged; every open and request is one "interaction" that a fault
// can hit, once or from then on.
//
// Board firmware (ours, a stand-in for the real one):
//   0x10 port read     -> 01 port
//   0x20 port write    -> 01 port        (port = byte 1)
//   0x30 start         -> status 00      (sampling on unless refusing)
//   0x40 stop          -> 01 00          (sampling off)
//   0x50 status        -> 01 hi lo 00    status word: bit 0 sampling, bits 4-5 range,
//                                        bits 8-11 pattern length
//   0x60 fetch n       -> n samples, high byte first, from the board's sequence
//   0x70 pattern       -> status 00
//   0x80 range         -> 01 range       (range = byte 1 & 3)
//   0x90 single ch     -> status hi lo   single sample of channel ch
//   0xA0 board ID      -> 01 boardId
// The status byte is 0x00 while `refuse` is set, else 0x01. Sample k of the
// fetch sequence is (seed + k) & 0xFFFF ("ramp"), or in `signal` mode a
// channel-dependent waveform over the loaded pattern. A board that received
// only part of a frame waits for the rest and answers nothing.
//
// Every request's record is checked field by field: a field the library must
// set to a fixed value (model IDs, interface numbers, pipes, directions,
// options, time-outs, a buffer) that holds another value is an anomaly, and
// the request is then refused, its record left as sent. A read buffer's
// bytes that the driver did not deliver hold the canary (or the board's
// `fill`), and under memcheck they are undefined too.
//
// For benchmarks: a board with `prebuiltFetch` answers every fetch with the
// first n samples of its sequence, built once, so a read costs one copy; and
// with `logging` off the driver keeps no record of its calls.
#ifndef ORVELO_SIMULATOR_H
#define ORVELO_SIMULATOR_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// What each fault leaves for the library to see differs from every other.
enum class FaultKind {
    OpenFails,    // a driver open returns the invalid handle
    Unanswered,   // the request fails and its record is left as sent
    OkFlagZero,   // a transfer reports the whole length moved but its ok flag 0;
                  // a read's buffer then holds only the canary
    ShortCount,   // a transfer moves and reports one byte less than asked; a
                  // board that gets part of a frame never answers it
    ZeroBytes,    // a transfer moves and reports 0 bytes, ok
    LargerCount,  // a transfer reports one byte more than it moved
    NeverAnswers, // a transfer runs into its time-out after moving half of
                  // what was asked, which it reports, with the ok flag 0
};

// Fills the bytes of a read buffer that the driver did not deliver.
constexpr uint8_t kCanary = 0xC5;

const char *Name(FaultKind kind);

struct Board {
    uint32_t uniqueId = 0;
    uint8_t boardId = 0;
    bool registerFails = false;        // register answers device handle 0
    uint32_t deviceHandle = 0;         // register answers this handle when nonzero
    bool refuse = false;               // status byte 0x00
    bool mute = false;                 // takes requests, never answers
    std::vector<uint8_t> nextResponse; // answers the next request with these bytes
    bool signal = false;               // waveform instead of the ramp
    uint16_t seed = 0;
    bool prebuiltFetch = false; // fetches from samples built once; `fetched` stays
    int fill = -1; // undelivered bytes of its reads: the canary, or this byte when 0-255

    // Firmware state.
    uint8_t port = 0;
    uint8_t range = 0;
    std::vector<uint8_t> pattern{0};
    bool sampling = false;
    uint64_t fetched = 0;                       // samples handed out so far
    uint32_t singles = 0;                       // single conversions so far
    std::vector<std::vector<uint8_t>> received; // every frame written to the board
    std::vector<uint8_t> pending;               // the response to hand out next
    bool hasPending = false;
    std::vector<uint8_t> prebuilt; // the first 65536 samples, for prebuiltFetch
    size_t pendingPrebuilt = 0;    // when nonzero, pending is that many bytes of prebuilt
    // The wave repeats every 200 pattern rounds: its bytes for one period and
    // a full fetch more, made once for the pattern and range they follow.
    struct Wave {
        std::vector<uint8_t> bytes, pattern;
        uint8_t range = 0;
        uint64_t period = 0;
    };
    mutable Wave wave;

    uint16_t Sample(uint64_t k) const;
    uint16_t Single(uint8_t channel, uint32_t n) const;
};

struct Call {
    enum Kind { Open, Request, Close } kind = Open;
    uint32_t handle = 0; // 1 for the first handle opened after Reset
    uint32_t code = 0;
    std::vector<uint8_t> sent;     // the record as the library passed it
    std::vector<uint8_t> answered; // the record as the driver left it
    std::vector<uint8_t> data;     // frame written or bytes delivered
    uint32_t timeout = 0;
    std::string text; // one readable line
};

class Simulator {
  public:
    // A present driver of version 1100 with no boards, no faults, an empty log;
    // the memory the previous state held is given back.
    void Reset();

    // Driver.
    bool present = true;
    bool versionAnswered = true;
    uint32_t version = 1100;
    bool scanCarriedOut = true;
    int scanCountOverride = -1;    // reported device count, when >= 0
    bool refuseResets = false;     // device and pipe resets
    bool refuseUnregister = false; // registration then ends with its handle
    // Off: no log lines, no frames in Board::received, no text built per call.
    bool logging = true;

    // Boards, in scan order.
    Board &Add_Board(uint8_t boardId, uint32_t uniqueId = 0);
    Board *Board_With_Id(uint8_t boardId); // the first in scan order
    Board *Board_With_Unique_Id(uint32_t uniqueId);
    void Move_To_Front(uint32_t uniqueId);
    size_t Board_Count() const { return boards.size(); }
    Board &Board_At(size_t i) { return *boards[i]; }

    // Faults: interaction `at` (0-based, counted from Reset) fails with
    // `kind`, and with `fromThenOn` every later one too.
    void Fail_At(int at, FaultKind kind, bool fromThenOn = false);
    void Clear_Faults(); // later interactions are answered again
    int Interactions();

    // Accounting and the log.
    size_t Open_Handles();
    size_t Registered_Devices();
    std::vector<Call> Log();
    size_t Log_Length();
    std::vector<Call> Log_Since(size_t from); // the calls logged from `from` on
    // The same without copies; `visit` must not call the simulator.
    void Visit_Log_Since(size_t from, const std::function<void(const Call &)> &visit);
    std::vector<std::string> Conversation(); // every line
    std::vector<std::string> Exchanges();    // the transfers alone, without handles
    std::vector<std::string> Anomalies();    // lines the library should never cause
    void Clear_Log();

    // The three kernel32 calls.
    HANDLE Create_File(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL Device_Io_Control(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                           DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
    BOOL Close_Handle(HANDLE handle);
    bool Owns(HANDLE handle); // a handle value of the simulator's, open or not
    // What the end of a process does: every open handle closes, and every
    // registration ends with it. Returns how many were open.
    size_t Close_All_Handles();

  private:
    struct Registration {
        uint32_t deviceHandle;
        uint32_t driverHandle;
        Board *board;
    };
    struct ActiveFault {
        int at;
        FaultKind kind;
        bool fromThenOn;
    };
    bool Fault_Now(FaultKind *kind);
    uint32_t Take_Handle_Number();
    void Request(uint32_t handle, DWORD code, uint8_t *record, DWORD size, Call &call,
                 BOOL &result);
    std::string Field_Anomalies(DWORD code, const uint8_t *record);
    void Transfer(uint8_t *record, Call &call, bool faulted, FaultKind fault);
    void Firmware(Board &board, const uint8_t *frame, size_t length);
    Registration *Registered(uint32_t deviceHandle);

    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<ActiveFault> faults;
    std::vector<uint32_t> openHandles;
    std::vector<Registration> registrations;
    std::vector<Call> log;
    int interactions = 0;
    uint32_t nextHandle = 1;
    uint32_t nextDeviceHandle = 0xD001;
};

Simulator &Sim();

// Handle values the simulator hands out, never valid kernel handles.
HANDLE Handle_Value(uint32_t number);

} // namespace sim

#endif
