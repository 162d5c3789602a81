// libFuzzer target: the input decides what the simulated driver and boards
// answer, which faults strike, and a sequence of calls with their arguments.
// Every call is checked against what holds whatever the driver does: results
// within the export's family, nothing sent for a refused argument, outputs
// untouched unless the result is 0 and then exactly the values of the bytes
// the driver delivered (never a byte it did not deliver, unless it reported
// more than it delivered), refusals only on a delivered status byte of 0x00,
// one handle and one registration per open slot, and nothing left behind,
// neither driver handles nor the library's heap blocks, once every board is
// closed. Everything an input made is released before the next one.
//
// Input, read byte by byte (bytes past the end read as 0):
//   flags     bit 0 driver absent at load, 1 version unanswered, 2 scan not
//             carried out, 3 resets refused, 4 unregister refused
//   version   selector; 0x80 and up: a 32-bit value follows
//   scan      0xFF: the boards attached, else the count reported (mod 20)
//   boards    count (mod 18), then per board: board ID, unique ID selector
//             (0 default, below 0x80 one of four shared IDs, else 32 bits
//             follow), flags (bit 0 register fails, 1 refuses, 2 mute,
//             3 waveform), device handle byte (0 counted, else the high byte
//             of its handle), seed (16 bits)
//   faults    count (mod 4), each: interaction (16 bits, after the load),
//             kind, bit 0 from then on
//   calls     up to 64: operation, board ID, null-pointer byte (low nibble 0:
//             null), then the operation's arguments (see Call)
// With ORVELO_FUZZ_TRACE set, each call and its result go to stderr, which
// helps to read a crash input.
#include "library_heap.h"
#include "simulator.h"

#include <orvelo.h>

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

struct Input {
    const uint8_t *at;
    size_t left;

    uint8_t Byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    uint16_t Word() {
        uint16_t low = Byte();
        return (uint16_t)(low | Byte() << 8);
    }
    uint32_t Long() {
        uint32_t low = Word();
        return low | (uint32_t)Word() << 16;
    }
};

[[noreturn]] void Fail(const char *what, int detail) {
    fprintf(stderr, "invariant broken: %s (%d)\n", what, detail);
    abort();
}

void Require(bool holds, const char *what, int detail = 0) {
    if (!holds) Fail(what, detail);
}

void Trace(int op, short id, int result, int sent) {
    static const bool on = getenv("ORVELO_FUZZ_TRACE") != nullptr;
    if (on) fprintf(stderr, "call %d board %d -> %d, %d interactions\n", op, id, result, sent);
}

constexpr int kGuard = 0x7E7E7E7E;
constexpr unsigned char kPortGuard = 0x7E;

short Board_Arg(Input &in) {
    static const short odd[] = {16, -1, SHRT_MAX, SHRT_MIN};
    unsigned b = in.Byte() % 20;
    return b < 16 ? (short)b : odd[b - 16];
}

int Int_Arg(Input &in) {
    static const int values[] = {1,     0,     2,  3,       7,       8,   9, 256,
                                 65535, 65536, -1, INT_MIN, INT_MAX, 300, 4, 65537};
    uint8_t sel = in.Byte();
    if (sel < 0xE0) return values[sel % 16];
    return (int)in.Long();
}

