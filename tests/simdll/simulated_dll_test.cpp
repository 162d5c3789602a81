// The simulated-board ORVELO.dll as its users meet it: loaded from beside
// this program, with no driver, no patch and nothing but the environment.
#include "exports.h"
#include "raw_call.h"

#include <orvelo.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// The DLL, loaded afresh (so that it reads the environment again) for each test.
class SimulatedDll : public ::testing::Test {
  protected:
    // Null while no DLL is loaded, which is how Unload knows that it has nothing to do.
    HMODULE dll = nullptr;

    void SetUp() override { Load(); }
    // The variable belongs to the whole process, so if it stayed set, the next test's SetUp would
    // load the DLL with this test's boards.
    void TearDown() override {
        Unload();
        SetEnvironmentVariableA("ORVELO_SIM_BOARDS", nullptr);
    }

    // Unloading first matters: LoadLibraryA on a module that is still loaded just raises its
    // reference count, so the constructor that reads the environment would not run again. A failed
    // ASSERT here ends this helper, not the test that called it.
    void Load() {
        Unload();
        dll = LoadLibraryA("ORVELO.dll");
        ASSERT_NE(dll, nullptr);
    }

    void Unload() {
        if (!dll) return;
        // Closes IDs 0 to 15 whether or not they are open, so a test need not keep track of the
        // boards it leaves open.
        for (short id = 0; id < 16; ++id)
            Call<decltype(&Orvelo_Device_Close)>("Orvelo_Device_Close")(id);
        FreeLibrary(dll);
        dll = nullptr;
    }

    // F must be the exact type of the export, since nothing checks it against the name. The step
    // through void * keeps the compiler from warning about a cast between unrelated function
    // types. The pointer dies with the DLL, so it has to be fetched again after each Load.
    template <typename F> F Call(const char *name) {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    }

    short Open(short id) { return Call<decltype(&Orvelo_Device_Open)>("Orvelo_Device_Open")(id); }

    // The board IDs that open; every other one must be reported not found.
    std::set<short> Boards_That_Open() {
        // The boards found stay open on return, and the environment test relies on this when it
        // opens them a second time.
        std::set<short> opened;
        for (short id = 0; id < 16; ++id) {
            short result = Open(id);
            if (result == ORVELO_OPEN_OK) {
                opened.insert(id);
            } else {
                EXPECT_EQ(result, ORVELO_OPEN_NOT_FOUND) << "board " << id;
            }
        }
        return opened;
    }

    // A session as the example runs it, over four channels; returns the
    // samples of two fetches.
    std::vector<int> Acquire(short id, unsigned char range,
                             std::vector<int> pattern = {0, 1, 2, 3}) {
        // The fill of -1 lies outside the sample range 0 to 65535, so a sample that a fetch leaves
        // unwritten shows up in the callers' checks.
        std::vector<int> data(2 * 4096, -1);
        int status = 0;
        // The board must be closed on entry, otherwise this gives ORVELO_OPEN_ALREADY_OPEN.
        // Acquire stops sampling at its end but leaves the board open, so a caller closes it
        // before acquiring from it again.
        EXPECT_EQ(Open(id), ORVELO_OPEN_OK);
        // The count is fixed at 4, so a caller's pattern needs at least four entries.
        EXPECT_EQ(
            Call<decltype(&Orvelo_Set_Pattern)>("Orvelo_Set_Pattern")(id, 4, pattern.data(), 1, 0),
            ORVELO_OK);
        EXPECT_EQ(Call<decltype(&Orvelo_Set_Range)>("Orvelo_Set_Range")(id, range), ORVELO_OK);
        EXPECT_EQ(Call<decltype(&Orvelo_Start_Adc)>("Orvelo_Start_Adc")(id, 1000, 1, 1, 0),
                  ORVELO_OK);
        EXPECT_EQ(Call<decltype(&Orvelo_Get_Status)>("Orvelo_Get_Status")(id, &status), ORVELO_OK);
        EXPECT_NE(status, 0);
        auto fetch = Call<decltype(&Orvelo_Get_Datas)>("Orvelo_Get_Datas");
        // 4096 is a multiple of the four pattern entries, so the second fetch starts at the first
        // entry again and data[i] belongs to entry i % 4 throughout both blocks.
        EXPECT_EQ(fetch(id, 4096, data.data()), ORVELO_OK);
        EXPECT_EQ(fetch(id, 4096, data.data() + 4096), ORVELO_OK);
        EXPECT_EQ(Call<decltype(&Orvelo_Stop_Adc)>("Orvelo_Stop_Adc")(id), ORVELO_OK);
        return data;
    }
};

