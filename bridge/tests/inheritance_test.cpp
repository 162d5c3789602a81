// Handles across the two processes. The host inherits nothing: the
// program's own inheritable handles stay out of it (a stand-in ORVELO32.dll
// says from inside the host whether a handle value names one of the
// program's objects; the same objects put there on purpose show that it can
// tell). The bridge's handles are never inheritable, not even while a host
// starts, so another child of the program gets none of them. And neither
// side keeps a handle once its use is over.
#include "client.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace {

// As a child started with BRIDGE_TEST_COUNT_HANDLES: ends at once, with the
// number of handles it began with (inherited ones among them) as its status.
struct Handle_Counting_Child {
    Handle_Counting_Child() {
        if (GetEnvironmentVariableA("BRIDGE_TEST_COUNT_HANDLES", nullptr, 0))
            ExitProcess(Handle_Count());
    }
} countingChild;

// Starts the counting child, inheriting whatever is inheritable, and gives
// its count.
DWORD Count_In_A_Child() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return 0;
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(child.hProcess, &code);
    else
        TerminateProcess(child.hProcess, 0);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return code;
}

// The answer bits of the stand-in's Orvelo_Start_Adc(0, candidate, reference, 0, 0).
constexpr short kIsHandle = 1, kSameObject = 2;

TEST(Inheritance, TheProgramsInheritableHandlesStayOutOfTheHost) {
    std::string folder = Folder_With_Stand_In("probing");
    ASSERT_FALSE(folder.empty());

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE event = CreateEventA(&inherit, TRUE, FALSE, nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    HANDLE file = CreateFileA((folder + "\\file").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    struct {
        const char *name;
        HANDLE handle;
    } own[] = {
        {"event", event}, {"pipe read end", readEnd}, {"pipe write end", writeEnd}, {"file", file}};
    for (const auto &o : own) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(o.handle, &flags) && flags & HANDLE_FLAG_INHERIT)
            << o.name;
    }

    Bridge bridge;
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_DUP_HANDLE, FALSE, hosts[0]);
    ASSERT_TRUE(host);
    auto probe = [&](HANDLE candidate, HANDLE reference) {
        return bridge.Start_Adc(0, (int)(uintptr_t)candidate, (int)(uintptr_t)reference, 0, 0);
    };

    for (const auto &o : own) {
        SCOPED_TRACE(o.name);
        // Two copies of the object in the host, at values of the host's choosing.
        HANDLE placed[2] = {};
        for (HANDLE &p : placed)
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), o.handle, host, &p, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(probe(placed[0], placed[1]), kIsHandle | kSameObject);
        // A copy that landed on the program's value shows the value was free.
        if (placed[0] != o.handle && placed[1] != o.handle) {
            EXPECT_EQ(probe(o.handle, placed[0]) & kSameObject, 0)
                << "the host inherited the program's handle " << o.handle;
        }
        for (HANDLE p : placed)
            DuplicateHandle(host, p, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    }

    bridge.Unload();
    for (HANDLE h : {host, event, readEnd, writeEnd, file})
        CloseHandle(h);
}

TEST(Inheritance, ChildrenStartedWhileHostsStartGetNoneOfTheBridgesHandles) {
    SetEnvironmentVariableA("BRIDGE_TEST_COUNT_HANDLES", "1");
    DWORD alone = Count_In_A_Child();
    ASSERT_GT(alone, 0u);
    std::atomic<bool> stop{false};
    std::vector<DWORD> counts;
    std::thread starter([&] {
        while (!stop)
            counts.push_back(Count_In_A_Child());
    });
    // Every load starts a host at its first open.
    Bridge bridge;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(bridge.Load());
        EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
        EXPECT_EQ(bridge.Device_Open(1), ORVELO_OPEN_OK);
        bridge.Unload();
    }
    stop = true;
    starter.join();
    SetEnvironmentVariableA("BRIDGE_TEST_COUNT_HANDLES", nullptr);
    ASSERT_FALSE(counts.empty());
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], alone)
            << "child " << i << " of " << counts.size() << " inherited handles of the bridge";
}

// Runs `work` on a thread of the system's own and waits for its end. Not a
// std::thread: its runtime (winpthreads) makes the event of a mutex of its
// own the first time two threads contend for it, and keeps it, which a
// loaded machine makes happen at any round.
template <typename Work> bool On_A_Thread_Of_Its_Own(Work work) {
    auto *held = new Work(std::move(work)); // the thread's, should it outlast the wait
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void *w) -> DWORD {
            auto *work = static_cast<Work *>(w);
            (*work)();
            delete work;
            return 0;
        },
        held, 0, nullptr);
    if (!thread) {
        delete held;
        return false;
    }
    bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

