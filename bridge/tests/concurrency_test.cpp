// Calls from several threads through the bridge: each thread has a channel
// of its own and a thread of its own in the host, so that calls on different
// boards run at the same time, as they do in-process.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

constexpr int kFetches = 12, kSamples = 65536;

class Concurrency : public ::testing::Test {
  protected:
    Bridge bridge;
    void TearDown() override {
        bridge.Unload();
        for (const char *name : {"ORVELO_SIM_FAULTS", "ORVELO_SIM_PACE", "STAND_IN_LOG"})
            SetEnvironmentVariableA(name, nullptr);
    }

    // Every sample of kFetches fetches of a board, in the order delivered.
    std::vector<int> Fetch_All(short id, short *failed) {
        std::vector<int> samples((size_t)kFetches * kSamples);
        *failed = 0;
        for (int i = 0; i < kFetches && !*failed; ++i)
            *failed = bridge.Get_Datas(id, kSamples, samples.data() + (size_t)i * kSamples);
        return samples;
    }
};

TEST_F(Concurrency, TwoThreadsFetchingTwoBoardsEachGetTheirBoardsSamplesInOrder) {
    SetEnvironmentVariableA("ORVELO_SIM_PACE", "200");
    // One thread after the other first, for what each board delivers.
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.Device_Open(1), ORVELO_OPEN_OK);
    short failed;
    std::vector<int> alone[2] = {Fetch_All(0, &failed), {}};
    ASSERT_EQ(failed, 0);
    alone[1] = Fetch_All(1, &failed);
    ASSERT_EQ(failed, 0);
    ASSERT_NE(alone[0], alone[1]);
    bridge.Unload();

    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.Device_Open(1), ORVELO_OPEN_OK);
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
    // The stand-in library's fetch of N lasts N ms: board 0's 3 s.
    std::string folder = Folder_With_Stand_In("long-fetch");
    ASSERT_FALSE(folder.empty());
    std::string log = folder + "\\stand-in.log";
    SetEnvironmentVariableA("STAND_IN_LOG", log.c_str());
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.Device_Open(1), ORVELO_OPEN_OK);
    std::atomic<bool> longCallReturned{false};
    short longResult = -1;
    std::vector<int> data(kSamples);
    std::thread longFetch([&] {
        longResult = bridge.Get_Datas(0, 3000, data.data());
        longCallReturned = true;
    });
    ASSERT_TRUE(Wait_For_Text(log, "board 0 fetch begins", 10000));

    std::vector<int> other(kSamples);
    int value = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(bridge.Get_Datas(1, 1, other.data()), ORVELO_OK);
        ASSERT_EQ(bridge.Single_Sample(1, 0, &value), ORVELO_OK);
    }
    EXPECT_FALSE(longCallReturned) << "board 1's calls waited for board 0's";
    longFetch.join();
    EXPECT_EQ(longResult, ORVELO_OK);
    SetEnvironmentVariableA("STAND_IN_LOG", nullptr);
}

TEST_F(Concurrency, ThreadsThatEndTakeTheirChannelsAlong) {
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    std::vector<DWORD> before = Thread_Ids_Of(hosts[0]), serving;
    for (int i = 0; i < 24; ++i) {
        std::thread t([&] {
            int status = 0;
            EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_OK);
            std::vector<DWORD> now = Thread_Ids_Of(hosts[0]);
            for (DWORD id : now)
                if (!std::binary_search(before.begin(), before.end(), id)) serving.push_back(id);
        });
        t.join();
    }
    // Each thread's own host thread ends after it.
    EXPECT_GE(serving.size(), 24u);
    EXPECT_TRUE(Wait_Threads_Gone(serving, 10000)) << "a channel's thread in the host did not end";
    EXPECT_EQ(Hosts_Of(GetCurrentProcessId()), hosts) << "one host per process";
}

} // namespace
