// Calls from several threads through the bridge: each thread has a channel
// of its own and a thread of its own in the host, so that calls on different
// boards run at the same time, as they do in-process.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kFetches = 12, kSamples = 65536;

class Concurrency : public ::testing::Test {
  protected:
    Bridge bridge;
    void TearDown() override {
        bridge.Unload();
        for (const char *name : {"ORVELO_SIM_FAULTS", "ORVELO_SIM_PACE"})
            SetEnvironmentVariableA(name, nullptr);
    }

    // Every sample of kFetches fetches of a board, in the order delivered.
    std::vector<int> Fetch_All(short id, short *failed) {
        std::vector<int> samples((size_t)kFetches * kSamples);
        *failed = 0;
        for (int i = 0; i < kFetches && !*failed; ++i)
            *failed = bridge.getDatas(id, kSamples, samples.data() + (size_t)i * kSamples);
        return samples;
    }
};

TEST_F(Concurrency, TwoThreadsFetchingTwoBoardsEachGetTheirBoardsSamplesInOrder) {
    SetEnvironmentVariableA("ORVELO_SIM_PACE", "200");
    // One thread after the other first, for what each board delivers.
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.open(1), ORVELO_OPEN_OK);
    short failed;
    std::vector<int> alone[2] = {Fetch_All(0, &failed), {}};
    ASSERT_EQ(failed, 0);
    alone[1] = Fetch_All(1, &failed);
    ASSERT_EQ(failed, 0);
    ASSERT_NE(alone[0], alone[1]);
    bridge.Unload();

    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.open(1), ORVELO_OPEN_OK);
    std::vector<int> together[2];
    short results[2];
    std::thread first([&] { together[0] = Fetch_All(0, &results[0]); });
    std::thread second([&] { together[1] = Fetch_All(1, &results[1]); });
    first.join();
    second.join();
    for (int id = 0; id < 2; ++id) {
        EXPECT_EQ(results[id], 0) << "board " << id;
        EXPECT_TRUE(together[id] == alone[id]) << "board " << id << "'s samples differ";
    }
}

TEST_F(Concurrency, ALongFetchOnOneBoardDoesNotHoldUpAnother) {
    // Board 0's first exchange after its open waits 3 s and then fails.
    SetEnvironmentVariableA("ORVELO_SIM_FAULTS", "0:timeout=3000@1");
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.open(1), ORVELO_OPEN_OK);
    std::atomic<bool> longCallReturned{false};
    short longResult = -1;
    std::vector<int> data(kSamples);
    std::thread longFetch([&] {
        longResult = bridge.getDatas(0, kSamples, data.data());
        longCallReturned = true;
    });
    Sleep(200); // for board 0's call to reach the simulated read

    std::vector<int> other(kSamples);
    int status = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(bridge.getDatas(1, kSamples, other.data()), ORVELO_OK);
        ASSERT_EQ(bridge.getStatus(1, &status), ORVELO_OK);
    }
    EXPECT_FALSE(longCallReturned) << "board 1's calls waited for board 0's";
    longFetch.join();
    EXPECT_EQ(longResult, ORVELO_FAILED);
}

TEST_F(Concurrency, ThreadsThatEndTakeTheirChannelsAlong) {
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    DWORD before = Threads_Of(hosts[0]);
    for (int i = 0; i < 24; ++i) {
        std::thread t([&] {
            int status = 0;
            EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_OK);
        });
        t.join();
    }
    // Each thread's own host thread ends soon after it.
    DWORD after = 0;
    for (int wait = 0; wait < 100; ++wait) {
        if ((after = Threads_Of(hosts[0])) <= before + 1) break;
        Sleep(10);
    }
    EXPECT_LE(after, before + 1);
    EXPECT_EQ(Hosts_Of(GetCurrentProcessId()), hosts) << "one host per process";
}

} // namespace
