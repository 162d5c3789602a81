// The simulated-board DLL's settings as a user meets them: faults, the
// protocol trace, pacing and malformed settings, each set in the environment
// before the DLL is loaded afresh from beside this program.
#include <orvelo.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Load and TearDown go through this list alone. A setting missing from it would be ignored when
// passed to Load.
const char *const kSettings[] = {"ORVELO_SIM_BOARDS", "ORVELO_SIM_FAULTS", "ORVELO_SIM_TRACE",
                                 "ORVELO_SIM_PACE"};

// Binary mode keeps line ends as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string.
std::string Read_File(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Temporary_Path(const char *name) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // GetTempPathA ends its result with a backslash, so the name follows directly. The process ID
    // keeps test programs that run at the same time out of each other's files.
    return std::string(dir) + "orvelo-simdll-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// The counter's ticks have no fixed length, so the difference is divided by the ticks per second.
double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

// The DLL loaded with the given settings (the others unset), with what it
// writes on standard error meanwhile kept in a file.
class SimulatedBoards : public ::testing::Test {
  protected:
    HMODULE dll = nullptr;
    std::string errorPath = Temporary_Path("stderr.txt");
    // An open errorFile marks standard error as redirected, and savedError has a meaning only
    // during that time.
    HANDLE errorFile = INVALID_HANDLE_VALUE, savedError = nullptr;

    void TearDown() override {
        // Has to come before the deletion below: the file was opened without delete sharing, so it
        // cannot be deleted while errorFile is open.
        Unload();
        for (const char *name : kSettings)
            SetEnvironmentVariableA(name, nullptr);
        DeleteFileA(errorPath.c_str());
    }

    void Load(const std::map<std::string, std::string> &settings) {
        // Gives standard error back before it is redirected again; otherwise savedError would end
        // up holding the handle of the previous file.
        Unload();
        for (const char *name : kSettings) {
            auto value = settings.find(name);
            // A null value removes the variable, so nothing is left over from an earlier Load or
            // from the shell that started the tests.
            SetEnvironmentVariableA(name,
                                    value == settings.end() ? nullptr : value->second.c_str());
        }
        // Read sharing lets Errors open the file while this handle is still writing to it.
        // CREATE_ALWAYS empties it, so each load starts without old messages.
        errorFile = CreateFileA(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(errorFile, INVALID_HANDLE_VALUE);
        savedError = GetStdHandle(STD_ERROR_HANDLE);
        // Must precede LoadLibraryA, because complaints about settings are written while the DLL
        // loads.
        SetStdHandle(STD_ERROR_HANDLE, errorFile);
        dll = LoadLibraryA("ORVELO.dll");
        ASSERT_NE(dll, nullptr);
    }

    // Closes every board, unloads the DLL and gives standard error back.
    void Unload() {
        if (dll) {
            for (short id = 0; id < 16; ++id)
                Api<decltype(&Orvelo_Device_Close)>("Orvelo_Device_Close")(id);
            FreeLibrary(dll);
            dll = nullptr;
        }
        // Checked apart from dll, so that standard error is given back even when LoadLibraryA
        // failed. It comes after FreeLibrary, so that output written during the unloading still
        // lands in the file.
        if (errorFile != INVALID_HANDLE_VALUE) {
            SetStdHandle(STD_ERROR_HANDLE, savedError);
            CloseHandle(errorFile);
            errorFile = INVALID_HANDLE_VALUE;
        }
    }

    // What the DLL wrote on standard error since it was loaded.
    std::string Errors() {
        FlushFileBuffers(errorFile);
        return Read_File(errorPath);
    }

    // The caller answers for F matching the export. The pointer is good until the next Unload.
    template <typename F> F Api(const char *name) {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    }

    short Open(short id) { return Api<decltype(&Orvelo_Device_Open)>("Orvelo_Device_Open")(id); }
    void Close(short id) { Api<decltype(&Orvelo_Device_Close)>("Orvelo_Device_Close")(id); }
    short Fetch(short id, int count, int *data) {
        return Api<decltype(&Orvelo_Get_Datas)>("Orvelo_Get_Datas")(id, count, data);
    }
};

// One call of a scripted session and the result it must give. Outputs start
// as sentinels and must still hold them after any result but 0.
enum class Op {
    Open,
    Close,
    Pattern,
    Range,
    Start,
    Stop,
    Status,
    // Makes the same call as Status, but also compares bit 0 of the status with the step's value.
    Sampling,
    Fetch,
    Single,
    Write,
    Read
};
struct Step {
    Op op;
    // Ignored for Close, which Run does not check.
    short result;
    // Board comes before value, so {Op::Sampling, 0, 0, 1} means result 0 on board 0 with status
    // bit 0 set.
    int board = 0;
    int value = 0; // Fetch: the count; Sampling: status bit 0; Range, Write, Single: the argument
};

class Session : public SimulatedBoards {
  protected:
    // Runs `steps`, each checked as it goes.
    void Run(const std::vector<Step> &steps) {
        // Negative, so it cannot be mistaken for a 16-bit sample.
        constexpr int kSentinel = -7;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            short id = (short)s.board, result = 0;
            // Only a fetch needs room for its samples. The other operations get one element, so
            // that the sentinel check below works for them too.
            std::vector<int> data(s.op == Op::Fetch ? s.value : 1, kSentinel);
            int status = kSentinel;
            unsigned char port = 0xEE;
            static const int pattern[4] = {0, 1, 2, 3};
            switch (s.op) {
            case Op::Open:
                result = Open(id);
                break;
            case Op::Close:
                // Skips the checks below, as there is no result to compare.
                Close(id);
                continue;
            case Op::Pattern:
                result =
                    Api<decltype(&Orvelo_Set_Pattern)>("Orvelo_Set_Pattern")(id, 4, pattern, 1, 0);
                break;
            case Op::Range:
                result = Api<decltype(&Orvelo_Set_Range)>("Orvelo_Set_Range")(id, (BYTE)s.value);
                break;
            case Op::Start:
                result = Api<decltype(&Orvelo_Start_Adc)>("Orvelo_Start_Adc")(id, 1000, 1, 1, 0);
                break;
            case Op::Stop:
                result = Api<decltype(&Orvelo_Stop_Adc)>("Orvelo_Stop_Adc")(id);
                break;
            case Op::Status:
            case Op::Sampling:
                result = Api<decltype(&Orvelo_Get_Status)>("Orvelo_Get_Status")(id, &status);
                // After a failed call the status still holds the sentinel, so its bit 0 would tell
                // nothing.
                if (s.op == Op::Sampling && result == 0) {
                    EXPECT_EQ(status & 1, s.value);
                }
                break;
            case Op::Fetch:
                result = Fetch(id, s.value, data.data());
                break;
            case Op::Single:
                // The sample goes into status, which brings it under the same sentinel check as a
                // status read.
                result = Api<decltype(&Orvelo_Single_Sample)>("Orvelo_Single_Sample")(id, s.value,
                                                                                      &status);
                break;
            case Op::Write:
                result = Api<decltype(&Orvelo_Pio_Write)>("Orvelo_Pio_Write")(id, (BYTE)s.value);
                break;
            case Op::Read:
                result = Api<decltype(&Orvelo_Pio_Read)>("Orvelo_Pio_Read")(id, &port);
                break;
            }
            EXPECT_EQ(result, s.result);
            // A failed call must leave the caller's memory alone, even when part of the data had
            // arrived, as with a short read.
            if (result != 0) {
                EXPECT_EQ(status, kSentinel);
                EXPECT_EQ(port, 0xEE);
                // ASSERT ends the run at the first changed element, where EXPECT could report up
                // to 65536 of them.
                for (int v : data)
                    ASSERT_EQ(v, kSentinel);
            }
        }
    }
};

TEST_F(Session, EachBoardFaultGivesTheResultCodesOfTheApiTable) {
    // The number after @ counts a board's exchanges from 1, and those made while opening it do not
    // count. With "0:unplug@3" the pattern is exchange 1, the range is 2, and the status read is
    // the first to fail. A trailing + extends the fault to the exchanges after that one.
    struct {
        const char *faults;
        std::vector<Step> steps;
    } cases[] = {
        // Once: the refused start has no effect, the next one works.
        {"0:refuse@2",
         {{Op::Open, 0},
          {Op::Pattern, 0},
          {Op::Start, ORVELO_REFUSED},
          {Op::Sampling, 0, 0, 0},
          {Op::Start, 0},
          {Op::Sampling, 0, 0, 1}}},
        // From then on, for the commands with a status byte; counted afresh after an open.
        {"0:refuse@2+",
         {{Op::Open, 0},
          {Op::Pattern, 0},
          {Op::Start, ORVELO_REFUSED},
          {Op::Single, ORVELO_REFUSED, 0, 3},
          {Op::Pattern, ORVELO_REFUSED},
          {Op::Status, 0},
          {Op::Fetch, 0, 0, 16},
          {Op::Close, 0},
          {Op::Open, 0},
          {Op::Start, 0},
          {Op::Start, ORVELO_REFUSED}}},
        // One command kind, every time; the other board is not touched.
        {"0:refuse=single",
         {{Op::Open, 0},
          {Op::Open, 0, 1},
          {Op::Start, 0},
          {Op::Single, ORVELO_REFUSED, 0, 2},
          {Op::Pattern, 0},
          {Op::Single, ORVELO_REFUSED, 0, 2},
          {Op::Single, 0, 1, 2}}},
        {"0:refuse=pattern@1",
         {{Op::Open, 0}, {Op::Pattern, ORVELO_REFUSED}, {Op::Pattern, 0}, {Op::Start, 0}}},
        // Unplugged: every transfer fails, and the board is gone from the scan.
        {"0:unplug@3",
         {{Op::Open, 0},
          {Op::Pattern, 0},
          {Op::Range, 0, 0, 1},
          {Op::Status, ORVELO_FAILED},
          {Op::Fetch, ORVELO_FAILED, 0, 64},
          {Op::Stop, ORVELO_FAILED},
          {Op::Write, ORVELO_FAILED, 0, 0x12},
          {Op::Close, 0},
          {Op::Open, ORVELO_OPEN_NOT_FOUND},
          {Op::Open, ORVELO_OPEN_NOT_FOUND},
          {Op::Open, 0, 1},
          {Op::Fetch, 0, 1, 64}}},
        {"1:unplug", {{Op::Open, 0, 1}, {Op::Status, ORVELO_FAILED, 1}, {Op::Open, 0}}},
        // Short once, then whole again.
        {"0:short@2",
         {{Op::Open, 0}, {Op::Status, 0}, {Op::Status, ORVELO_FAILED}, {Op::Status, 0}}},
        // Short from then on: operations that use the response fail, the others
        // accept any read.
        {"0:short@1+",
         {{Op::Open, 0},
          {Op::Fetch, ORVELO_FAILED, 0, 65536},
          {Op::Single, ORVELO_FAILED, 0, 1},
          {Op::Read, ORVELO_FAILED},
          {Op::Status, ORVELO_FAILED},
          {Op::Start, ORVELO_FAILED},
          {Op::Stop, 0},
          {Op::Range, 0, 0, 2},
          {Op::Write, 0, 0, 0x34}}},
        {"0:timeout@2",
         {{Op::Open, 0},
          {Op::Fetch, 0, 0, 1000},
          {Op::Fetch, ORVELO_FAILED, 0, 1000},
          {Op::Fetch, 0, 0, 1000},
          {Op::Read, 0}}},
        {"0:timeout@1+", {{Op::Open, 0}, {Op::Stop, ORVELO_FAILED}, {Op::Range, ORVELO_FAILED}}},
        // The first entry that hits an exchange applies.
        {"0:short@2;0:timeout@2+",
         {{Op::Open, 0}, {Op::Read, 0}, {Op::Read, ORVELO_FAILED}, {Op::Stop, ORVELO_FAILED}}},
        // At load: the driver.
        {"nodriver", {{Op::Open, ORVELO_OPEN_NO_DRIVER}, {Op::Open, ORVELO_OPEN_NO_DRIVER, 1}}},
        {"olddriver", {{Op::Open, ORVELO_OPEN_NOT_FOUND}, {Op::Open, ORVELO_OPEN_NOT_FOUND, 1}}},
        {"toomany", {{Op::Open, ORVELO_OPEN_TOO_MANY_DEVICES}}},
        {" TooMany ; 5:short ;", {{Op::Open, ORVELO_OPEN_TOO_MANY_DEVICES}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        // ORVELO_SIM_BOARDS stays unset, so boards 0 and 1 are attached, and a row can use board 1
        // to show that a fault on board 0 leaves it alone.
        Load({{"ORVELO_SIM_FAULTS", c.faults}});
        Run(c.steps);
        // A valid setting prints nothing. That includes odd spacing, mixed case, a trailing
        // semicolon and a fault for board 5, which is not attached.
        EXPECT_EQ(Errors(), "");
    }
}

TEST_F(Session, AnUnpluggedBoardStaysGoneUntilTheDllIsReloaded) {
    // The stop below is the first exchange after the open, so it is the one that meets the
    // unplugging.
    Load({{"ORVELO_SIM_FAULTS", "0:unplug@1"}});
    Run({{Op::Open, 0}, {Op::Stop, ORVELO_FAILED}, {Op::Close, 0}, {Op::Open, 6}});
    Unload();
    // The new setting names board 1 alone. Board 0 therefore works again only if the reload has
    // dropped its unplugged state.
    Load({{"ORVELO_SIM_FAULTS", "1:short"}});
    Run({{Op::Open, 0}, {Op::Stop, 0}, {Op::Fetch, 0, 0, 100}});
}

TEST_F(Session, ATimeOutAfterADelayBlocksAtLeastThatLong) {
    // Waits 150 ms at the second exchange and then fails it.
    Load({{"ORVELO_SIM_FAULTS", "0:timeout=150@2"}});
    // Uses up exchange 1, so that the timed call below is the delayed one.
    Run({{Op::Open, 0}, {Op::Status, 0}});
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    Run({{Op::Status, ORVELO_FAILED}});
    QueryPerformanceCounter(&after);
    // Only a lower bound is checked, so a busy machine cannot fail the test.
    EXPECT_GE(Seconds(before, after), 0.150);
    // Without a + the fault is spent after one exchange, and the third succeeds.
    Run({{Op::Status, 0}});
}

TEST_F(SimulatedBoards, PacingMakesAWholeFetchLastAtLeastItsTransferTime) {
    // The slowest rate with a short fetch, lest the test wait 13 s.
    struct {
        // In MB/s, with 1 MB taken as 1,000,000 bytes.
        const char *pace;
        int samples;
    } cases[] = {{"2", 65536}, {"40", 65536}, {"12.5", 65536}, {"10000", 65536}, {"0.01", 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pace);
        Load({{"ORVELO_SIM_PACE", c.pace}});
        ASSERT_EQ(Open(0), ORVELO_OPEN_OK);
        std::vector<int> data(c.samples);
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        ASSERT_EQ(Fetch(0, c.samples, data.data()), ORVELO_OK);
        QueryPerformanceCounter(&after);
        // A sample takes two bytes: 65536 samples at 2 MB/s need 131072 / 2000000 = 0.066 s, and
        // 512 samples at 0.01 MB/s need 1024 / 10000 = 0.102 s.
        EXPECT_GE(Seconds(before, after), 2 * c.samples / (atof(c.pace) * 1e6));
    }
}

// Time stamps masked; otherwise byte for byte.
std::string Masked(const std::string &trace) {
    // Matches the stamp at the start of a line only, and $1 puts back the newline matched with it.
    // "12.000345 board 0 open" becomes "T board 0 open".
    return std::regex_replace(trace, std::regex("(^|\n)[0-9]+\\.[0-9]{6} "), "$1T ");
}

TEST_F(Session, TheTraceOfAShortSessionMatchesTheGoldenFile) {
    std::string tracePath = Temporary_Path("trace.txt");
    Load({{"ORVELO_SIM_TRACE", tracePath},
          {"ORVELO_SIM_FAULTS", "0:refuse=start@4;0:short@6;0:timeout@7;1:unplug@2"}});
    // The steps are laid out to hit the faults by number. On board 0 the pattern, range and write
    // are exchanges 1 to 3, the first start is 4 (refused), the second is 5, the status is 6
    // (short) and the first fetch is 7 (timed out). On board 1 the stop is exchange 2, which
    // unplugs it. An added step shifts the numbers after it and changes the golden file.
    Run({{Op::Open, 0},
         {Op::Pattern, 0},
         {Op::Range, 0, 0, 1},
         {Op::Write, 0, 0, 0x5A},
         {Op::Start, ORVELO_REFUSED},
         {Op::Start, 0},
         {Op::Status, ORVELO_FAILED},
         {Op::Fetch, ORVELO_FAILED, 0, 8},
         {Op::Fetch, 0, 0, 8},
         {Op::Fetch, 0, 0, 4096},
         {Op::Single, 0, 0, 2},
         {Op::Read, 0},
         {Op::Stop, 0},
         {Op::Close, 0},
         {Op::Open, 0, 1},
         {Op::Status, 0, 1},
         {Op::Stop, ORVELO_FAILED, 1},
         {Op::Close, 0, 1},
         {Op::Open, ORVELO_OPEN_NOT_FOUND, 1}});
    // Read after unloading, when the DLL can add nothing more to the trace.
    Unload();
    std::string trace = Masked(Read_File(tracePath));
    // Deleted before the comparison, so a mismatch leaves no file behind.
    DeleteFileA(tracePath.c_str());
    // With this variable set, the golden file is rewritten first and the comparison below then
    // passes by itself, so the change in the file has to be checked by eye.
    if (getenv("ORVELO_UPDATE_GOLDEN"))
        std::ofstream(ORVELO_GOLDEN_TRACE, std::ios::binary) << trace;
    EXPECT_EQ(trace, Read_File(ORVELO_GOLDEN_TRACE));
}

TEST_F(SimulatedBoards, TwoThreadsTracingTwoBoardsWriteWholeLines) {
    std::string tracePath = Temporary_Path("threads.txt");
    Load({{"ORVELO_SIM_TRACE", tracePath}});
    ASSERT_EQ(Open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(Open(1), ORVELO_OPEN_OK);
    constexpr int kRounds = 300;
    // Each thread keeps to its own board and buffers; what the two share is the DLL and its trace
    // file.
    auto work = [&](short id) {
        std::vector<int> data(512);
        int value = 0;
        auto single = Api<decltype(&Orvelo_Single_Sample)>("Orvelo_Single_Sample");
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(Fetch(id, 512, data.data()), ORVELO_OK);
            EXPECT_EQ(single(id, i % 8, &value), ORVELO_OK);
        }
    };
    std::thread zero(work, 0), one(work, 1);
    // Both threads must have ended before Unload, since they call into the DLL.
    zero.join();
    one.join();
    Unload();
    std::istringstream trace(Read_File(tracePath));
    DeleteFileA(tracePath.c_str());
    // 512 is 0x0200, sent high byte first as 02 00, and the samples make 1024 bytes, of which the
    // trace shows the first eight. The captured board number decides which counter goes up.
    const std::regex fetch("[0-9]+\\.[0-9]{6} board ([01]) Cmd_Get_Datas 60 02 00 00 00 -> "
                           "1024 bytes: ([0-9a-f]{2} ){8}\\.\\.\\."),
        single(
            "[0-9]+\\.[0-9]{6} board ([01]) Cmd_Single_Sample 90 0[0-7] 00 -> 01( [0-9a-f]{2}){2}"),
        other("[0-9]+\\.[0-9]{6} board [01] (open|close|Cmd_Get_Board_Id a0 00 -> 01 0[01])");
    int fetches[2] = {}, singles[2] = {};
    std::string line;
    std::smatch match;
    // regex_match has to cover the whole line, so a line broken up by the other thread's output
    // fits none of the three patterns and is reported.
    while (std::getline(trace, line)) {
        if (std::regex_match(line, match, fetch))
            ++fetches[match[1] == "1"];
        else if (std::regex_match(line, match, single))
            ++singles[match[1] == "1"];
        else
            EXPECT_TRUE(std::regex_match(line, other)) << line;
    }
    // The exact totals also catch lines that were lost, which the patterns alone would not notice.
    for (int board = 0; board < 2; ++board) {
        EXPECT_EQ(fetches[board], kRounds);
        EXPECT_EQ(singles[board], kRounds);
    }
}

TEST_F(SimulatedBoards, AMalformedSettingIsNamedOnStandardErrorAndAttachesNoBoard) {
    // Positions in the messages count characters from 1: in "0,300" the bad entry starts at 3. For
    // "1," the position is 3, one past the end, where an ID was still expected.
    struct {
        const char *name, *value, *message;
    } cases[] = {
        {"ORVELO_SIM_BOARDS", "3,x,300,4", "at 3: expected a board ID (0-255)"},
        {"ORVELO_SIM_BOARDS", "0,300", "at 3: expected a board ID (0-255)"},
        {"ORVELO_SIM_BOARDS", "0;1", "at 2: expected ',' or the end"},
        {"ORVELO_SIM_BOARDS", "1,", "at 3: expected a board ID (0-255)"},
        {"ORVELO_SIM_BOARDS", "none,1", "at 1: expected a board ID (0-255)"},
        {"ORVELO_SIM_FAULTS", "0:refus",
         "at 3: expected a fault kind (refuse, unplug, short, timeout)"},
        {"ORVELO_SIM_FAULTS", "x",
         "at 1: expected a board ID (0-255) or nodriver, olddriver, toomany"},
        {"ORVELO_SIM_FAULTS", "nodriver;0-short", "at 11: expected ':' after the board ID"},
        {"ORVELO_SIM_FAULTS", "256:short", "at 1: expected a board ID (0-255)"},
        {"ORVELO_SIM_FAULTS", "0:refuse=stop",
         "at 10: expected a command kind (start, pattern, single)"},
        {"ORVELO_SIM_FAULTS", "0:timeout=300001",
         "at 11: expected a delay in milliseconds (0-300000)"},
        {"ORVELO_SIM_FAULTS", "0:timeout=", "at 11: expected a delay in milliseconds (0-300000)"},
        {"ORVELO_SIM_FAULTS", "0:short@0", "at 9: expected an exchange number (1 or more)"},
        {"ORVELO_SIM_FAULTS", "0:short@", "at 9: expected an exchange number (1 or more)"},
        {"ORVELO_SIM_FAULTS", "0:short@2x", "at 10: expected '+', ';' or the end"},
        {"ORVELO_SIM_FAULTS", "0:short@2++", "at 11: expected ';' or the end"},
        {"ORVELO_SIM_FAULTS", "0:unplug=3", "at 9: expected '@N', '@N+', ';' or the end"},
        {"ORVELO_SIM_FAULTS", "toomany 1", "at 9: expected ';' or the end"},
        {"ORVELO_SIM_FAULTS", "0:short;1:bogus",
         "at 11: expected a fault kind (refuse, unplug, short, timeout)"},
        {"ORVELO_SIM_PACE", "fast",
         "at 1: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), "
         "or 0 for none"},
        {"ORVELO_SIM_PACE", "40MB",
         "at 3: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), "
         "or 0 for none"},
        {"ORVELO_SIM_PACE", "-5",
         "at 1: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), "
         "or 0 for none"},
        {"ORVELO_SIM_PACE", "0.0099",
         "at 1: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), "
         "or 0 for none"},
        {"ORVELO_SIM_PACE", "10000.0001",
         "at 1: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), "
         "or 0 for none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Load({{c.name, c.value}});
        // Compares the whole output, so a setting with several bad entries, such as "3,x,300,4",
        // must report the first one and nothing else.
        EXPECT_EQ(Errors(), std::string(c.name) + ": " + c.message + "\n");
        // A mistake in one setting keeps all boards away, including valid ones listed beside the
        // bad entry and the default boards 0 and 1 when the bad setting is the pace or the faults.
        for (short id = 0; id < 16; ++id)
            EXPECT_EQ(Open(id), ORVELO_OPEN_NOT_FOUND) << "board " << id;
    }

    // A trace file that cannot be made is an error of the same kind.
    Load({{"ORVELO_SIM_TRACE", "Z:\\no\\such\\folder\\trace.txt"}});
    // rfind with start position 0 tests whether the text begins with this message. Whatever
    // follows it is left open, and the full text is printed on failure.
    EXPECT_EQ(Errors().rfind(
                  "ORVELO_SIM_TRACE: cannot create the file Z:\\no\\such\\folder\\trace.txt", 0),
              0u)
        << Errors();
    EXPECT_EQ(Open(0), ORVELO_OPEN_NOT_FOUND);
}

TEST_F(SimulatedBoards, TraceToStandardErrorAndSettingsWithoutFaultsChangeNothing) {
    Load({{"ORVELO_SIM_TRACE", "-"},
          {"ORVELO_SIM_FAULTS", ""},
          {"ORVELO_SIM_PACE", "0"},
          {"ORVELO_SIM_BOARDS", "4"}});
    ASSERT_EQ(Open(4), ORVELO_OPEN_OK);
    int data[4] = {};
    EXPECT_EQ(Fetch(4, 4, data), ORVELO_OK);
    // Closed before the output is read, so that the last line of the expected trace is already
    // there.
    Close(4);
    std::string errors = Masked(Errors());
    // The first open and close belong to the search that asks the board for its ID; the second
    // pair is the session. The samples are sent high byte first and follow the wave for channel 0
    // in range 0: 4095 plus 64 * 4 for board 4 is 4351, or 10 ff, and each later sample adds 163,
    // so the next is 4514, or 11 a2.
    EXPECT_EQ(errors, "T board 4 open\n"
                      "T board 4 Cmd_Get_Board_Id a0 00 -> 01 04\n"
                      "T board 4 close\n"
                      "T board 4 open\n"
                      "T board 4 Cmd_Get_Datas 60 00 04 00 00 -> 10 ff 11 a2 12 45 12 e8\n"
                      "T board 4 close\n");
}

} // namespace
