/*
 * Plays the device driver in memory: opens, closes and control requests arrive with Windows
 * signatures and are answered from lists of boards, open handles and registrations.
 * Device_Io_Control checks the handle and arguments, then Request checks the record before acting
 * on it and writes the answer into the same record. Transfers go on to Transfer, where a complete
 * write runs Firmware, which leaves a response on the board for a read to collect. A board
 * therefore has to be registered through an open handle, then written, then read. One counter of
 * opens and requests decides when planned faults strike, and one recursive mutex guards the shared
 * state.
 */
#include "simulator.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <valgrind/memcheck.h>
#endif

namespace sim {
namespace {

// The driver's own view of its requests.
constexpr uint32_t kVersion = 0x95382443, kScan = 0x953825A7, kRegister = 0x953825A3,
                   kUnregister = 0x953825C3, kResetDevice = 0x953824FF, kResetPipe = 0x953825C7,
                   kTransfer = 0x9538259F;
// A scan has to carry these in its words at 0 and 4, or Field_Anomalies gets it refused.
constexpr uint32_t kVendorId = 0x16D0, kProductId = 0x0E4C;
constexpr uint32_t kCommandPipe = 2, kResponsePipe = 0x81;
// Only compared with the timeout in a transfer record; the simulator itself never waits.
constexpr uint32_t kWriteTimeout = 10000, kReadTimeout = 300000;

// The bytes of a read buffer that the driver did not deliver: the board's
// fill byte in every build, and undefined for memcheck as well.
void Mark_Undelivered(const Board &board, uint8_t *p, size_t n) {
    memset(p, board.fill >= 0 && board.fill <= 255 ? board.fill : kCanary, n);
#ifndef _WIN32
    // Has to follow the memset, which would mark the bytes as defined again.
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#endif
}

// One load a word: every record is scanned word by word on each request, and
// under the sanitizers four byte loads cost four checks. The records are
// little-endian, as is every machine the simulator runs on.
uint32_t Field(const uint8_t *r, size_t at) {
    uint32_t v;
    // memcpy because r + at need not be aligned for a uint32_t.
    memcpy(&v, r + at, sizeof v);
    return v;
}
// Stores the low byte first, so that Field reads the same value back: 1100 (0x44C) becomes 4C 04
// 00 00.
void Set_Field(uint8_t *r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        r[at + i] = (uint8_t)(v >> (8 * i));
}

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", (unsigned)v);
    return b;
}

std::string Bytes(const uint8_t *p, size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
        // Room for a space, two digits and the terminator.
        char b[4];
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s + "]";
}

// A request must match size exactly. The offsets are in bytes and multiples of 4, since Request
// compares them word by word.
struct RequestShape {
    uint32_t code;
    const char *name;
    uint32_t size;
    std::vector<size_t> setFields; // offsets the library may set; every other word is 0
};

// Every call returns the same vector, which Request depends on when it compares iterators obtained
// from separate calls.
const std::vector<RequestShape> &Shapes() {
    static const std::vector<RequestShape> shapes = {
        {kVersion, "version", 104, {}},
        {kScan, "scan", 2056, {0, 4}},
        {kRegister, "register", 804, {0, 4, 8, 12}},
        {kUnregister, "unregister", 804, {16}},
        {kResetDevice, "reset-device", 4, {0}},
        {kResetPipe, "reset-pipe", 12, {0, 4, 8}},
        {kTransfer, "transfer", 48, {0, 4, 8, 12, 16, 20, 24}},
    };
    return shapes;
}

} // namespace

const char *Name(FaultKind kind) {
    switch (kind) {
    case FaultKind::OpenFails:
        return "open-fails";
    case FaultKind::Unanswered:
        return "unanswered";
    case FaultKind::OkFlagZero:
        return "ok-flag-0";
    case FaultKind::ShortCount:
        return "short-count";
    case FaultKind::ZeroBytes:
        return "0-bytes";
    case FaultKind::LargerCount:
        return "larger-count";
    case FaultKind::NeverAnswers:
        return "never-answers";
    }
    return "?";
}

