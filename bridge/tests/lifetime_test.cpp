// When the host starts and ends: on the first open only; after its death
// every board counts as closed and the next open starts another; and it
// never outlives its program, which may unload the bridge or be killed with
// boards open. The simulated boards' trace shows which boards were closed.
#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The child program of ProgramKilledWithBoardsOpen: opens boards 0 and 1,
// says so and waits to be killed.
struct Child {
    Child() {
        char ready[32];
        if (!GetEnvironmentVariableA("BRIDGE_TEST_CHILD", ready, sizeof ready)) return;
        Bridge bridge;
        if (!bridge.Load() || bridge.open(0) != 0 || bridge.open(1) != 0) ExitProcess(3);
        SetEvent((HANDLE)(uintptr_t)strtoull(ready, nullptr, 16));
        Sleep(INFINITE);
    }
} child;

class Lifetime : public ::testing::Test {
  protected:
    Bridge bridge;
    std::string trace;

    void SetUp() override {
        trace = Temporary_Folder("trace") + "\\trace.txt";
        SetEnvironmentVariableA("ORVELO_SIM_TRACE", trace.c_str());
    }
    void TearDown() override {
        bridge.Unload();
        for (const char *name : {"ORVELO_SIM_FAULTS", "ORVELO_SIM_TRACE", "BRIDGE_TEST_CHILD"})
            SetEnvironmentVariableA(name, nullptr);
    }
    std::vector<DWORD> Hosts() { return Hosts_Of(GetCurrentProcessId()); }
};

TEST_F(Lifetime, OnlyAnOpenStartsTheHostAndOneServesTheWholeProcess) {
    ASSERT_TRUE(bridge.Load());
    int status = -1;
    EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.stopAdc(15), ORVELO_NOT_OPEN);
    bridge.close(3);
    EXPECT_TRUE(Hosts().empty());
    EXPECT_EQ(status, -1);

    EXPECT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    EXPECT_EQ(hosts.size(), 1u);
    short other = -1;
    std::thread([&] { other = bridge.open(1); }).join();
    EXPECT_EQ(other, ORVELO_OPEN_OK);
    EXPECT_EQ(Hosts(), hosts);
}

TEST_F(Lifetime, HostKilledDuringAFetch) {
    // Board 0's first exchange waits 20 s: long after the kill.
    SetEnvironmentVariableA("ORVELO_SIM_FAULTS", "0:timeout=20000@1");
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.open(1), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);

    std::vector<int> data(65536, -7);
    short result = -1;
    DWORD took = 0;
    std::thread fetch([&] {
        DWORD start = GetTickCount();
        result = bridge.getDatas(0, 65536, data.data());
        took = GetTickCount() - start;
    });
    Sleep(300);
    HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, hosts[0]);
    ASSERT_TRUE(host && TerminateProcess(host, 9));
    CloseHandle(host);
    fetch.join();
    EXPECT_EQ(result, ORVELO_FAILED);
    EXPECT_LT(took, 10000u) << "the call waited for the board, not for the host";
    EXPECT_EQ(data, std::vector<int>(65536, -7));

    int status = -1;
    EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.stopAdc(1), ORVELO_NOT_OPEN);
    EXPECT_TRUE(Hosts().empty());

    SetEnvironmentVariableA("ORVELO_SIM_FAULTS", nullptr);
    EXPECT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> again = Hosts();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again, hosts);
    EXPECT_EQ(bridge.getDatas(0, 1000, data.data()), ORVELO_OK);
    EXPECT_EQ(bridge.stopAdc(1), ORVELO_NOT_OPEN);
}

TEST_F(Lifetime, HostKilledBetweenCallsLeavesEveryBoardClosed) {
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, hosts[0]);
    ASSERT_TRUE(host && TerminateProcess(host, 9));
    CloseHandle(host);
    ASSERT_GE(Wait_Gone(hosts[0], 2000), 0);

    // A thread without a channel yet, then one with a channel to the dead host.
    short fresh = -1;
    std::thread([&] { fresh = bridge.stopAdc(0); }).join();
    EXPECT_EQ(fresh, ORVELO_NOT_OPEN);
    int status = -1;
    EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(status, -1);
    std::thread([&] { fresh = bridge.open(0); }).join();
    EXPECT_EQ(fresh, ORVELO_OPEN_OK);
    EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_OK);
}

TEST_F(Lifetime, HostCrashEndsItAtOnceWithItsExceptionCode) {
    std::string folder = Folder_With_Stand_In("crashing");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, hosts[0]);
    ASSERT_TRUE(host);

    int status = -1;
    EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_FAILED);
    EXPECT_EQ(status, -1);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(host, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(host, &code));
    EXPECT_EQ(code, (DWORD)EXCEPTION_ACCESS_VIOLATION);
    CloseHandle(host);
    EXPECT_EQ(bridge.stopAdc(0), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.open(0), ORVELO_OPEN_OK);
}

TEST_F(Lifetime, WithoutAHostOrItsLibraryOpenFailsAndNothingIsOpen) {
    struct {
        const char *name;
        std::vector<const char *> files;
    } folders[] = {{"alone", {"ORVELO.dll"}}, {"no-library", {"ORVELO.dll", "orvelo_host32.exe"}}};
    for (const auto &f : folders) {
        SCOPED_TRACE(f.name);
        std::string folder = Temporary_Folder(f.name);
        for (const char *file : f.files)
            Copy_Into(folder, file);
        ASSERT_TRUE(bridge.Load(folder));
        EXPECT_EQ(bridge.open(0), ORVELO_OPEN_NO_DRIVER);
        int status = -1;
        EXPECT_EQ(bridge.getStatus(0, &status), ORVELO_NOT_OPEN);
        EXPECT_EQ(bridge.open(0), ORVELO_OPEN_NO_DRIVER);
        EXPECT_TRUE(Hosts().empty());
        bridge.Unload();
    }
}

TEST_F(Lifetime, BridgeUnloadedWithBoardsOpen) {
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.open(1), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    DWORD start = GetTickCount();
    bridge.Unload();
    long gone = Wait_Gone(hosts[0], 2000);
    EXPECT_GE(gone, 0) << "the host outlived the bridge";
    EXPECT_LE(GetTickCount() - start, 1000u);
    std::string lines = Read_File(trace);
    EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
    EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
}

TEST_F(Lifetime, ProgramKilledWithBoardsOpen) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE ready = CreateEventA(&inherit, TRUE, FALSE, nullptr);
    char value[32];
    snprintf(value, sizeof value, "%llx", (unsigned long long)(uintptr_t)ready);
    SetEnvironmentVariableA("BRIDGE_TEST_CHILD", value);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" --gtest_filter=None";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program = {};
    ASSERT_TRUE(CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &program));
    SetEnvironmentVariableA("BRIDGE_TEST_CHILD", nullptr);
    HANDLE waits[2] = {ready, program.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
    std::vector<DWORD> hosts = Hosts_Of(program.dwProcessId);
    ASSERT_EQ(hosts.size(), 1u);

    ASSERT_TRUE(TerminateProcess(program.hProcess, 9));
    long gone = Wait_Gone(hosts[0], 3000);
    EXPECT_GE(gone, 0) << "the host outlived its program";
    EXPECT_LE(gone, 1000) << "the host took more than a second";
    std::string lines = Read_File(trace);
    EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
    EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
    for (HANDLE h : {ready, program.hProcess, program.hThread})
        CloseHandle(h);
}

} // namespace