TEST(Handles, NoneIsLeftInTheProgram) {
    Bridge bridge;
    auto round = [&] {
        ASSERT_TRUE(bridge.Load());
        ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
        // Each thread's first call makes its channel; its end takes it.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(On_A_Thread_Of_Its_Own([getStatus = bridge.Get_Status] {
                int status = 0;
                EXPECT_EQ(getStatus(0, &status), ORVELO_OK);
            }));
        bridge.Device_Close(0);
        bridge.Unload();
    };
    round(); // whatever the system makes once for a process
    std::vector<HANDLE> before = Open_Handles();
    for (int i = 0; i < 3; ++i)
        round();
    EXPECT_EQ(Open_Handles().size(), before.size())
        << "left open: " << Handles_Added(before, Open_Handles());

    // A host that died: its handles go with the first call that finds it gone.
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, hosts[0]);
    ASSERT_TRUE(host && TerminateProcess(host, 9));
    WaitForSingleObject(host, 5000);
    CloseHandle(host);
    int status = 0;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(Open_Handles().size(), before.size())
        << "handles of the dead host are still held: " << Handles_Added(before, Open_Handles());
    bridge.Unload();
    EXPECT_EQ(Open_Handles().size(), before.size())
        << "left open: " << Handles_Added(before, Open_Handles());
}

TEST(Handles, NoneIsLeftInTheHost) {
    Bridge bridge;
    DWORD id = Open_On_Stand_In(bridge, "counting", 1);
    ASSERT_NE(id, 0u);
    std::vector<DWORD> hosts = {id};
    // The stand-in's single sample is the host's handle count.
    int before = 0, after = 0;
    ASSERT_EQ(bridge.Single_Sample(0, 0, &before), ORVELO_OK);
    std::vector<DWORD> serving = Thread_Ids_Of(hosts[0]);
    for (int i = 0; i < 24; ++i)
        std::thread([&] {
            int count = 0;
            EXPECT_EQ(bridge.Single_Sample(0, 0, &count), ORVELO_OK);
        }).join();
    // The threads that served them, gone.
    std::vector<DWORD> now = Thread_Ids_Of(hosts[0]), added;
    for (DWORD id : now)
        if (!std::binary_search(serving.begin(), serving.end(), id)) added.push_back(id);
    EXPECT_TRUE(Wait_Threads_Gone(added, 10000)) << "a channel's thread in the host did not end";
    ASSERT_EQ(bridge.Single_Sample(0, 0, &after), ORVELO_OK);
    EXPECT_EQ(after, before);
    bridge.Unload();
}

// The host, started as the bridge starts it from a folder with the stand-in
// library, and one board channel to it.
class Started_Host : public ::testing::Test {
  protected:
    bridge::Host host;
    bridge::Channel channel;

    bridge::Started Start(const bridge::Start_Options &options = bridge::Start_Options()) {
        std::string folder = Folder_With_Stand_In("started");
        DWORD error = 0;
        bridge::Started s = bridge::Host_Start(
            &host, std::wstring(folder.begin(), folder.end()).c_str(), &error, options);
        lastError = error;
        return s;
    }
    void TearDown() override {
        bridge::Channel_Destroy(&channel);
        bridge::Host_Release(&host);
    }
    // The stand-in's Single_Sample(0, probe): what it says from inside the host.
    int Probe(int probe) {
        bridge::Request *r = channel.Req();
        std::memset(r, 0, sizeof *r);
        r->function = bridge::kSingle_Sample;
        r->args[0] = probe;
        r->flags = bridge::kPointerGiven;
        if (bridge::Channel_Exchange(&channel, host.process, bridge::kCallLimitMs) !=
            bridge::Exchanged::kAnswered)
            return -2;
        return channel.Rep()->value;
    }
    DWORD lastError = 0;
};

// The host serves only the program whose section holds the nonce of its
// command line.
TEST_F(Started_Host, AHostWhoseNonceDoesNotMatchServesNothing) {
    bridge::Start_Options wrong;
    wrong.nonceChange = 1;
    EXPECT_EQ(Start(wrong), bridge::Started::kNoHost);
    EXPECT_EQ(lastError, (DWORD)ERROR_PROCESS_ABORTED);
    EXPECT_TRUE(Hosts_Of(GetCurrentProcessId()).empty());
    EXPECT_EQ(Start(), bridge::Started::kReady) << lastError;
}

// Each handle the bridge gives the host, read back inside the host: exactly
// the access its use needs, the program's process no more than SYNCHRONIZE.
// And the host asks to be shut down after the program.
TEST_F(Started_Host, TheHostHoldsEachHandleWithTheLeastAccess) {
    ASSERT_EQ(Start(), bridge::Started::kReady) << lastError;
    ASSERT_TRUE(bridge::Channel_Create(&channel, bridge::kChannelBytes));
    bool hung = false;
    ASSERT_TRUE(bridge::Host_Add_Channel(&host, &channel, &hung));
    const int sectionAccess = SECTION_MAP_READ | SECTION_MAP_WRITE;
    struct {
        const char *what;
        uint32_t value;
        int access;
    } handles[] = {
        {"the program", host.given.program, SYNCHRONIZE},
        {"the job", host.given.job, 0},
        {"the control section", host.given.section, sectionAccess},
        {"the control request event", host.given.request, SYNCHRONIZE},
        {"the control reply event", host.given.reply, EVENT_MODIFY_STATE},
        {"a channel's section", channel.given[0], sectionAccess},
        {"a channel's request event", channel.given[1], SYNCHRONIZE},
        {"a channel's reply event", channel.given[2], EVENT_MODIFY_STATE},
    };
    for (const auto &h : handles) {
        SCOPED_TRACE(h.what);
        ASSERT_NE(h.value, 0u);
        EXPECT_EQ(Probe((int)h.value), h.access);
    }
    EXPECT_EQ(Probe(-1), 0x100) << "the host's shutdown level";
}

} // namespace