// Without signal the value is a ramp that wraps at 65536. With it, each channel has its own level
// and a shared triangle on top. For range 0, seed 0 and no pattern, sample 0 is 4095 and sample
// 100 is 4095 + 100 * 163 = 20395.
uint16_t Board::Sample(uint64_t k) const {
    if (!signal) return (uint16_t)(seed + k);
    // An empty pattern counts as one entry on channel 0, which keeps the remainder and the
    // division below away from zero.
    size_t n = pattern.empty() ? 1 : pattern.size();
    unsigned channel = pattern.empty() ? 0 : pattern[k % n] & 7;
    // Moves on once per pass through the pattern, so the whole sequence repeats after 200 * n
    // samples; Fill_Samples builds its stored wave on that period.
    unsigned step = (unsigned)((k / n) % 200);
    unsigned triangle = step < 100 ? step : 200 - step; // 0..100
    unsigned full = 65535u >> range;                    // narrower range, smaller span
    // At most 0.9 of the span for channel 7, so that a small seed never wraps.
    return (uint16_t)(full / 16 + channel * (full / 12) + triangle * (full / 400) + seed);
}

// Channel, range and a running count sit in separate hex digits, so a value shows where it came
// from: channel 3, range 1, n 5 and seed 0 give 0x3105. The count wraps after 256 conversions.
uint16_t Board::Single(uint8_t channel, uint32_t n) const {
    return (uint16_t)(0x1000 * channel + 0x100 * range + (n & 0xFF) + seed);
}

Simulator &Sim() {
    static Simulator instance;
    return instance;
}

// Number 1 becomes 0x5E000004, number 2 becomes 0x5E000008. Handle_Number is the inverse and must
// change together with this.
HANDLE Handle_Value(uint32_t number) {
    return (HANDLE)(uintptr_t)(0x5E000000u + 4u * number);
}

static uint32_t Handle_Number(HANDLE h) {
    uintptr_t v = (uintptr_t)h;
    // Accepts only values Handle_Value can produce from number 1 up; 0x5E000006 fails the
    // multiple-of-4 test. The 0 returned for the rest is never a handle number.
    if (v < 0x5E000004u || v >= 0x5F000000u || (v & 3)) return 0;
    return (uint32_t)((v - 0x5E000000u) / 4);
}

// clear() would keep the capacity; swapping with an empty temporary gives the memory back.
template <typename T> static void Release(std::vector<T> &v) {
    std::vector<T>().swap(v);
}

// Destroys the boards, so references and pointers from Add_Board and the lookups end here. The
// registrations point at boards too and have to go with them. Handle numbers restart at 1, so a
// handle value kept from before can match a new one.
void Simulator::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    present = true;
    versionAnswered = true;
    version = 1100;
    scanCarriedOut = true;
    scanCountOverride = -1;
    refuseResets = false;
    refuseUnregister = false;
    logging = true;
    Release(boards);
    Release(faults);
    Release(openHandles);
    Release(registrations);
    Release(log);
    // The next open or request is interaction 0 again, the first position Fail_At can name.
    interactions = 0;
    nextHandle = 1;
    nextDeviceHandle = 0xD001;
}

// The reference stays valid while other boards are added or moved, because the vector holds
// pointers and not the boards themselves.
Board &Simulator::Add_Board(uint8_t boardId, uint32_t uniqueId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto board = std::make_unique<Board>();
    board->boardId = boardId;
    // An id of 0 asks for a default taken from the board's place: 0x1001 for the first, 0x1003 for
    // the third.
    board->uniqueId = uniqueId ? uniqueId : 0x1001 + (uint32_t)boards.size();
    boards.push_back(std::move(board));
    return *boards.back();
}

Board *Simulator::Board_With_Id(uint8_t boardId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto &b : boards)
        if (b->boardId == boardId) return b.get();
    return nullptr;
}

// The first match in board order wins, so of two boards with one id only the earlier can be
// registered.
Board *Simulator::Board_With_Unique_Id(uint32_t uniqueId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto &b : boards)
        if (b->uniqueId == uniqueId) return b.get();
    return nullptr;
}

