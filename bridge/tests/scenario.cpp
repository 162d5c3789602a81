// One sequence of calls, built twice: as a 32-bit program beside the
// simulated-board ORVELO.dll and as a 64-bit one beside the simulated 64-bit
// ORVELO.dll. Each prints a transcript of every result and every output byte;
// the two must be identical. Outputs lie right before a no-access page, and a
// pointer that must not be used points into one, so a read or write of a
// byte the library does not touch ends the program.
#include <orvelo.h>
#include <orvelo_api_table.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One pointer for each row of the function table, typed from the declaration in orvelo.h so that
// the two cannot drift apart. The single lib is refilled by each Load; between Unload and the next
// Load its pointers lead nowhere.
struct Library {
    HMODULE dll;
#define ORVELO_POINTER(ordinal, name, shortName) decltype(&name) shortName;
    ORVELO_API_FUNCTIONS(ORVELO_POINTER)
#undef ORVELO_POINTER
} lib;

// Looks the function up by ordinal, not by name, so the ordinals in the table are tested too. A
// missing one ends the program with code 1 before anything can be called through a null pointer.
template <typename F> void Bind(F *f, int ordinal) {
    *f = reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(lib.dll, MAKEINTRESOURCEA(ordinal))));
    if (!*f) {
        printf("ordinal %d missing\n", ordinal);
        exit(1);
    }
}

// Loads ORVELO.dll from beside this program with the given environment.
void Load(const char *boards, const char *faults) {
    // A null value removes the variable. Both are set before the library is loaded, so they are in
    // place from its first instruction on.
    SetEnvironmentVariableA("ORVELO_SIM_BOARDS", boards);
    SetEnvironmentVariableA("ORVELO_SIM_FAULTS", faults);
    printf("== load: boards %s, faults %s\n", boards ? boards : "(unset)",
           faults ? faults : "(unset)");
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    // Replaces the program's file name after the last backslash. With a full path, Windows does
    // not search other folders for the DLL.
    strcpy(strrchr(path, '\\') + 1, "ORVELO.dll");
    lib.dll = LoadLibraryA(path);
    if (!lib.dll) {
        printf("cannot load %s\n", path);
        exit(1);
    }
#define ORVELO_BIND(ordinal, name, shortName) Bind(&lib.shortName, ordinal);
    ORVELO_API_FUNCTIONS(ORVELO_BIND)
#undef ORVELO_BIND
}

// Each Load is matched by one Unload, so the library leaves memory and the next Load starts it
// afresh with the new environment.
void Unload() {
    FreeLibrary(lib.dll);
    printf("== unloaded\n");
}

// Memory ending right at a no-access page: `bytes` usable bytes before it,
// and 16 sentinel bytes before those.
constexpr size_t kPage = 4096, kSentinel = 16;
// One block serves all of Guarded's callers: a pointer from it holds only until the next call,
// which may move, refill or protect the same memory.
unsigned char *arena;
size_t arenaBytes;

unsigned char *Guarded(size_t bytes, unsigned char fill) {
    // Rounds the bytes and the sentinel up to whole pages and adds the no-access page. For 4 bytes
    // that is 4096 + 4096 = 8192, and the output starts at offset 4092.
    size_t need = (bytes + kSentinel + kPage - 1) / kPage * kPage + kPage;
    if (need > arenaBytes) {
        if (arena) VirtualFree(arena, 0, MEM_RELEASE);
        arena = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, need, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        arenaBytes = need;
    } else {
        DWORD old;
        // Opens the whole block again, because the no-access page of an earlier call may lie
        // inside the part about to be filled.
        VirtualProtect(arena, arenaBytes, PAGE_READWRITE, &old);
    }
    DWORD old;
    // In a reused block this page need not be the last one. After a fetch of 65536 the block has
    // 66 pages, while a fetch of 4096 then uses the first six and protects the sixth.
    VirtualProtect(arena + need - kPage, kPage, PAGE_NOACCESS, &old);
    unsigned char *at = arena + need - kPage - bytes;
    memset(at - kSentinel, 0xA5, kSentinel);
    memset(at, fill, bytes);
    return at;
}

// A pointer into a page that may not be touched at all.
void *No_Access() {
    // Allocated once and kept until the program ends. The pointer is not null, so it passes a null
    // test, but any access through it faults.
    static void *page = VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    return page;
}