// Looks up one string in the US English, Unicode block (040904B0) of a version resource. A string
// that is absent gives "", the same as one that is present but empty.
std::string Version_String(const std::vector<char> &info, const char *name) {
    char *value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), (void **)&value, &length)) return "";
    // The reported length counts the terminating null, which is dropped here; a length of 0 must
    // not wrap around to a huge value.
    return std::string(value, length ? length - 1 : 0);
}

TEST_F(SimulatedDll, VersionResourcesNameTheProductAndTellTheSimulatedOneApart) {
    char self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // The + 1 keeps the trailing backslash, so the file names below can be appended directly.
    std::string dir(self, strrchr(self, '\\') + 1);
    // The tool and the host are one file wherever they lie, so they never say
    // "simulated"; the host and the 64-bit bridge need Windows 8.
    // A 32-bit library says which boards it reaches in "Boards"; the others
    // reach none themselves and say nothing.
    struct {
        std::string path;
        bool simulated;
        DWORD type;
        // The comment field needs only to occur somewhere in the Comments string, while the other
        // three must match in full.
        const char *file, *internal, *comment, *boards;
    } files[] = {
        {dir + "ORVELO.dll", true, VFT_DLL, "ORVELO.dll", "ORVELO", "ORVELO_SIM_BOARDS",
         "simulated"},
        {dir + "..\\bin\\ORVELO.dll", false, VFT_DLL, "ORVELO.dll", "ORVELO", "WinDriver", "real"},
        {dir + "orvelo.exe", false, VFT_APP, "orvelo.exe", "orvelo", "ORVELO.dll beside it", ""},
        {dir + "..\\sim64\\orvelo_host32.exe", false, VFT_APP, "orvelo_host32.exe", "orvelo_host32",
         "Needs Windows 8 or later.", ""},
        {dir + "..\\sim64\\ORVELO.dll", false, VFT_DLL, "ORVELO.dll", "ORVELO",
         "Needs Windows 8 or later.", ""},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        // A size of 0 means that the file is missing or has no version resource.
        DWORD size = GetFileVersionInfoSizeA(f.path.c_str(), nullptr);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(f.path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        // The path "\\" selects the fixed part of the resource. The pointer returned points into
        // info, so it is valid for as long as that vector lives.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void **)&fixed, &length));
        // Each half packs two 16-bit numbers, the more significant one on top: a version 1.2.3
        // would give 0x00010002 here and 0x00030000 in the low half.
        EXPECT_EQ(fixed->dwFileVersionMS,
                  (DWORD)(ORVELO_VERSION_MAJOR << 16 | ORVELO_VERSION_MINOR));
        EXPECT_EQ(fixed->dwFileVersionLS, (DWORD)(ORVELO_VERSION_PATCH << 16));
        EXPECT_EQ(fixed->dwFileType, f.type);
        EXPECT_EQ(Version_String(info, "ProductName"), "ORVELO");
        EXPECT_EQ(Version_String(info, "FileVersion"), ORVELO_VERSION_STRING);
        EXPECT_EQ(Version_String(info, "OriginalFilename"), f.file);
        EXPECT_EQ(Version_String(info, "InternalName"), f.internal);
        std::string description = Version_String(info, "FileDescription");
        EXPECT_EQ(description.find("simulated") != std::string::npos, f.simulated) << description;
        EXPECT_NE(Version_String(info, "Comments").find(f.comment), std::string::npos);
        EXPECT_EQ(Version_String(info, "Boards"), f.boards);
    }
}

TEST_F(SimulatedDll, ExportsAndCallingConventionAreThoseOfTheRealDll) {
    for (const Export &e : kExports) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(dll, e.name);
        ASSERT_NE(byName, nullptr);
        // Programs may link by name or by ordinal, so both ways must lead to the same address.
        EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal)));
    }
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(12)), nullptr);

    // Board 1 under junk in the high bits, ESP at 4 modulo 16 at each entry.
    int status = -1, value = -1, data[64];
    // Orvelo_Pio_Read gets the address of the middle byte; the outer two reveal a write that is
    // wider than one byte.
    unsigned char port[3] = {0xEE, 0xEE, 0xEE};
    const int pattern[2] = {2, 5};
    // Turns a pointer into one 32-bit stack slot, the form in which Call_Raw takes its arguments.
    auto slot = [](const void *p) { return (uint32_t)(uintptr_t)p; };
    // The rows form one session and must run in this order. The callee has to use just the low
    // bits of a narrow argument: 0xFFFF0001 is board 1 as a short, 0x102 is range 2 and 0x1C3 is
    // the port byte 0xC3.
    struct {
        const char *name;
        std::vector<uint32_t> slots;
        short result;
    } calls[] = {
        {"Orvelo_Device_Open", {0xFFFF0001}, ORVELO_OPEN_OK},
        {"Orvelo_Set_Pattern", {0x10001, 2, slot(pattern), 65536, 8}, ORVELO_OK},
        {"Orvelo_Set_Range", {0x10001, 0x102}, ORVELO_OK},
        {"Orvelo_Start_Adc", {0x10001, 65536, 65536, 65536, 2}, ORVELO_OK},
        {"Orvelo_Get_Status", {0x10001, slot(&status)}, ORVELO_OK},
        {"Orvelo_Get_Datas", {0x10001, 64, slot(data)}, ORVELO_OK},
        {"Orvelo_Single_Sample", {0x10001, 3, slot(&value)}, ORVELO_OK},
        {"Orvelo_Pio_Write", {0x10001, 0x1C3}, ORVELO_OK},
        {"Orvelo_Pio_Read", {0x10001, slot(&port[1])}, ORVELO_OK},
        {"Orvelo_Stop_Adc", {0x10001}, ORVELO_OK},
        {"Orvelo_Device_Close", {0x80000001}, 0},
        {"Orvelo_Stop_Adc", {1}, ORVELO_NOT_OPEN},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.name);
        uint32_t bytes = 0;
        // The expected size comes from the export table; a name that is not in it would leave 0
        // here.
        for (const Export &e : kExports)
            if (std::string(e.name) == call.name) bytes = e.argumentBytes;
        RawCall raw = Call_Raw(reinterpret_cast<const void *>(GetProcAddress(dll, call.name)),
                               call.slots.data(), (uint32_t)call.slots.size(), 4);
        // The callee removes its own arguments from the stack, so a wrong count would leave the
        // caller's stack pointer off after each call.
        EXPECT_EQ(raw.removed, bytes);
        EXPECT_TRUE(raw.registersKept);
        if (std::string(call.name) != "Orvelo_Device_Close") {
            // A short comes back in the low 16 bits of EAX and the upper half is unspecified,
            // hence the cast.
            EXPECT_EQ((short)raw.eax, call.result);
        }
    }
    EXPECT_NE(status, -1);
    EXPECT_NE(value, -1);
    EXPECT_EQ(port[0], 0xEE);
    EXPECT_EQ(port[1], 0xC3);
    EXPECT_EQ(port[2], 0xEE);
}