void Simulator::Move_To_Front(uint32_t uniqueId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = std::find_if(boards.begin(), boards.end(),
                           [&](auto &b) { return b->uniqueId == uniqueId; });
    // Keeps the order of the others: moving C in A B C gives C A B, which is the order the next
    // scan reports. An unknown id changes nothing.
    if (it != boards.end()) std::rotate(boards.begin(), it, it + 1);
}

// The position counts opens and requests from 0 since the last Reset, not from this call.
void Simulator::Fail_At(int at, FaultKind kind, bool fromThenOn) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    faults.push_back({at, kind, fromThenOn});
}

// The interaction count runs on, so positions given to Fail_At afterwards still count from the
// last Reset.
void Simulator::Clear_Faults() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    faults.clear();
}

// The result is also the position the next open or request will get, so passing it to Fail_At
// strikes that one.
int Simulator::Interactions() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return interactions;
}

size_t Simulator::Open_Handles() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return openHandles.size();
}

size_t Simulator::Registered_Devices() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return registrations.size();
}

std::vector<Call> Simulator::Log() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return log;
}

size_t Simulator::Log_Length() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return log.size();
}

std::vector<Call> Simulator::Log_Since(size_t from) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Without this test a start past the end would form an iterator outside the log.
    if (from >= log.size()) return {};
    return std::vector<Call>(log.begin() + (std::ptrdiff_t)from, log.end());
}

// Hands out the log entries themselves, without the copy Log_Since makes. The lock is held
// throughout, so a slow visitor holds up other threads, while the recursive mutex lets it call the
// simulator from its own thread.
void Simulator::Visit_Log_Since(size_t from, const std::function<void(const Call &)> &visit) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (size_t i = from; i < log.size(); ++i)
        visit(log[i]);
}

std::vector<std::string> Simulator::Conversation() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> lines;
    for (auto &c : log)
        lines.push_back(c.text);
    return lines;
}

std::vector<std::string> Simulator::Exchanges() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> lines;
    for (auto &c : log) {
        if (c.kind != Call::Request || c.code != kTransfer) continue;
        // Drop "write h3 dev=0x...": keep the direction and what follows the device.
        std::string t = c.text;
        // "read h1 dev=0xd001 len=64 timeout=300000 -> 64" becomes "read len=64 timeout=300000 ->
        // 64". A refused transfer has no " dev="; find then gives npos, dev + 1 wraps to 0, and
        // the text comes out whole.
        size_t dev = t.find(" dev=");
        size_t after = t.find(' ', dev + 1);
        lines.push_back(t.substr(0, t.find(' ')) + t.substr(after));
    }
    return lines;
}

// Works because the simulator writes '!' only where a call departs from what it expects; new call
// texts must keep to that.
std::vector<std::string> Simulator::Anomalies() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> lines;
    for (auto &c : log)
        if (c.text.find('!') != std::string::npos) lines.push_back(c.text);
    return lines;
}

void Simulator::Clear_Log() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    log.clear();
}

// Judges by the value alone, so a handle that has since been closed still counts as owned.
bool Simulator::Owns(HANDLE handle) {
    return Handle_Number(handle) != 0;
}

// Drops the registrations with the handles but leaves the boards as they are, and neither logs the
// closes nor counts them as interactions.
size_t Simulator::Close_All_Handles() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    size_t open = openHandles.size();
    openHandles.clear();
    registrations.clear();
    return open;
}

// Numbers count up from 1; past the last one they start again, skipping the
// open ones, for benchmarks that open millions.
uint32_t Simulator::Take_Handle_Number() {
    // 0x3FFFFF, whose handle 0x5EFFFFFC is the highest that Handle_Number accepts.
    const uint32_t last = (0x5F000000u - 0x5E000000u) / 4 - 1;
    for (;;) {
        uint32_t n = nextHandle;
        nextHandle = n == last ? 1 : n + 1;
        if (std::find(openHandles.begin(), openHandles.end(), n) == openHandles.end()) return n;
    }
}

