// Sixteen boards driven at once, one thread each: every board's data stays
// its own and in sequence, and everything closes cleanly afterwards.
#include "fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr int kBoards = 16;
constexpr int kRounds = 40;
constexpr int kCallsPerRound = 6;

struct BoardRun {
    short id = 0;
    uint64_t fetched = 0; // samples this thread has taken so far
    uint32_t singles = 0;
    int calls = 0;
    std::vector<std::string> faults; // what went wrong, for the main thread to report
};

void Note(BoardRun &run, int round, const std::string &what) {
    if (run.faults.size() < 5)
        run.faults.push_back("board " + std::to_string(run.id) + " round " + std::to_string(round) +
                             ": " + what);
}

// The thread of one board: fetches of changing sizes, single samples, range
// changes and port traffic, each checked against the board's own sequence.
void Drive(const sim::Board &board, BoardRun &run) {
    std::vector<int> data(1001);
    for (int round = 0; round < kRounds; ++round) {
        int count = 1 + (round * 97 + run.id * 31) % 1000;
        data.assign(data.size(), -1);
        if (api.Get_Datas(run.id, count, data.data()) != ORVELO_OK) Note(run, round, "fetch");
        for (int i = 0; i < count; ++i)
            if (data[i] != board.Sample(run.fetched + i)) {
                Note(run, round, "sample " + std::to_string(run.fetched + i));
                break;
            }
        if (data[count] != -1) Note(run, round, "fetch wrote past its count");
        run.fetched += count;

        unsigned char range = (unsigned char)(round & 3);
        if (api.Set_Range(run.id, range) != ORVELO_OK) Note(run, round, "range");
        int channel = (round + run.id) & 7, value = -1;
        short result = api.Single_Sample(run.id, channel, &value);
        // Single() reads the range just set; only this thread changes this board.
        if (result != ORVELO_OK || value != board.Single((uint8_t)channel, run.singles++))
            Note(run, round, "single sample");

        unsigned char port = (unsigned char)(run.id * 16 + round), back = 0;
        if (api.Pio_Write(run.id, port) != ORVELO_OK) Note(run, round, "port write");
        if (api.Pio_Read(run.id, &back) != ORVELO_OK || back != port) Note(run, round, "port read");

        int status = -1;
        if (api.Get_Status(run.id, &status) != ORVELO_OK || ((status >> 4) & 3) != range)
            Note(run, round, "status");
        run.calls += kCallsPerRound;
    }
}

using ManyBoards = OrveloTest;

TEST_F(ManyBoards, SixteenBoardsOneThreadEach) {
    std::vector<sim::Board *> boards;
    for (int id = 0; id < kBoards; ++id) {
        sim::Board &board = driver.Add_Board((uint8_t)id);
        board.seed = (uint16_t)(0x1000 * id + 7); // each board's sequence is its own
        boards.push_back(&board);
    }
    // Opens and closes never overlap one another; operations on different
    // boards may.
    for (short id = 0; id < kBoards; ++id)
        ASSERT_EQ(api.Device_Open(id), ORVELO_OPEN_OK);
    driver.Clear_Log();

    std::vector<BoardRun> runs(kBoards);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kBoards; ++i) {
        runs[i].id = (short)i;
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kBoards)
                std::this_thread::yield();
            Drive(*boards[i], runs[i]);
        });
    }
    for (std::thread &t : threads)
        t.join();

    int calls = 0;
    for (int i = 0; i < kBoards; ++i) {
        SCOPED_TRACE(i);
        EXPECT_THAT(runs[i].faults, ::testing::IsEmpty());
        // Nothing fetched twice or lost between the calls.
        EXPECT_EQ(boards[i]->fetched, runs[i].fetched);
        EXPECT_EQ(boards[i]->singles, runs[i].singles);
        calls += runs[i].calls;
    }
    EXPECT_EQ(driver.Open_Handles(), (size_t)kBoards);
    EXPECT_EQ(driver.Registered_Devices(), (size_t)kBoards);
    Close_All();
    EXPECT_EQ(driver.Open_Handles(), 0u);
    EXPECT_EQ(driver.Registered_Devices(), 0u);
    printf("[ many boards ] %d threads, %d calls\n", kBoards, calls);
    fflush(stdout);
}

} // namespace