TEST_F(SimulatedDll, AnswersAsBoardsZeroAndOneUnlessTheEnvironmentNamesOthers) {
    struct {
        const char *value; // nullptr: not set
        std::set<short> boards;
    } cases[] = {
        {nullptr, {0, 1}}, {"5", {5}}, {"0,1,5", {0, 1, 5}}, {" 2 , 9", {2, 9}},
        {"none", {}},      {"", {}},   {"7,7,15", {7, 15}},  {"16,200", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        // Must come before Load, because the DLL reads the variable while it is being loaded. A
        // null value removes the variable.
        SetEnvironmentVariableA("ORVELO_SIM_BOARDS", c.value);
        Load();
        EXPECT_EQ(Boards_That_Open(), c.boards);
        for (short id : c.boards)
            EXPECT_EQ(Open(id), ORVELO_OPEN_ALREADY_OPEN);
    }
}

TEST_F(SimulatedDll, DeliversTheSameDataOnEveryLoad) {
    // The reload below is what makes the runs equal. Without it the sample count would run on:
    // 8192 samples over four channels are 2048 rounds, and 2048 % 200 = 48, so the second run
    // would begin at step 48 of the wave instead of 0.
    std::vector<int> first = Acquire(0, 1);
    Call<decltype(&Orvelo_Device_Close)>("Orvelo_Device_Close")(0);
    Load();
    EXPECT_EQ(Acquire(0, 1), first);
}

TEST_F(SimulatedDll, DataLooksLikeAWaveformOnEachChannelInEveryRange) {
    for (unsigned char range = 0; range < 4; ++range) {
        SCOPED_TRACE("range " + std::to_string(range));
        // The channels rise along the pattern, which is why the means compared below must rise
        // too.
        std::vector<int> data = Acquire(0, range, {0, 3, 5, 7});
        double mean[4] = {};
        int lowest[4] = {65535, 65535, 65535, 65535}, highest[4] = {};
        for (size_t i = 0; i < data.size(); ++i) {
            int v = data[i];
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 65535);
            // Each channel has 8192 / 4 = 2048 samples; dividing each one as it is added yields
            // the mean without a second pass.
            mean[i % 4] += v / (data.size() / 4.0);
            lowest[i % 4] = std::min(lowest[i % 4], v);
            highest[i % 4] = std::max(highest[i % 4], v);
            // A smooth signal: neighbours on one channel lie close together.
            if (i >= 4) {
                // In range 0, the widest, the wave moves by 65535 / 400 = 163 from one round to
                // the next, well inside this bound.
                ASSERT_LE(abs(v - data[i - 4]), 1024) << "sample " << i;
            }
        }
        for (int c = 0; c < 4; ++c) {
            EXPECT_LT(lowest[c], highest[c]) << "channel " << c << " is flat";
            if (c > 0) {
                EXPECT_GT(mean[c], mean[c - 1]) << "channel " << c;
            }
        }
        // Acquire expects to open a closed board, so the next range needs this close.
        Call<decltype(&Orvelo_Device_Close)>("Orvelo_Device_Close")(0);
    }
}