// Uses up one position on each call, whether or not a fault is planned. *kind is written only on a
// match, so callers must look at the result first.
bool Simulator::Fault_Now(FaultKind *kind) {
    // Saturates, so that a long-lived simulated-board DLL never overflows it.
    int k = interactions;
    if (interactions < INT_MAX) ++interactions;
    // The first match in the order of the Fail_At calls wins. A fault at 5 strikes once, or at 5,
    // 6, 7 and on with fromThenOn; a single fault added before an open-ended one takes precedence
    // at its own position.
    for (auto &f : faults)
        if (f.at == k || (f.fromThenOn && k > f.at)) {
            *kind = f.kind;
            return true;
        }
    return false;
}

HANDLE Simulator::Create_File(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Call call;
    call.kind = Call::Open;
    FaultKind fault = FaultKind::OpenFails;
    // Taken before the settings are looked at, so a wrong open uses up a position too. Of the
    // fault kinds only OpenFails has an effect here.
    bool faulted = Fault_Now(&fault);
    bool settingsOk = name && strcmp(name, "\\\\.\\WINDRVR") == 0 && access == 0x80000000UL &&
                      share == 3 && security == nullptr && disposition == 3 &&
                      flags == 0x40000000UL && templateFile == nullptr;
    if (!settingsOk) {
        call.text = std::string("open !settings ") + (name ? name : "(null)");
    } else if (!present || (faulted && fault == FaultKind::OpenFails)) {
        call.text = "open failed";
    } else {
        call.handle = Take_Handle_Number();
        openHandles.push_back(call.handle);
        if (logging) call.text = "open h" + std::to_string(call.handle);
    }
    if (logging) log.push_back(call);
    // Numbers start at 1, so a call.handle still at 0 means that nothing was opened.
    return call.handle ? Handle_Value(call.handle) : INVALID_HANDLE_VALUE;
}

BOOL Simulator::Close_Handle(HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Call call;
    call.kind = Call::Close;
    uint32_t n = Handle_Number(handle);
    auto it = std::find(openHandles.begin(), openHandles.end(), n);
    if (!n || it == openHandles.end()) {
        call.text = "close !unknown " + Hex((uint32_t)(uintptr_t)handle);
        // Recorded even when logging is off, unlike an ordinary close.
        log.push_back(call);
        return FALSE;
    }
    openHandles.erase(it);
    // Registrations end with the handle that made them.
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [&](const Registration &r) { return r.driverHandle == n; }),
                        registrations.end());
    call.handle = n;
    if (logging) {
        call.text = "close h" + std::to_string(n);
        log.push_back(call);
    }
    return TRUE;
}

BOOL Simulator::Device_Io_Control(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                  DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Call call;
    call.kind = Call::Request;
    call.code = code;
    uint32_t n = Handle_Number(handle);
    // This refusal and the one for bad arguments come before Fault_Now, so they do not shift the
    // positions of planned faults.
    if (!n || std::find(openHandles.begin(), openHandles.end(), n) == openHandles.end()) {
        call.text = "request !closed-handle " + Hex(code);
        log.push_back(call);
        return FALSE;
    }
    call.handle = n;
    if (out || outSize || !returned || overlapped || !in) {
        call.text = "request !arguments " + Hex(code);
        log.push_back(call);
        return FALSE;
    }
    auto *record = static_cast<uint8_t *>(in);
    // Has to be copied before Request, which writes its answer over the record.
    if (logging) call.sent.assign(record, record + inSize);
    BOOL result = FALSE;
    Request(n, code, record, inSize, call, result);
    if (logging) {
        call.answered.assign(record, record + inSize);
        log.push_back(std::move(call));
    }
    return result;
}

// Searches the registrations of all driver handles, not just the caller's. The pointer lasts only
// until registrations next grows or shrinks, and the caller must hold the lock.
Simulator::Registration *Simulator::Registered(uint32_t deviceHandle) {
    for (auto &r : registrations)
        if (r.deviceHandle == deviceHandle) return &r;
    return nullptr;
}

