/*
 * Stands between the library's DeviceIoControl calls and the simulator, adding faults, pacing and
 * the trace. Wire::Request picks out the scan, register, unregister and transfer records and
 * forwards everything else untouched. Registering a board creates a Link under its device handle;
 * each write then opens an Exchange on that link, with the fault chosen for it, and the next read
 * takes the exchange away and completes it. Unplugged boards are remembered by unique ID, apart
 * from the links, so they stay gone when the library opens them again. Wire_Set_Up has to run
 * before the first request.
 */
#include "sim_wire.h"

#include "simulator.h"
#include "sim_pacing.h"
#include "sim_trace.h"
#include "windows_hooks.h"

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace sim {
namespace {

// The driver requests the wire looks into, and their record layouts.
constexpr DWORD kScan = 0x953825A7, kRegister = 0x953825A3, kUnregister = 0x953825C3,
                kTransfer = 0x9538259F;
// Request compares the size as well as the code before it reads a record, which keeps the field
// offsets below inside the caller's memory.
constexpr DWORD kScanSize = 2056, kRegisterSize = 804, kTransferSize = 48;
constexpr size_t kScanCount = 8, kScanIds = 12, kRegisterUniqueId = 0, kDeviceHandle = 16;
constexpr size_t kTransferDevice = 0, kTransferDirection = 8, kTransferBuffer = 16,
                 kTransferLength = 20, kTransferBytes = 28, kTransferOk = 40;
constexpr uint32_t kMostDevices = 16;

constexpr uint8_t kBoardIdCommand = 0xA0, kFetchCommand = 0x60;

// Little-endian, byte by byte, so the record needs no alignment: 10 01 00 00 reads as 0x110, or
// 272. The top byte is widened before its shift, which could otherwise run into the sign bit of an
// int.
uint32_t Field(const uint8_t *r, size_t at) {
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | (uint32_t)r[at + 3] << 24;
}
void Set_Field(uint8_t *r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        r[at + i] = (uint8_t)(v >> (8 * i));
}
// The record has four bytes for the address, and they are zero-extended to a pointer.
uint8_t *Buffer_Of(const uint8_t *record) {
    return reinterpret_cast<uint8_t *>((uintptr_t)Field(record, kTransferBuffer));
}

// Goes to the hook beneath the wire. Calling Wire_DeviceIoControl here would enter Wire::Request
// again and run the same record through the faults a second time.
BOOL Forward(HANDLE device, DWORD code, void *in, DWORD inSize, LPVOID out, DWORD outSize,
             LPDWORD returned, LPOVERLAPPED overlapped) {
    return Hook_DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

// The exchange a write started and its read has not finished yet.
struct Exchange {
    bool open = false;
    int64_t started = 0; // when its write began
    // A copy, because the read still needs the command code and the trace text after the caller
    // may have reused its buffer.
    std::vector<uint8_t> request;
    // Points into Wire::rules, so that vector must not change while an exchange is open. Null when
    // no rule hit.
    const FaultRule *fault = nullptr;
};

// One registration of a board: from the register request to the unregister.
struct Link {
    uint32_t uniqueId = 0;
    uint8_t boardId = 0;
    // Starts at 0 with each registration, so "@2" means the second exchange after every open.
    uint32_t exchanges = 0; // counted ones, so far
    Exchange current;
};

std::string Request_Text(const std::vector<uint8_t> &request) {
    std::string text = Command_Name(request.empty() ? 0 : request[0]);
    if (!request.empty()) text += " " + Hex_Bytes(request.data(), request.size());
    return text;
}

std::string Fault_Text(const FaultRule *fault) {
    return fault ? " fault " + fault->Name() : "";
}

// The mutex guards `links` and `unplugged`. `rules` and `pace` are set without it and must be
// final before requests arrive.
class Wire {
  public:
    std::vector<FaultRule> rules;
    // In millions of bytes a second, 0 for no pacing. At 40, a fetch of 131072 bytes returns no
    // sooner than about 3.28 ms after its write began.
    double pace = 0;

    BOOL Request(HANDLE device, DWORD code, void *in, DWORD inSize, LPVOID out, DWORD outSize,
                 LPDWORD returned, LPOVERLAPPED overlapped);

  private:
    BOOL Scan(uint8_t *record, BOOL forwarded);
    BOOL Register(HANDLE device, uint8_t *record, LPVOID out, DWORD outSize, LPDWORD returned,
                  LPOVERLAPPED overlapped);
    BOOL Write(HANDLE device, uint8_t *record, LPDWORD returned);
    BOOL Read(HANDLE device, uint8_t *record, LPDWORD returned);
    void Trace_Exchange(uint8_t boardId, const Exchange &exchange, const std::string &response,
                        const FaultRule *fault);

    std::mutex mutex;
    std::map<uint32_t, Link> links; // by device handle
    std::set<uint32_t> unplugged;   // unique IDs, until the DLL is reloaded
};

Wire &The_Wire() {
    static Wire wire;
    return wire;
}

BOOL Wire::Request(HANDLE device, DWORD code, void *in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned, LPOVERLAPPED overlapped) {
    auto *record = static_cast<uint8_t *>(in);
    // Requests with no record, with an output buffer or with an OVERLAPPED are not of the form the
    // wire handles, and pass through as they are.
    bool plain = !record || out || outSize || overlapped;
    if (!plain && code == kTransfer && inSize == kTransferSize) {
        return Field(record, kTransferDirection) == 1 ? Read(device, record, returned)
                                                      : Write(device, record, returned);
    }
    if (!plain && code == kRegister && inSize == kRegisterSize)
        return Register(device, record, out, outSize, returned, overlapped);
    uint8_t boardId = 0;
    bool closing = false;
    if (!plain && code == kUnregister && inSize == kRegisterSize) {
        std::lock_guard<std::mutex> lock(mutex);
        auto link = links.find(Field(record, kDeviceHandle));
        if (link != links.end()) {
            boardId = link->second.boardId;
            closing = true;
            // Erased before the request is forwarded. Done afterwards, it could remove the new
            // link of a registration on another thread that had been given the same handle.
            links.erase(link);
        }
    }
    BOOL result = Forward(device, code, in, inSize, out, outSize, returned, overlapped);
    // Traced from the copied board ID, as the link no longer exists.
    if (closing) The_Trace().Line(boardId, "close");
    if (!plain && code == kScan && inSize == kScanSize) result = Scan(record, result);
    return result;
}

// An unplugged board is gone from the scan.
BOOL Wire::Scan(uint8_t *record, BOOL forwarded) {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t count = Field(record, kScanCount);
    // A count above 16, as the toomany setting produces, goes back unchanged: the library is meant
    // to see it, and the loops below rely on the limit.
    if (unplugged.empty() || count > kMostDevices) return forwarded;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uniqueId = Field(record, kScanIds + 4 * i);
        // Closes the gaps in place. `kept` never passes `i`, so no ID is overwritten before it is
        // read: of A, B, C with B unplugged, A, C, 0 remain and the count becomes 2.
        if (!unplugged.count(uniqueId)) Set_Field(record, kScanIds + 4 * kept++, uniqueId);
    }
    for (uint32_t i = kept; i < count; ++i)
        Set_Field(record, kScanIds + 4 * i, 0);
    Set_Field(record, kScanCount, kept);
    return forwarded;
}

BOOL Wire::Register(HANDLE device, uint8_t *record, LPVOID out, DWORD outSize, LPDWORD returned,
                    LPOVERLAPPED overlapped) {
    // Read before forwarding, because the simulator answers in this same record.
    uint32_t uniqueId = Field(record, kRegisterUniqueId);
    {
        // Left as sent, with no device handle: the device is not there.
        std::lock_guard<std::mutex> lock(mutex);
        if (unplugged.count(uniqueId)) return FALSE;
    }
    BOOL result =
        Forward(device, kRegister, record, kRegisterSize, out, outSize, returned, overlapped);
    uint32_t deviceHandle = Field(record, kDeviceHandle);
    Board *board = Sim().Board_With_Unique_Id(uniqueId);
    // Whether the board was opened is judged by the handle in the record, not by the BOOL, which
    // is only passed on.
    if (!deviceHandle || !board) return result;
    uint8_t boardId = board->boardId;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Link &link = links[deviceHandle];
        // Any link left under this handle is overwritten, so the exchange count and the open
        // exchange start afresh.
        link = Link();
        link.uniqueId = uniqueId;
        link.boardId = boardId;
    }
    The_Trace().Line(boardId, "open");
    return result;
}

void Wire::Trace_Exchange(uint8_t boardId, const Exchange &exchange, const std::string &response,
                          const FaultRule *fault) {
    // Checked here as well as in Line, to spare building the text when nothing is traced.
    if (!The_Trace().On()) return;
    The_Trace().Line(boardId,
                     Request_Text(exchange.request) + " -> " + response + Fault_Text(fault));
}

// A write starts an exchange: it is counted (board-ID probes aside), and the
// first fault entry that hits it applies to the whole exchange.
BOOL Wire::Write(HANDLE device, uint8_t *record, LPDWORD returned) {
    // Taken before any other work, so that the time the simulator needs counts towards the paced
    // duration.
    int64_t start = Ticks();
    const uint8_t *frame = Buffer_Of(record);
    uint32_t length = Field(record, kTransferLength);
    Exchange unread, started;
    uint8_t boardId = 0;
    uint32_t uniqueId = 0;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = links.find(Field(record, kTransferDevice));
        // A handle with no link is not counted, faulted or traced.
        if (found == links.end())
            return Forward(device, kTransfer, record, kTransferSize, nullptr, 0, returned, nullptr);
        Link &link = found->second;
        boardId = link.boardId;
        uniqueId = link.uniqueId;
        // A second write without a read in between ends the earlier exchange; it is traced as "not
        // read" once the lock is released.
        unread = std::move(link.current);
        // The move empties only the request. `open` and `fault` are plain values that it leaves as
        // they were, so the link must be reset explicitly.
        link.current = Exchange();
        started.open = true;
        started.started = start;
        if (frame && length) started.request.assign(frame, frame + length);
        uint8_t command = started.request.empty() ? 0 : started.request[0];
        gone = unplugged.count(uniqueId) != 0;
        if (command != kBoardIdCommand) {
            // Stops at the maximum, since a wrap to 0 would start the numbering again and let "@N"
            // rules hit a second time.
            if (link.exchanges < UINT32_MAX) ++link.exchanges;
            for (const FaultRule &rule : rules) {
                // For "0:short@2;0:timeout", exchange 1 times out, exchange 2 is short because
                // that rule comes first, and exchange 3 times out again. A board already gone is
                // still counted but gets no rule.
                if (gone || rule.boardId != boardId || !rule.Hits(link.exchanges, command))
                    continue;
                started.fault = &rule;
                if (rule.kind == BoardFault::Unplug) {
                    // From here on Scan hides the board and Register fails for it, even after this
                    // link is closed.
                    unplugged.insert(uniqueId);
                    gone = true;
                }
                break;
            }
        }
    }
    if (unread.open) Trace_Exchange(boardId, unread, "not read", unread.fault);

    if (gone) {
        // The record stays as sent: ok flag 0, nothing transferred.
        static const FaultRule unplug = [] {
            FaultRule rule;
            rule.kind = BoardFault::Unplug;
            return rule;
        }();
        // Only the write that removed the board has its own fault set; later ones have none. The
        // fixed rule makes all of them read "fault unplug" in the trace.
        Trace_Exchange(boardId, started, "write failed", &unplug);
        return FALSE;
    }
    const FaultRule *fault = started.fault;
    Board *board =
        fault && fault->kind == BoardFault::Refuse ? Sim().Board_With_Unique_Id(uniqueId) : nullptr;
    // The firmware itself refuses, so that a refused command also has no effect.
    bool refused = board && board->refuse;
    // Set just for the forwarded write and then put back to its earlier value, so the next
    // exchange is not refused by accident.
    if (board) board->refuse = true;
    BOOL result = Forward(device, kTransfer, record, kTransferSize, nullptr, 0, returned, nullptr);
    if (board) board->refuse = refused;
    // The ok flag in the record decides. After a failed write the link keeps no open exchange, and
    // a read that follows is simply forwarded.
    if (!Field(record, kTransferOk)) {
        Trace_Exchange(boardId, started, "write failed", fault);
        return result;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Searched again, because the lock was released during the forwarded write and the link may
    // have been unregistered meanwhile.
    auto found = links.find(Field(record, kTransferDevice));
    if (found != links.end()) found->second.current = std::move(started);
    return result;
}

// A read finishes the exchange its write started.
BOOL Wire::Read(HANDLE device, uint8_t *record, LPDWORD returned) {
    int64_t start = Ticks();
    Exchange exchange;
    uint8_t boardId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = links.find(Field(record, kTransferDevice));
        if (found != links.end()) {
            boardId = found->second.boardId;
            // Taken out of the link before the read goes down, so one write is completed by one
            // read; a further read finds nothing open and passes straight through.
            exchange = std::move(found->second.current);
            found->second.current = Exchange();
        }
    }
    if (!exchange.open)
        return Forward(device, kTransfer, record, kTransferSize, nullptr, 0, returned, nullptr);

    const FaultRule *fault = exchange.fault;
    // Without a fault the value is a mere filler, and `fault` is tested beside it. A refusal needs
    // nothing more here, as it took effect at the write.
    BoardFault kind = fault ? fault->kind : BoardFault::Refuse;
    uint8_t *buffer = Buffer_Of(record);
    uint32_t length = Field(record, kTransferLength);
    if (fault && (kind == BoardFault::Timeout || kind == BoardFault::Short)) {
        // The board answers into a buffer of our own; the caller's gets what
        // the fault lets through.
        std::vector<uint8_t> response(length ? length : 1);
        uint8_t own[kTransferSize];
        // The simulator works on a copy, so the caller's record changes only through the Set_Field
        // calls below.
        memcpy(own, record, sizeof own);
        Set_Field(own, kTransferBuffer, (uint32_t)(uintptr_t)response.data());
        Forward(device, kTransfer, own, kTransferSize, nullptr, 0, returned, nullptr);
        uint32_t delivered = Field(own, kTransferBytes);
        if (kind == BoardFault::Timeout || !Field(own, kTransferOk)) {
            // A timed-out read reports failure and no bytes, even though the simulator has
            // answered; that answer is discarded.
            Set_Field(record, kTransferBytes, 0);
            Set_Field(record, kTransferOk, 0);
            // Counted from the start of the read: timeout=50 returns 0.05 s after it, and a delay
            // of 0 at once. No lock is held, so other boards carry on meanwhile.
            Wait_Until(start, fault->delayMs / 1000.0);
            Trace_Exchange(boardId, exchange,
                           kind == BoardFault::Timeout ? "read timed out" : "read failed", fault);
            return FALSE;
        }
        // One byte is held back: an answer of 2 bytes arrives as 1, and an empty one stays empty.
        if (delivered) --delivered;
        if (delivered > length) delivered = length;
        memcpy(buffer, response.data(), delivered);
        Set_Field(record, kTransferBytes, delivered);
        // A short read still counts as successful; only the byte count shows that something is
        // missing.
        Set_Field(record, kTransferOk, 1);
    } else {
        Forward(device, kTransfer, record, kTransferSize, nullptr, 0, returned, nullptr);
    }
    bool ok = Field(record, kTransferOk) != 0;
    uint32_t delivered = ok ? Field(record, kTransferBytes) : 0;
    // Keeps the trace from reading past the caller's buffer.
    if (delivered > length) delivered = length;
    uint8_t command = exchange.request.empty() ? 0 : exchange.request[0];
    // Paced from the request on: the simulator makes the samples when the
    // request arrives, which a real board's transfer would overlap.
    if (ok && pace > 0 && command == kFetchCommand)
        Wait_Until(exchange.started, delivered / (pace * 1e6));
    // Comes after the paced wait, so the stamp shows when the read returned.
    if (The_Trace().On()) {
        std::string response = !ok         ? std::string("read failed")
                               : delivered ? Hex_Bytes(buffer, delivered)
                                           : std::string("0 bytes");
        Trace_Exchange(boardId, exchange, response, fault);
    }
    return ok ? TRUE : FALSE;
}

} // namespace