// Mixes in one byte at a time, so the order of the bytes counts. The fixed 64-bit type makes the
// result the same in both programs.
uint64_t Digest(const unsigned char *p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The sentinels and the output bytes: in full when short, else digested.
std::string Bytes(const unsigned char *out, size_t n) {
    // Works only on pointers from Guarded, since it also reads the 16 bytes before out. A stray
    // write just below the output thus shows in the transcript.
    const unsigned char *from = out - kSentinel;
    size_t all = n + kSentinel;
    char text[64];
    std::string s;
    // With the 16 sentinel bytes counted in, outputs of up to 32 bytes are printed in full, with a
    // bar between sentinel and output.
    if (all <= 48) {
        for (size_t i = 0; i < all; ++i) {
            snprintf(text, sizeof text, "%s%02x", i == kSentinel ? " | " : "", from[i]);
            s += text;
        }
    } else {
        snprintf(text, sizeof text, "%zu bytes, digest %016llx", n,
                 (unsigned long long)Digest(from, all));
        s = text;
    }
    return s;
}

// Give `out` only once the call has returned: arguments have no order.
void Line(const char *call, short result, const std::string &out = "") {
    printf("%-44s = %d%s%s\n", call, result, out.empty() ? "" : "  ", out.c_str());
}

// Shared by the functions below, so a text must be printed before the next one is built. Fetch and
// the open and close helpers overwrite it too.
char name[160];

void Open(short id) {
    snprintf(name, sizeof name, "Device_Open(%d)", id);
    Line(name, lib.Device_Open(id));
}

// The call returns no result, so the line records only that it came back.
void Close(short id) {
    lib.Device_Close(id);
    snprintf(name, sizeof name, "Device_Close(%d)", id);
    printf("%s\n", name);
}

void Fetch(short id, int count) {
    // Each sample is an int here, 4 bytes, although only two cross the bridge. The 0x5A fill makes
    // samples the library did not write recognisable.
    int *data = reinterpret_cast<int *>(Guarded((size_t)count * 4, 0x5A));
    snprintf(name, sizeof name, "Get_Datas(%d, %d, data)", id, count);
    short result = lib.Get_Datas(id, count, data);
    Line(name, result, Bytes(reinterpret_cast<unsigned char *>(data), (size_t)count * 4));
}

// Every board operation with its pointers good, null and (where no output
// may be written) untouchable.
void Board_Operations(short id) {
    unsigned char *out = Guarded(4, 0x5A);
    snprintf(name, sizeof name, "Get_Status(%d, status)", id);
    short result = lib.Get_Status(id, reinterpret_cast<int *>(out));
    Line(name, result, Bytes(out, 4));
    snprintf(name, sizeof name, "Get_Status(%d, null)", id);
    Line(name, lib.Get_Status(id, nullptr));

    for (int v : {0, 0x5A, 255}) {
        snprintf(name, sizeof name, "Pio_Write(%d, %d)", id, v);
        Line(name, lib.Pio_Write(id, (unsigned char)v));
        out = Guarded(1, 0x5A);
        snprintf(name, sizeof name, "Pio_Read(%d, value)", id);
        result = lib.Pio_Read(id, out);
        Line(name, result, Bytes(out, 1));
    }
    snprintf(name, sizeof name, "Pio_Read(%d, null)", id);
    Line(name, lib.Pio_Read(id, nullptr));

    for (int r : {0, 3, 4, 255, 2}) {
        snprintf(name, sizeof name, "Set_Range(%d, %d)", id, r);
        Line(name, lib.Set_Range(id, (unsigned char)r));
    }

    // Entries are readable exactly when every test before their reading
    // passes; otherwise they lie in a page that may not be read.
    const int entries[8] = {0, 1, 2, 3, 0x107, -1, 5, 6};
    for (int count : {-1, 0, 1, 4, 8, 9})
        for (int nibble : {-1, 0, 8, 9})
            for (int word : {0, 1, 65536, 65537}) {
                // Of the 96 combinations 12 are valid: counts 1, 4 and 8, nibbles 0 and 8, words 1
                // and 65536. The other 84 pass the untouchable page, so the library must refuse
                // them before reading an entry.
                bool valid = count >= 1 && count <= 8 && nibble >= 0 && nibble <= 8 && word >= 1 &&
                             word <= 65536;
                const int *given = static_cast<const int *>(No_Access());
                if (valid) {
                    // The copy ends right at the no-access page. With a count of 1 just 4 bytes
                    // are readable, and reading a second entry would fault.
                    int *copy = reinterpret_cast<int *>(Guarded((size_t)count * 4, 0));
                    memcpy(copy, entries, (size_t)count * 4);
                    given = copy;
                }
                snprintf(name, sizeof name, "Set_Pattern(%d, %d, entries, %d, %d)", id, count, word,
                         nibble);
                Line(name, lib.Set_Pattern(id, count, given, word, nibble));
            }
    snprintf(name, sizeof name, "Set_Pattern(%d, 4, null, 1, 0)", id);
    Line(name, lib.Set_Pattern(id, 4, nullptr, 1, 0));
    // Both the count and the pointer are bad here, so the result shows which of the two is tested
    // first.
    snprintf(name, sizeof name, "Set_Pattern(%d, 9, null, 1, 0)", id);
    Line(name, lib.Set_Pattern(id, 9, nullptr, 1, 0));
    // The last calls of the loop above use a count of 9, so a plain pattern is set here before the
    // starts and fetches that follow.
    int pattern[4] = {0, 1, 2, 3};
    snprintf(name, sizeof name, "Set_Pattern(%d, 4, {0,1,2,3}, 1, 0)", id);
    Line(name, lib.Set_Pattern(id, 4, pattern, 1, 0));

    // The first six rows set a, b and c in turn to 0 and to 65537 while the others stay 1; then
    // come modes -1 and 3 and the upper limit 65536. The row with 1000 has to stay last, as the
    // fetches below run after it.
    struct {
        int a, b, c, mode;
    } starts[] = {{0, 1, 1, 0},     {1, 0, 1, 0},     {1, 1, 0, 0},
                  {65537, 1, 1, 0}, {1, 65537, 1, 0}, {1, 1, 65537, 0},
                  {1, 1, 1, -1},    {1, 1, 1, 3},     {65536, 65536, 65536, 2},
                  {1, 1, 1, 1},     {1000, 1, 1, 0}};
    for (const auto &s : starts) {
        snprintf(name, sizeof name, "Start_Adc(%d, %d, %d, %d, %d)", id, s.a, s.b, s.c, s.mode);
        Line(name, lib.Start_Adc(id, s.a, s.b, s.c, s.mode));
    }

    for (int channel : {-1, 0, 7, 8, 3}) {
        bool valid = channel >= 0 && channel <= 7;
        out = Guarded(4, 0x5A);
        snprintf(name, sizeof name, "Single_Sample(%d, %d, value)", id, channel);
        // An invalid channel gets the untouchable page, so writing a value despite the refusal
        // would end the program. There is then no output to print.
        result = lib.Single_Sample(
            id, channel, valid ? reinterpret_cast<int *>(out) : static_cast<int *>(No_Access()));
        Line(name, result, valid ? Bytes(out, 4) : "");
    }
    snprintf(name, sizeof name, "Single_Sample(%d, 0, null)", id);
    Line(name, lib.Single_Sample(id, 0, nullptr));

    // The two extreme counts would overflow 32 bits if multiplied by a sample's size before being
    // checked.
    for (int count : {-1, 0, 65537, INT32_MIN, INT32_MAX}) {
        snprintf(name, sizeof name, "Get_Datas(%d, %d, untouchable)", id, count);
        Line(name, lib.Get_Datas(id, count, static_cast<int *>(No_Access())));
    }
    snprintf(name, sizeof name, "Get_Datas(%d, 1000, null)", id);
    Line(name, lib.Get_Datas(id, 1000, nullptr));
    for (int count : {1, 1000, 65536, 65536, 65536, 4096, 1})
        Fetch(id, count);

    snprintf(name, sizeof name, "Stop_Adc(%d)", id);
    Line(name, lib.Stop_Adc(id));
}

// Before any board is open, with every pointer untouchable.
void Nothing_Open(short id) {
    // With these pointers the library has to notice that the board is not open before it reads or
    // writes anything. The calls with null show whether that test also comes before the one for
    // null.
    void *no = No_Access();
    snprintf(name, sizeof name, "(board %d not open)", id);
    printf("%s\n", name);
    Line("  Get_Datas(65536, untouchable)", lib.Get_Datas(id, 65536, static_cast<int *>(no)));
    Line("  Get_Datas(65536, null)", lib.Get_Datas(id, 65536, nullptr));
    Line("  Get_Status(untouchable)", lib.Get_Status(id, static_cast<int *>(no)));
    Line("  Get_Status(null)", lib.Get_Status(id, nullptr));
    Line("  Pio_Read(untouchable)", lib.Pio_Read(id, static_cast<unsigned char *>(no)));
    Line("  Pio_Write(1)", lib.Pio_Write(id, 1));
    Line("  Set_Pattern(4, untouchable, 1, 0)",
         lib.Set_Pattern(id, 4, static_cast<int *>(no), 1, 0));
    Line("  Set_Pattern(4, null, 1, 0)", lib.Set_Pattern(id, 4, nullptr, 1, 0));
    Line("  Set_Range(1)", lib.Set_Range(id, 1));
    Line("  Single_Sample(0, untouchable)", lib.Single_Sample(id, 0, static_cast<int *>(no)));
    Line("  Start_Adc(1, 1, 1, 0)", lib.Start_Adc(id, 1, 1, 1, 0));
    Line("  Stop_Adc()", lib.Stop_Adc(id));
}

void Two_Boards() {
    Load(nullptr, nullptr);
    for (short id : {0, 1, -1, 16, 32767, -32768})
        Nothing_Open(id);
    Close(0);
    // The second Open of 0 and of 1 meets a board that is already open. Board 2 is tried as well
    // and then passed to Nothing_Open, which expects it to have stayed closed.
    for (short id : {-1, 16, 32767, -32768, 2, 0, 0, 1, 1})
        Open(id);
    Board_Operations(0);
    Board_Operations(1);
    Nothing_Open(2);
    // The two boards' fetches interleaved.
    for (int i = 0; i < 3; ++i) {
        Fetch(0, 65536);
        Fetch(1, 1000);
    }
    // Board 0 is closed twice and board 5 was never open. Board 1 is left out because the
    // operations below still need it.
    for (short id : {0, 0, -1, 16, 5})
        Close(id);
    Nothing_Open(0);
    Board_Operations(1);
    Open(0);
    Fetch(0, 65536);
    Unload(); // with boards 0 and 1 open
}

void Other_Boards() {
    Load("none", nullptr);
    for (short id : {0, 1, 15})
        Open(id);
    Nothing_Open(0);
    Unload();
    Load("5,9,15", nullptr);
    // Board 0 is not in the list given to Load, and the second 5 is opened while the first is
    // still open.
    for (short id : {0, 5, 9, 15, 5})
        Open(id);
    Fetch(5, 65536);
    Fetch(15, 1000);
    for (short id : {5, 9, 15})
        Close(id);
    Unload();
}

// One of each operation, for the faults the simulated boards can be told to
// produce: each exchange's result, then whether the board opens again.
void Short_Session(short id) {
    // Runs whether or not Open succeeded, so a board that could not be opened still adds its lines
    // to the transcript.
    unsigned char *out = Guarded(4, 0x5A);
    short result = lib.Get_Status(id, reinterpret_cast<int *>(out));
    Line("  Get_Status", result, Bytes(out, 4));
    Line("  Pio_Write(0x3C)", lib.Pio_Write(id, 0x3C));
    out = Guarded(1, 0x5A);
    result = lib.Pio_Read(id, out);
    Line("  Pio_Read", result, Bytes(out, 1));
    Line("  Set_Range(1)", lib.Set_Range(id, 1));
    int pattern[3] = {7, 0, 3};
    Line("  Set_Pattern(3, {7,0,3}, 2, 1)", lib.Set_Pattern(id, 3, pattern, 2, 1));
    Line("  Start_Adc(500, 2, 3, 1)", lib.Start_Adc(id, 500, 2, 3, 1));
    out = Guarded(4, 0x5A);
    result = lib.Single_Sample(id, 2, reinterpret_cast<int *>(out));
    Line("  Single_Sample(2)", result, Bytes(out, 4));
    for (int count : {1, 1000, 65536})
        Fetch(id, count);
    Line("  Stop_Adc", lib.Stop_Adc(id));
}

void Faults() {
    const char *faults[] = {
        "nodriver",
        "olddriver",
        "toomany",
        "0:refuse",
        "0:refuse=start",
        "0:refuse=pattern",
        "0:refuse=single",
        "0:unplug@3",
        "0:short",
        "0:short@8+",
        "0:timeout@2",
        "0:timeout=30@9",
        "1:unplug;0:short@1",
        "0:timeout@10+;1:refuse",
        "0:bogus",
    };
    // Each setting gets its own load, so that no state is carried from one fault to the next.
    for (const char *f : faults) {
        Load(nullptr, f);
        // Both boards go through the session even when a setting names only one, so an effect on
        // the other would show too.
        for (short id : {0, 1}) {
            Open(id);
            Short_Session(id);
            Close(id);
            Open(id);
            Fetch(id, 1000);
            Close(id);
        }
        Unload();
    }
}

} // namespace

int main() {
    // Has to come before the first output. The transcript is written in blocks of 64 KB, and the
    // rest follows when the program exits normally.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    Two_Boards();
    Other_Boards();
    Faults();
    // A transcript without this line comes from a run that ended early. The exit code does not
    // judge the results; only comparing the two transcripts does.
    printf("== end\n");
    return 0;
}