// The caller passes result as FALSE, and only a branch that succeeds changes it, so every early
// return is a failed request.
void Simulator::Request(uint32_t handle, DWORD code, uint8_t *record, DWORD size, Call &call,
                        BOOL &result) {
    FaultKind fault = FaultKind::Unanswered;
    // Comes before the shape check, so that malformed requests count as interactions as well.
    bool faulted = Fault_Now(&fault);
    auto shape = std::find_if(Shapes().begin(), Shapes().end(),
                              [&](const RequestShape &s) { return s.code == code; });
    if (shape == Shapes().end() || shape->size != size) {
        call.text = "request !unknown " + Hex(code) + " size " + std::to_string(size);
        return;
    }
    // Every word outside the fields the library may set must be 0. All
    // records are whole words long.
    std::string anomalies;
    // Stops at the first stray word. Answer words count as stray too, so a caller reusing a record
    // must clear them first: words 28 and 40 of a transfer have to come in as 0.
    for (size_t at = 0; at + 4 <= size; at += 4) {
        if (!Field(record, at)) continue;
        if (std::find(shape->setFields.begin(), shape->setFields.end(), at) ==
            shape->setFields.end()) {
            anomalies = " !stray-byte@" + std::to_string(at);
            break;
        }
    }
    anomalies += Field_Anomalies(code, record);
    if (logging || !anomalies.empty()) call.text = shape->name + (" h" + std::to_string(handle));
    if (!anomalies.empty()) {
        call.text += anomalies + " (refused)";
        return;
    }
    bool unanswered = faulted && fault == FaultKind::Unanswered;
    if (code == kTransfer) {
        Transfer(record, call, faulted, fault);
        // The check above has shown word 40 to be 0 on entry, so every return from Transfer that
        // does not set it means FALSE.
        result = Field(record, 40) ? TRUE : FALSE;
        return;
    }
    // The only fault kind that affects requests other than transfers; a short-count fault landing
    // on a scan is used up without effect.
    if (unanswered) {
        call.text += " (unanswered)";
        return;
    }
    switch (code) {
    case kVersion:
        if (versionAnswered) Set_Field(record, 0, version);
        call.text += versionAnswered ? " -> " + std::to_string(version) : " (no version)";
        result = versionAnswered;
        break;
    case kScan: {
        if (!scanCarriedOut) {
            call.text += " (refused)";
            break;
        }
        uint32_t count = (uint32_t)boards.size();
        // Lets a scan claim a number of boards that does not match the ids it lists.
        if (scanCountOverride >= 0) count = (uint32_t)scanCountOverride;
        Set_Field(record, 8, count);
        std::string ids;
        // Bounded by the claimed count, the boards present and the room in the record, which holds
        // 511 ids. With 2 boards and an override of 5, word 8 says 5, two ids follow and the
        // remaining words stay 0.
        for (uint32_t i = 0; i < count && i < boards.size() && 12 + 4 * i + 4 <= size; ++i) {
            Set_Field(record, 12 + 4 * i, boards[i]->uniqueId);
            ids += (i ? " " : "") + Hex(boards[i]->uniqueId);
        }
        call.text += " -> " + std::to_string(count) + " [" + ids + "]";
        result = TRUE;
        break;
    }
    case kRegister: {
        uint32_t uid = Field(record, 0);
        Board *board = Board_With_Unique_Id(uid);
        call.text += " uid=" + Hex(uid);
        if (!board || board->registerFails) {
            call.text += " -> 0";
            break;
        }
        // A board with a deviceHandle of its own gets the same one at every registration; the
        // others get a new number each time.
        uint32_t dh = board->deviceHandle ? board->deviceHandle : nextDeviceHandle++;
        // The driver handle is kept so that Close_Handle can end the registrations made through
        // it.
        registrations.push_back({dh, handle, board});
        Set_Field(record, 16, dh);
        call.text += " -> dev=" + Hex(dh);
        result = TRUE;
        break;
    }
    case kUnregister: {
        uint32_t dh = Field(record, 16);
        call.text += " dev=" + Hex(dh);
        Registration *r = Registered(dh);
        // Only marks the log: unless refusals are switched on, the request still succeeds, so the
        // mark shows up through Anomalies and not in the result.
        if (!r) call.text += " !not-registered";
        if (refuseUnregister) {
            call.text += " (refused)";
            break;
        }
        // Turns the pointer into an index for erase; r must not be used afterwards.
        if (r) registrations.erase(registrations.begin() + (r - registrations.data()));
        result = TRUE;
        break;
    }
    case kResetDevice:
    // Neither reset touches the board, so a response waiting to be read is still there afterwards.
    case kResetPipe: {
        uint32_t dh = Field(record, 0);
        call.text += " dev=" + Hex(dh);
        if (code == kResetPipe) call.text += " pipe=" + Hex(Field(record, 4));
        if (!Registered(dh)) call.text += " !not-registered";
        if (refuseResets) {
            call.text += " (refused)";
            break;
        }
        result = TRUE;
        break;
    }
    }
}