// The wave as the user guide writes it: each division rounded down first, k
// counted over all of the board's fetches since load.
int Guide_Sample(uint64_t k, int id, int range, const std::vector<int> &pattern) {
    // An empty pattern stands for the board as loaded, which samples channel 0 alone.
    uint64_t n = pattern.empty() ? 1 : pattern.size();
    int c = pattern.empty() ? 0 : pattern[k % n] & 7;
    // The step within a wave of 200 rounds. All entries of one round share it, so channels sampled
    // together differ by their offset alone.
    int r = (int)((k / n) % 200);
    // Folds the step into a triangle that climbs from 0 to 100 and falls back: step 150 gives 50.
    int t = r <= 100 ? r : 200 - r;
    int f = 65535 >> range;
    // For k = 5, board 1, range 1 and pattern 0,1,2,3, c and t are both 1 and f is 32767, so the
    // sum is 2047 + 2730 + 81 + 64 = 4922.
    return f / 16 + c * (f / 12) + t * (f / 400) + 64 * (id % 16);
}

TEST_F(SimulatedDll, FetchesFollowTheGuidesFormula) {
    struct Phase {
        std::vector<int> pattern; // empty: the board keeps its pattern
        int count;                // fetched in two calls
        int range = -1;           // set before the fetch; -1: kept
    };
    struct {
        short id;
        unsigned char range;
        std::vector<Phase> phases;
    } cases[] = {
        {0, 0, {{{}, 450}}},                         // as loaded: channel 0 alone
        {1, 1, {{{0, 1, 2, 3}, 1637}}},              // past a whole rise and fall
        {15, 3, {{{7, 6, 5, 4, 3, 2, 1, 0}, 3237}}}, // every channel, narrowest range
        {5, 2, {{{0x0F, 0xF8}, 900}}},               // only the low three bits
        {0, 0, {{{1, 2, 3}, 301}, {{4, 5}, 500}}},   // k runs on across a new pattern
        // A new range between fetches: the next block is in it at once.
        {1, 0, {{{0, 1, 2, 3}, 301}, {{}, 500, 2}, {{}, 77, 3}, {{}, 120, 0}}},
    };
    // Splits the count in two uneven parts, to show that the wave runs on from one call to the
    // next. Of 301 samples the first call takes 100, so with three pattern entries the second call
    // starts in the middle of a round.
    auto fetch = [&](short id, int count, std::vector<int> &out) {
        size_t at = out.size();
        out.resize(at + count, -1);
        int first = count / 3;
        ASSERT_EQ(Call<decltype(&Orvelo_Get_Datas)>("Orvelo_Get_Datas")(id, first, &out[at]),
                  ORVELO_OK);
        ASSERT_EQ(Call<decltype(&Orvelo_Get_Datas)>("Orvelo_Get_Datas")(id, count - first,
                                                                        &out[at + first]),
                  ORVELO_OK);
    };
    for (const auto &c : cases) {
        std::string boards = std::to_string(c.id);
        SCOPED_TRACE("board " + boards + ", range " + std::to_string(c.range));
        SetEnvironmentVariableA("ORVELO_SIM_BOARDS", boards.c_str());
        // A fresh load sets the board's sample count back to 0, in step with k below.
        Load();
        ASSERT_EQ(Open(c.id), ORVELO_OPEN_OK);
        ASSERT_EQ(Call<decltype(&Orvelo_Set_Range)>("Orvelo_Set_Range")(c.id, c.range), ORVELO_OK);
        std::vector<int> data, pattern;
        int range = c.range;
        // Declared outside the phase loop because the count survives a new pattern. After 301
        // samples, the pattern {4, 5} starts at k = 301: entry 1, which is channel 5, at step 150.
        uint64_t k = 0;
        for (const auto &phase : c.phases) {
            if (!phase.pattern.empty()) {
                pattern = phase.pattern;
                ASSERT_EQ(Call<decltype(&Orvelo_Set_Pattern)>("Orvelo_Set_Pattern")(
                              c.id, (int)pattern.size(), pattern.data(), 1, 0),
                          ORVELO_OK);
            }
            if (phase.range >= 0) {
                range = phase.range;
                ASSERT_EQ(Call<decltype(&Orvelo_Set_Range)>("Orvelo_Set_Range")(
                              c.id, (unsigned char)range),
                          ORVELO_OK);
            }
            data.clear();
            fetch(c.id, phase.count, data);
            for (int i = 0; i < phase.count; ++i, ++k)
                ASSERT_EQ(data[i], Guide_Sample(k, c.id, range, pattern))
                    << "sample " << k << ", range " << range;
        }
    }
}

TEST_F(SimulatedDll, TwoBoardsWorkSideBySide) {
    // Both boards stay open after this, as the port calls below need. With range and pattern
    // alike, the 64 counts of offset per board ID set the two blocks apart.
    std::vector<int> zero = Acquire(0, 2), one = Acquire(1, 2);
    EXPECT_NE(zero, one);
    unsigned char port = 0;
    auto write = Call<decltype(&Orvelo_Pio_Write)>("Orvelo_Pio_Write");
    auto read = Call<decltype(&Orvelo_Pio_Read)>("Orvelo_Pio_Read");
    // Both ports are written before either is read, so a port shared by the two boards would
    // return 0x22 for board 0.
    EXPECT_EQ(write(0, 0x11), ORVELO_OK);
    EXPECT_EQ(write(1, 0x22), ORVELO_OK);
    EXPECT_EQ(read(0, &port), ORVELO_OK);
    EXPECT_EQ(port, 0x11);
    EXPECT_EQ(read(1, &port), ORVELO_OK);
    EXPECT_EQ(port, 0x22);
}

} // namespace