bool Valid_Id(short id) {
    return id >= 0 && id < 16;
}
bool In(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// What the last read of a call delivered, in the simulator's log.
struct Delivery {
    bool read = false;
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    bool overReported = false; // the driver reported more bytes than it delivered

    bool Covers(size_t n) const { return size >= n; }
    int Word(size_t at) const { return bytes[at] << 8 | bytes[at + 1]; }
};

uint32_t Field(const std::vector<uint8_t> &record, size_t at) {
    return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | (uint32_t)record[at + 3] << 24;
}

class Session {
  public:
    explicit Session(Input &in) : in(in) {}

    void Run() {
        Arrange();
        for (int calls = 0; in.left && calls < 64; ++calls)
            Call();
        Finish();
    }

  private:
    Input &in;
    sim::Simulator &driver = sim::Sim();
    bool open[16] = {};
    bool presentAtLoad = true;
    static std::vector<int> data; // the largest fetch and one guard
    int lastResult = 0;

    int Open_Slots() const {
        int n = 0;
        for (bool o : open)
            n += o;
        return n;
    }

    void Arrange() {
        driver.Reset();
        uint8_t flags = in.Byte();
        static const uint32_t versions[] = {1100, 520, 519, 0, 0xFFFFFFFF};
        uint8_t sel = in.Byte();
        driver.version = sel < 0x80 ? versions[sel % 5] : in.Long();
        driver.versionAnswered = !(flags & 2);
        driver.scanCarriedOut = !(flags & 4);
        driver.refuseResets = flags & 8;
        driver.refuseUnregister = flags & 16;
        uint8_t scan = in.Byte();
        driver.scanCountOverride = scan == 0xFF ? -1 : scan % 20;
        int boards = in.Byte() % 18;
        for (int i = 0; i < boards; ++i) {
            uint8_t id = in.Byte();
            uint8_t uidSel = in.Byte();
            uint32_t uid = uidSel == 0 ? 0 : uidSel < 0x80 ? 0x1001 + uidSel % 4 : in.Long();
            sim::Board &b = driver.Add_Board(id, uid);
            uint8_t bf = in.Byte();
            b.registerFails = bf & 1;
            b.refuse = bf & 2;
            b.mute = bf & 4;
            b.signal = bf & 8;
            uint8_t handle = in.Byte();
            // Distinct per board, so that no two registrations share a handle.
            b.deviceHandle = handle ? (uint32_t)handle << 24 | (uint32_t)(i + 1) : 0;
            b.seed = in.Word();
        }
        driver.present = !(flags & 1);
        presentAtLoad = driver.present;
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        driver.present = true;
        int faults = in.Byte() % 4;
        int base = driver.Interactions();
        for (int i = 0; i < faults; ++i) {
            int at = in.Word();
            auto kind = (sim::FaultKind)(in.Byte() % 7);
            driver.Fail_At(base + at, kind, in.Byte() & 1);
        }
    }

    Delivery Last_Delivery(size_t logBefore) {
        Delivery d;
        const sim::Call *last = nullptr;
        driver.Visit_Log_Since(logBefore, [&](const sim::Call &call) {
            if (call.kind == sim::Call::Request && call.code == 0x9538259F &&
                call.sent.size() >= 48 && Field(call.sent, 8) == 1)
                last = &call;
        });
        if (last) {
            d.read = true;
            d.bytes = last->data.data();
            d.size = last->data.size();
            d.overReported = Field(last->answered, 28) > d.size;
        }
        return d;
    }

    // A result of 0 must come from a response whose first `needed` bytes were
    // delivered; `status` says whether byte 0 is a status byte.
    bool Check_Delivered(short result, const Delivery &d, size_t needed, bool status) {
        if (result == ORVELO_REFUSED) {
            Require(d.read && d.Covers(1) && d.bytes[0] == 0, "refused without a status byte 0");
            return false;
        }
        if (result != ORVELO_OK) return false;
        Require(d.read, "a result of 0 without a read");
        if (!d.Covers(needed)) {
            Require(d.overReported, "an undelivered byte was taken", (int)d.size);
            return false; // the values may come from undelivered bytes
        }
        if (status) Require(d.bytes[0] != 0, "accepted a status byte 0");
        return true;
    }

    void Check_Accounting() {
        Require(driver.Open_Handles() == (size_t)Open_Slots(), "handles beyond the open slots",
                (int)driver.Open_Handles());
        Require(driver.Registered_Devices() == (size_t)Open_Slots(),
                "registrations beyond the open slots", (int)driver.Registered_Devices());
    }

    // A board operation: `argsOk` says whether its arguments pass the
    // tests; `refuses` whether its response has a status byte.
    void Check_Operation(short id, short result, bool argsOk, bool refuses, int before) {
        int sent = driver.Interactions() - before;
        lastResult = result;
        if (!Valid_Id(id) || !open[id]) {
            Require(result == ORVELO_NOT_OPEN, "closed board not refused", result);
            Require(sent == 0, "sent to a closed board", sent);
        } else if (!argsOk) {
            Require(result == ORVELO_FAILED, "bad argument not refused", result);
            Require(sent == 0, "sent with a bad argument", sent);
        } else {
            Require(result == ORVELO_OK || result == ORVELO_FAILED ||
                        (refuses && result == ORVELO_REFUSED),
                    "result outside the family", result);
            // At most one exchange: two opens and two transfers.
            Require(sent >= 1 && sent <= 4, "not one exchange", sent);
        }
    }

    void Call() {
        int op = in.Byte() % 13;
        short id = Board_Arg(in);
        int before = driver.Interactions();
        size_t logBefore = driver.Log_Length();
        lastResult = 0;
        int status = kGuard, value = kGuard;
        unsigned char port[2] = {kPortGuard, kPortGuard};
        bool nullOut = (in.Byte() & 0x0F) == 0;
        switch (op) {
        case 0: {
            short r = Orvelo_Device_Open(id);
            int sent = driver.Interactions() - before;
            lastResult = r;
            Require(In(r, 0, 6), "open result outside its family", r);
            if (!Valid_Id(id)) {
                Require(r == ORVELO_OPEN_BAD_BOARD_ID && sent == 0, "open of a bad board ID", r);
            } else if (!presentAtLoad) {
                Require(r == ORVELO_OPEN_NO_DRIVER && sent == 0, "open without a driver", r);
            } else if (open[id]) {
                Require(r == ORVELO_OPEN_ALREADY_OPEN && sent == 0, "open of an open slot", r);
            } else {
                Require(r != ORVELO_OPEN_BAD_BOARD_ID && r != ORVELO_OPEN_ALREADY_OPEN,
                        "open result for another case", r);
                open[id] = r == ORVELO_OPEN_OK;
            }
            break;
        }
        case 1:
            Orvelo_Device_Close(id);
            Require(driver.Interactions() - before == (Valid_Id(id) && open[id] ? 1 : 0),
                    "close sent other than one unregister", id);
            if (Valid_Id(id)) open[id] = false;
            break;
        case 2: {
            int a = Int_Arg(in), b = Int_Arg(in), c = Int_Arg(in), mode = Int_Arg(in);
            short r = Orvelo_Start_Adc(id, a, b, c, mode);
            bool ok = In(a, 1, 65536) && In(b, 1, 65536) && In(c, 1, 65536) && In(mode, 0, 2);
            Check_Operation(id, r, ok, true, before);
            Check_Delivered(r, Last_Delivery(logBefore), 2, true);
            break;
        }
        case 3:
            Check_Operation(id, Orvelo_Stop_Adc(id), true, false, before);
            break;
        case 4: {
            short r = Orvelo_Get_Status(id, nullOut ? nullptr : &status);
            Check_Operation(id, r, !nullOut, false, before);
            Delivery d = Last_Delivery(logBefore);
            if (Check_Delivered(r, d, 4, false))
                Require(status == d.Word(1), "status word other than delivered", status);
            if (r != ORVELO_OK) Require(status == kGuard, "status written on failure", r);
            break;
        }
        case 5: {
            int count = Int_Arg(in);
            size_t fill = In(count, 1, 65536) ? (size_t)count + 1 : 1;
            std::fill(data.begin(), data.begin() + fill, kGuard);
            short r = Orvelo_Get_Datas(id, count, nullOut ? nullptr : data.data());
            Check_Operation(id, r, In(count, 1, 65536) && !nullOut, false, before);
            if (r == ORVELO_OK) {
                Delivery d = Last_Delivery(logBefore);
                if (Check_Delivered(r, d, 2 * (size_t)count, false))
                    for (int i = 0; i < count; ++i)
                        Require(data[i] == d.Word(2 * (size_t)i), "sample other than delivered", i);
                Require(data[count] == kGuard, "fetch wrote past its count", count);
            } else {
                for (size_t i = 0; i < fill; ++i)
                    Require(data[i] == kGuard, "samples written on failure", r);
            }
            break;
        }
        case 6: {
            int count = Int_Arg(in), word = Int_Arg(in), nibble = Int_Arg(in);
            int entries[8];
            for (int &e : entries)
                e = Int_Arg(in);
            short r = Orvelo_Set_Pattern(id, count, nullOut ? nullptr : entries, word, nibble);
            bool ok = In(count, 1, 8) && In(nibble, 0, 8) && In(word, 1, 65536) && !nullOut;
            Check_Operation(id, r, ok, true, before);
            Check_Delivered(r, Last_Delivery(logBefore), 2, true);
            break;
        }
        case 7: {
            unsigned char range = in.Byte();
            Check_Operation(id, Orvelo_Set_Range(id, range), range <= 3, false, before);
            break;
        }
        case 8: {
            int channel = Int_Arg(in);
            short r = Orvelo_Single_Sample(id, channel, nullOut ? nullptr : &value);
            Check_Operation(id, r, In(channel, 0, 7) && !nullOut, true, before);
            Delivery d = Last_Delivery(logBefore);
            if (Check_Delivered(r, d, 3, true))
                Require(value == d.Word(1), "sample other than delivered", value);
            if (r != ORVELO_OK) Require(value == kGuard, "sample written on failure", r);
            break;
        }
        case 9: {
            short r = Orvelo_Pio_Read(id, nullOut ? nullptr : port);
            Check_Operation(id, r, !nullOut, false, before);
            Delivery d = Last_Delivery(logBefore);
            if (Check_Delivered(r, d, 2, false))
                Require(port[0] == d.bytes[1], "port other than delivered", port[0]);
            if (r != ORVELO_OK) Require(port[0] == kPortGuard, "port written on failure", r);
            Require(port[1] == kPortGuard, "more than one port byte written");
            break;
        }
        case 10:
            Check_Operation(id, Orvelo_Pio_Write(id, in.Byte()), true, false, before);
            break;
        case 11:
            Driver_Event();
            break;
        case 12:
            // A fresh load, which forgets every slot: only while none is open.
            if (Open_Slots()) break;
            presentAtLoad = driver.present;
            DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
            break;
        }
        Trace(op, id, lastResult, driver.Interactions() - before);
        Check_Accounting();
    }

    // The driver or a board changes between two calls.
    void Driver_Event() {
        size_t boards = driver.Board_Count();
        sim::Board *board = boards ? &driver.Board_At(in.Byte() % boards) : nullptr;
        switch (in.Byte() % 6) {
        case 0:
            driver.present = !driver.present;
            break;
        case 1:
            if (board) {
                board->nextResponse.assign(1 + in.Byte() % 8, 0);
                for (uint8_t &b : board->nextResponse)
                    b = in.Byte();
            }
            break;
        case 2:
            if (board) board->refuse = !board->refuse;
            break;
        case 3: {
            int at = driver.Interactions() + in.Byte() % 8;
            auto kind = (sim::FaultKind)(in.Byte() % 7);
            driver.Fail_At(at, kind, in.Byte() & 1);
            break;
        }
        case 4:
            if (board) board->mute = !board->mute;
            break;
        case 5:
            driver.Clear_Faults();
            break;
        }
    }

    void Finish() {
        for (short id = 0; id < 16; ++id)
            Orvelo_Device_Close(id);
        for (bool &o : open)
            o = false;
        Check_Accounting();
        Require(driver.Anomalies().empty(), "the driver saw a malformed call");
        Require(sim::Library_Heap_Blocks() == 0, "the library's heap blocks do not balance",
                (int)sim::Library_Heap_Blocks());
        driver.Reset(); // gives back everything this input made
    }
};

std::vector<int> Session::data(65537);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    Input in{bytes, size};
    Session(in).Run();
    return 0;
}