// The fields the library must set to one value, and did not.
std::string Simulator::Field_Anomalies(DWORD code, const uint8_t *record) {
    // Gathers every mismatch, so one refused request can carry several marks.
    std::string bad;
    auto require = [&](bool holds, const char *what) {
        if (!holds) bad += std::string(" !") + what;
    };
    switch (code) {
    case kScan:
        require(Field(record, 0) == kVendorId && Field(record, 4) == kProductId, "model");
        break;
    case kRegister:
        // These words are in the register shape's setFields although they must be 0; that way a
        // wrong value is reported as !interface and not as a stray byte.
        require(!Field(record, 4) && !Field(record, 8) && !Field(record, 12), "interface");
        break;
    case kResetPipe: {
        uint32_t pipe = Field(record, 4);
        require(pipe == kCommandPipe || pipe == kResponsePipe, "pipe");
        require(Field(record, 8) == 0, "options");
        break;
    }
    case kTransfer: {
        uint32_t direction = Field(record, 8);
        bool in = direction == 1;
        // A direction above 1 is reported here and then measured against the pipe and timeout of a
        // write.
        require(direction <= 1, "direction");
        require(Field(record, 4) == (in ? kResponsePipe : kCommandPipe), "pipe");
        require(Field(record, 12) == 0, "options");
        require(Field(record, 16) != 0, "buffer");
        // Also keeps the length - 1 of a short count in Transfer from wrapping.
        require(Field(record, 20) != 0, "length");
        require(Field(record, 24) == (in ? kReadTimeout : kWriteTimeout), "timeout");
        break;
    }
    }
    return bad;
}