void Wire_Configure(std::vector<FaultRule> rules, double megabytesPerSecond) {
    Wire &wire = The_Wire();
    // Replacing the rules would leave the fault pointers of open exchanges dangling, so this
    // belongs before the first write.
    wire.rules = std::move(rules);
    wire.pace = megabytesPerSecond;
}

BOOL WINAPI Wire_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    return The_Wire().Request(device, code, in, inSize, out, outSize, returned, overlapped);
}

void Wire_Set_Up(Simulator &driver, const char *boardsText, const std::string &faultsText,
                 const std::string &traceText, const std::string &paceText,
                 void (*Complain)(const char *name, const std::string &error)) {
    std::vector<uint8_t> boardIds;
    FaultSettings faults;
    double pace = 0;
    bool usable = true;
    // Notes the failure and goes on, so that every unreadable setting is named in one run. The
    // driver is left untouched unless all of them were usable.
    auto check = [&](const char *name, const std::string &error) {
        if (error.empty()) return;
        Complain(name, error);
        usable = false;
    };
    check("ORVELO_SIM_BOARDS", Parse_Boards(boardsText, boardIds));
    check("ORVELO_SIM_FAULTS", Parse_Faults(faultsText, faults));
    check("ORVELO_SIM_PACE", Parse_Pace(paceText, pace));
    if (!traceText.empty()) check("ORVELO_SIM_TRACE", The_Trace().Open(traceText));
    if (!usable) return;

    driver.present = !faults.noDriver;
    if (faults.oldDriver) driver.version = kOldDriverVersion;
    // One more than the 16 devices the wire's scan filter handles.
    if (faults.tooMany) driver.scanCountOverride = 17;
    for (uint8_t id : boardIds) {
        Board &board = driver.Add_Board(id);
        board.signal = true;
        // Board 1 gets 64 and board 15 gets 960; board 16 is back at 0, so IDs that differ by 16
        // share a seed.
        board.seed = (uint16_t)(64 * (id % 16)); // boards tell apart by a small offset
    }
    Wire_Configure(std::move(faults.rules), pace);
}

} // namespace sim