// A write hands its frame to Firmware; a read takes the response left on the board. Word 28
// receives the count and word 40 the success flag, and the two are independent, so a failed
// transfer can still report bytes.
void Simulator::Transfer(uint8_t *record, Call &call, bool faulted, FaultKind fault) {
    uint32_t dh = Field(record, 0), direction = Field(record, 8);
    // The record has 32 bits for the address, so the caller's buffer has to lie within the low 4
    // GB.
    auto *buffer = reinterpret_cast<uint8_t *>((uintptr_t)Field(record, 16));
    uint32_t length = Field(record, 20);
    call.timeout = Field(record, 24);
    bool in = direction == 1;
    if (logging) {
        call.text = std::string(in ? "read" : "write") + " h" + std::to_string(call.handle) +
                    " dev=" + Hex(dh);
        if (in) call.text += " len=" + std::to_string(length);
        call.text += " timeout=" + std::to_string(call.timeout);
        // The frame as the library sent it, whatever becomes of it.
        if (!in) call.data.assign(buffer, buffer + length);
    }
    Registration *r = Registered(dh);
    if (!r) call.text += " !not-registered";
    // Returns before the buffer, the count or the waiting response is touched, so a later read can
    // still collect that response.
    if (faulted && fault == FaultKind::Unanswered) {
        call.text += " (unanswered)";
        return;
    }
    if (!r) {
        call.text += " -> fail";
        return;
    }
    Board &board = *r->board;
    // The full count is reported while word 40 stays 0. A write does not reach the firmware, and a
    // read leaves the waiting response in place.
    if (faulted && fault == FaultKind::OkFlagZero) {
        if (in) Mark_Undelivered(board, buffer, length);
        Set_Field(record, 28, length);
        call.text += " -> fail";
        return;
    }
    bool timedOut = faulted && fault == FaultKind::NeverAnswers;
    // moved is what is really carried over, reported is what word 28 claims. For a length of 64
    // the pairs are 63 and 63 for a short count, 0 and 0 for zero bytes, 64 and 65 for a larger
    // count, and 32 and 32 for a board that never answers.
    uint32_t moved = length, reported = length;
    if (timedOut) moved = reported = length / 2;
    if (faulted && fault == FaultKind::ShortCount) moved = reported = length - 1;
    if (faulted && fault == FaultKind::ZeroBytes) moved = reported = 0;
    if (faulted && fault == FaultKind::LargerCount) reported = length + 1;
    if (!in) {
        if (logging) call.text += " " + Bytes(buffer, moved);
        if (moved == length) {
            Firmware(board, buffer, length);
        } else {
            // Part of a frame: the board waits for the rest and answers nothing.
            if (logging) board.received.emplace_back(buffer, buffer + moved);
            // A response left from an earlier write is lost as well, so the next read times out.
            board.pending.clear();
            board.pendingPrebuilt = 0;
            board.hasPending = false;
        }
    } else {
        if (!board.hasPending) {
            call.text += " -> timeout";
            return;
        }
        // A nonzero pendingPrebuilt is the length of a response served straight from prebuilt;
        // otherwise the bytes are in pending.
        const uint8_t *response =
            board.pendingPrebuilt ? board.prebuilt.data() : board.pending.data();
        size_t available = board.pendingPrebuilt ? board.pendingPrebuilt : board.pending.size();
        // Asking for 512 bytes when 2 wait delivers 2 and marks the other 510 as undelivered. Only
        // a larger count keeps its claim, here 513.
        moved = std::min<uint32_t>(moved, (uint32_t)available);
        if (!(faulted && fault == FaultKind::LargerCount)) reported = moved;
        if (moved) memcpy(buffer, response, moved);
        if (moved < length) Mark_Undelivered(board, buffer + moved, length - moved);
        if (logging) call.data.assign(response, response + moved);
        // One read uses up the whole response, so the tail beyond a shorter read is gone. It has
        // to come after the copies above, which read from the same storage.
        board.pending.clear();
        board.pendingPrebuilt = 0;
        board.hasPending = false;
    }
    Set_Field(record, 28, reported);
    Set_Field(record, 40, timedOut ? 0 : 1);
    if (logging) {
        call.text += (timedOut ? " -> timeout after " : " -> ") + std::to_string(reported);
        if (in && moved <= 16) call.text += " " + Bytes(call.data.data(), moved);
    }
}

// Samples first to first + count - 1 of the board's sequence, high byte first.
static void Fill_Samples(const Board &board, uint64_t first, uint32_t count,
                         std::vector<uint8_t> &bytes) {
    bytes.resize(2 * (size_t)count);
    if (!board.signal) { // the ramp, without a call per sample
        // Wraps as Sample does: seed 0x12 and first 0xFFFF start at 0x0011.
        uint16_t v = (uint16_t)(board.seed + first);
        for (uint32_t i = 0; i < count; ++i, ++v) {
            bytes[2 * i] = (uint8_t)(v >> 8);
            bytes[2 * i + 1] = (uint8_t)v;
        }
        return;
    }
    // A fetch is a copy out of the wave's bytes, made again only when the
    // pattern or range it follows has changed: the same values, without a
    // division per sample.
    Board::Wave &wave = board.wave;
    if (wave.bytes.empty() || wave.pattern != board.pattern || wave.range != board.range) {
        wave.pattern = board.pattern;
        wave.range = board.range;
        wave.period = 200 * (uint64_t)(board.pattern.empty() ? 1 : board.pattern.size());
        // One period plus the largest fetch, so a fetch from any phase is a single unbroken copy.
        // Two pattern entries give a period of 400 and 65936 samples; a fetch from sample 1000
        // starts at phase 200.
        size_t samples = (size_t)wave.period + 65536;
        wave.bytes.resize(2 * samples);
        for (size_t k = 0; k < samples; ++k) {
            uint16_t v = board.Sample(k);
            wave.bytes[2 * k] = (uint8_t)(v >> 8);
            wave.bytes[2 * k + 1] = (uint8_t)v;
        }
    }
    memcpy(bytes.data(), wave.bytes.data() + 2 * (size_t)(first % wave.period), 2 * (size_t)count);
}

// Acts on the command in the first byte and leaves the answer in pending, or its length in
// pendingPrebuilt. The command takes effect when it is written, whether or not its answer is ever
// read.
void Simulator::Firmware(Board &board, const uint8_t *frame, size_t length) {
    if (logging) board.received.emplace_back(frame, frame + length);
    // Parameters missing from a short frame read as 0.
    auto byte = [&](size_t i) -> uint8_t { return i < length ? frame[i] : 0; };
    // Only start (0x30), pattern (0x70) and single conversion (0x90) report a refusal; the other
    // commands ignore it.
    uint8_t status = board.refuse ? 0x00 : 0x01;
    std::vector<uint8_t> response; // in the storage of the last one, which is spent
    response.swap(board.pending);
    response.clear();
    size_t prebuiltLength = 0;
    switch (byte(0)) {
    case 0x10:
        response = {0x01, board.port};
        break;
    case 0x20:
        board.port = byte(1);
        response = {0x01, board.port};
        break;
    case 0x30:
        if (!board.refuse) board.sampling = true;
        response = {status, 0x00};
        break;
    case 0x40:
        board.sampling = false;
        response = {0x01, 0x00};
        break;
    case 0x50: {
        // Bit 0 is sampling, the range starts at bit 4 and the pattern length at bit 8: sampling
        // with range 2 and 3 entries is 0x0321, sent as 01 03 21 00.
        unsigned word =
            (board.sampling ? 1u : 0u) | board.range << 4 | (unsigned)board.pattern.size() << 8;
        response = {0x01, (uint8_t)(word >> 8), (uint8_t)word, 0x00};
        break;
    }
    case 0x60: {
        uint32_t count = (uint32_t)byte(1) << 8 | byte(2);
        // The count has 16 bits, high byte first, and 0 stands for the one value that does not
        // fit.
        if (count == 0) count = 65536;
        if (board.prebuiltFetch) {
            // Filled on first use and then kept. Each such fetch starts at sample 0 and leaves
            // fetched alone.
            if (board.prebuilt.empty()) Fill_Samples(board, 0, 65536, board.prebuilt);
            prebuiltLength = 2 * (size_t)count;
            break;
        }
        Fill_Samples(board, board.fetched, count, response);
        // Moves on at the write, so samples whose read fails are passed over by the next fetch.
        board.fetched += count;
        break;
    }
    case 0x70: {
        // At most 15 entries, starting at byte 4 and cut at the end of the frame: a count of 3 in
        // a frame of 6 bytes stores 2.
        size_t count = byte(1) & 0x0F;
        if (!board.refuse) board.pattern.assign(frame + 4, frame + std::min(length, 4 + count));
        response = {status, 0x00};
        break;
    }
    case 0x80:
        // The mask keeps the range within 0 to 3, as the shift in Sample and the status word
        // expect, and the answer shows the masked value.
        board.range = byte(1) & 3;
        response = {0x01, board.range};
        break;
    case 0x90: {
        // The conversion is counted even when the board refuses it.
        uint16_t v = board.Single(byte(1) & 7, board.singles++);
        response = {status, (uint8_t)(v >> 8), (uint8_t)v};
        break;
    }
    case 0xA0:
        response = {0x01, board.boardId};
        break;
    default:
        return; // unknown command: no answer
    }
    // Replaces one answer, after the command has done its work. The prebuilt length must go to 0,
    // or Transfer would serve the prebuilt samples instead. An unknown command returns earlier and
    // leaves the replacement for the next one.
    if (!board.nextResponse.empty()) {
        response = board.nextResponse;
        board.nextResponse.clear();
        prebuiltLength = 0;
    }
    if (board.mute) return;
    board.pending = std::move(response);
    board.pendingPrebuilt = prebuiltLength;
    board.hasPending = true;
}

} // namespace sim
