// When the host starts and ends: on the first open only; after its death
// every board counts as closed and the next open starts another; and it
// never outlives its program, which may unload the bridge or be killed with
// boards open. The simulated boards' trace shows which boards were closed.
#include "client.h"
#include "test_support.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <thread>

namespace {

std::string Variable(const char *name) {
    char value[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n < sizeof value ? value : "";
}

// A program that lets nobody take a handle from it: everyone may wait on
// it and ask its name, no more. False when that did not take.
bool Harden_Own_Process() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return false;
    EXPLICIT_ACCESSA allowed = {};
    allowed.grfAccessPermissions = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    allowed.grfAccessMode = SET_ACCESS;
    allowed.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    allowed.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    allowed.Trustee.ptstrName = (LPSTR)everyone;
    PACL acl = nullptr;
    bool set = SetEntriesInAclA(1, &allowed, nullptr, &acl) == ERROR_SUCCESS &&
               SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
    HANDLE pull = OpenProcess(PROCESS_DUP_HANDLE, FALSE, GetCurrentProcessId());
    if (pull) CloseHandle(pull);
    return set && !pull;
}

BOOL WINAPI Refuse_Assignment(HANDLE, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The 12 bytes of a jump to `target`: mov rax, target; jmp rax.
std::array<unsigned char, 12> Jump_To(const void *target) {
    std::array<unsigned char, 12> jump = {0x48, 0xB8};
    auto address = (uint64_t)(uintptr_t)target;
    std::memcpy(&jump[2], &address, 8);
    jump[10] = 0xFF;
    jump[11] = 0xE0;
    return jump;
}

// Writes `code` over kernel32's entry point `name`, which the bridge's
// imports reach, keeping what was there in `saved` when given: the entry,
// null when it could not be written.
unsigned char *Overwrite_Entry(const char *name, const std::array<unsigned char, 12> &code,
                               std::array<unsigned char, 12> *saved = nullptr) {
    auto *entry = (unsigned char *)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
    DWORD was = 0;
    if (!entry || !VirtualProtect(entry, code.size(), PAGE_EXECUTE_READWRITE, &was)) return nullptr;
    if (saved) std::memcpy(saved->data(), entry, code.size());
    std::memcpy(entry, code.data(), code.size());
    VirtualProtect(entry, code.size(), was, &was);
    FlushInstructionCache(GetCurrentProcess(), entry, code.size());
    return entry;
}

// AssignProcessToJobObject refused, as Windows refuses it where the
// program's job cannot hold another (UI limits).
bool Refuse_Jobs() {
    if (!Overwrite_Entry("AssignProcessToJobObject", Jump_To((void *)&Refuse_Assignment)))
        return false;
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    bool refused = !AssignProcessToJobObject(job, GetCurrentProcess());
    CloseHandle(job);
    return refused;
}

// TerminateProcess as Windows does it to a process with a driver request
// pending: it returns at once and the process goes only once the request is
// cancelled, here `lateMs` later. Undone when it goes.
class Late_Termination {
  public:
    explicit Late_Termination(DWORD lateMs) {
        late = lateMs;
        terminate = (Nt_Terminate)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                         "NtTerminateProcess");
        if (terminate)
            armed = Overwrite_Entry("TerminateProcess", Jump_To((void *)&Terminate_Late), &saved);
    }
    ~Late_Termination() {
        if (armed) Overwrite_Entry("TerminateProcess", saved);
        AcquireSRWLockExclusive(&ends);
        for (HANDLE t : waiting) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        waiting.clear();
        ReleaseSRWLockExclusive(&ends);
    }
    bool Armed() const { return armed; }
    // How many ends were put off.
    static size_t Ended() {
        AcquireSRWLockShared(&ends);
        size_t n = waiting.size();
        ReleaseSRWLockShared(&ends);
        return n;
    }

  private:
    using Nt_Terminate = LONG(NTAPI *)(HANDLE, LONG);
    static inline Nt_Terminate terminate = nullptr;
    static inline DWORD late = 0;
    static inline SRWLOCK ends =
        SRWLOCK_INIT; // the system's: a mutex of the runtime keeps an event
    static inline std::vector<HANDLE> waiting; // the threads that end a process late
    std::array<unsigned char, 12> saved = {};
    bool armed = false;

    static BOOL WINAPI Terminate_Late(HANDLE process, UINT code) {
        HANDLE mine = nullptr;
        if (GetProcessId(process) == GetCurrentProcessId() ||
            !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &mine,
                             PROCESS_TERMINATE | SYNCHRONIZE, FALSE, 0))
            return terminate(process, (LONG)code) >= 0;
        struct End {
            HANDLE process;
            UINT code;
        } *end = new End{mine, code};
        HANDLE t = CreateThread(
            nullptr, 0,
            [](void *given) -> DWORD {
                auto *e = static_cast<End *>(given);
                if (WaitForSingleObject(e->process, late) == WAIT_TIMEOUT)
                    terminate(e->process, (LONG)e->code);
                CloseHandle(e->process);
                delete e;
                return 0;
            },
            end, 0, nullptr);
        AcquireSRWLockExclusive(&ends);
        waiting.push_back(t);
        ReleaseSRWLockExclusive(&ends);
        return TRUE;
    }
};

// The child program of the tests that end a program with boards open: loads
// the bridge from BRIDGE_TEST_CHILD_FOLDER (or beside it), with
// BRIDGE_TEST_CHILD_HARDEN hardens its own process first, with
// BRIDGE_TEST_CHILD_NO_NEST has every job refuse it, opens boards 0 and 1, and with
// BRIDGE_TEST_CHILD_FETCH=N begins Get_Datas(0, N) on a thread of its own; then it says so and
// waits to be killed or, with BRIDGE_TEST_CHILD_EXIT, exits itself once the stand-in library has
// begun the fetch.
struct Child {
    Child() {
        std::string ready = Variable("BRIDGE_TEST_CHILD");
        if (ready.empty()) return;
        static Bridge bridge;
        if (!Variable("BRIDGE_TEST_CHILD_HARDEN").empty() && !Harden_Own_Process()) ExitProcess(4);
        if (!Variable("BRIDGE_TEST_CHILD_NO_NEST").empty() && !Refuse_Jobs()) ExitProcess(5);
        if (!bridge.Load(Variable("BRIDGE_TEST_CHILD_FOLDER")) || bridge.Device_Open(0) != 0 ||
            bridge.Device_Open(1) != 0)
            ExitProcess(3);
        int fetch = atoi(Variable("BRIDGE_TEST_CHILD_FETCH").c_str());
        if (fetch > 0) {
            static std::vector<int> data(65536);
            CreateThread(
                nullptr, 0,
                [](void *count) -> DWORD {
                    return (DWORD)bridge.Get_Datas(0, (int)(intptr_t)count, data.data());
                },
                (void *)(intptr_t)fetch, 0, nullptr);
        }
        SetEvent((HANDLE)(uintptr_t)strtoull(ready.c_str(), nullptr, 16));
        if (!Variable("BRIDGE_TEST_CHILD_EXIT").empty() &&
            Wait_For_Text(Variable("STAND_IN_LOG"), "board 0 fetch begins", 20000))
            ExitProcess(0);
        Sleep(INFINITE);
    }
} child;

// Starts this program as the child above, with the given variables, and
// waits until it has its boards open.
PROCESS_INFORMATION Start_Child(const std::vector<std::pair<const char *, std::string>> &with) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE ready = CreateEventA(&inherit, TRUE, FALSE, nullptr);
    char value[32];
    snprintf(value, sizeof value, "%llx", (unsigned long long)(uintptr_t)ready);
    SetEnvironmentVariableA("BRIDGE_TEST_CHILD", value);
    for (const auto &w : with)
        SetEnvironmentVariableA(w.first, w.second.c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" --gtest_filter=None";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program = {};
    BOOL started = CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &program);
    SetEnvironmentVariableA("BRIDGE_TEST_CHILD", nullptr);
    for (const auto &w : with)
        SetEnvironmentVariableA(w.first, nullptr);
    HANDLE waits[2] = {ready, program.hProcess};
    if (!started || WaitForMultipleObjects(2, waits, FALSE, 20000) != WAIT_OBJECT_0) {
        if (started) TerminateProcess(program.hProcess, 9);
        ADD_FAILURE() << "the child did not open its boards";
    }
    CloseHandle(ready);
    return program;
}

// Runs `call` on a thread of its own and gives its result, or fails the
// test and ends the program when it has not returned within `limit` ms.
template <typename F> short Within(DWORD limit, F call) {
    struct Run {
        F call;
        short result;
        HANDLE done;
    } run = {call, -1, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::thread t([&run] {
        run.result = run.call();
        SetEvent(run.done);
    });
    if (WaitForSingleObject(run.done, limit) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the call did not return within " << limit << " ms";
        ExitProcess(1);
    }
    t.join();
    CloseHandle(run.done);
    return run.result;
}

// Get_Datas on a thread of its own: its result, the thread's last-error
// value after it, and how long it took.
struct Timed_Fetch {
    std::vector<int> data;
    short result = -1;
    DWORD error = 0, took = 0;
    std::thread thread;

    Timed_Fetch(Bridge &bridge, short board, int count, int fill = 0) : data(65536, fill) {
        thread = std::thread([this, &bridge, board, count] {
            DWORD start = GetTickCount();
            result = bridge.Get_Datas(board, count, data.data());
            error = GetLastError();
            took = GetTickCount() - start;
        });
    }
    ~Timed_Fetch() {
        if (thread.joinable()) thread.join(); // after a failed assertion too
    }
};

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
        for (const char *name : {"ORVELO_SIM_FAULTS", "ORVELO_SIM_TRACE", "STAND_IN_LOG",
                                 "STAND_IN_CLOSE_MS", "STAND_IN_LOAD_MS", "STAND_IN_DETACH_MS"})
            SetEnvironmentVariableA(name, nullptr);
    }
    // Board 0 open, its host killed and gone, and nothing in the bridge told.
    void Open_Board_0_And_Kill_The_Host() {
        ASSERT_TRUE(bridge.Load());
        ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
        std::vector<DWORD> hosts = Hosts();
        ASSERT_EQ(hosts.size(), 1u);
        HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, hosts[0]);
        ASSERT_TRUE(host && TerminateProcess(host, 9));
        CloseHandle(host);
        ASSERT_GE(Wait_Gone(hosts[0], 2000), 0);
    }
    // The bridge loaded from a folder with the stand-in library (its log is
    // `log`), boards 0 to boards - 1 open, and its one host.
    void Open_On_Stand_In(const char *name, std::string *log, short boards, DWORD *host,
                          const char *bridgeFile = "ORVELO.dll") {
        *log = Temporary_Folder(name) + "\\stand-in.log";
        SetEnvironmentVariableA("STAND_IN_LOG", log->c_str());
        *host = ::Open_On_Stand_In(bridge, name, boards, bridgeFile);
        ASSERT_NE(*host, 0u);
    }
    // A folder with the stand-in library, whose log is `log`.
    std::string Stand_In(const char *name, std::string *log) {
        std::string folder = Folder_With_Stand_In(name);
        *log = folder + "\\stand-in.log";
        SetEnvironmentVariableA("STAND_IN_LOG", log->c_str());
        return folder;
    }
    std::vector<DWORD> Hosts() { return Hosts_Of(GetCurrentProcessId()); }
};

TEST_F(Lifetime, OnlyAnOpenStartsTheHostAndOneServesTheWholeProcess) {
    ASSERT_TRUE(bridge.Load());
    int status = -1;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Stop_Adc(15), ORVELO_NOT_OPEN);
    bridge.Device_Close(3);
    EXPECT_TRUE(Hosts().empty());
    EXPECT_EQ(status, -1);

    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    EXPECT_EQ(hosts.size(), 1u);
    short other = -1;
    std::thread([&] { other = bridge.Device_Open(1); }).join();
    EXPECT_EQ(other, ORVELO_OPEN_OK);
    EXPECT_EQ(Hosts(), hosts);
}

TEST_F(Lifetime, HostKilledDuringAFetch) {
    std::string log;
    DWORD first = 0;
    ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("killed", &log, 2, &first));
    std::vector<DWORD> hosts = {first};

    // The stand-in's fetch of 20000 lasts 20 s: long after the kill.
    Timed_Fetch fetch(bridge, 0, 20000, -7);
    ASSERT_TRUE(Wait_For_Text(log, "board 0 fetch begins", 10000));
    HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, hosts[0]);
    ASSERT_TRUE(host && TerminateProcess(host, 9));
    CloseHandle(host);
    fetch.thread.join();
    EXPECT_EQ(fetch.result, ORVELO_FAILED);
    EXPECT_EQ(fetch.error, (DWORD)ERROR_PROCESS_ABORTED);
    EXPECT_LT(fetch.took, 10000u) << "the call waited for the board, not for the host";
    EXPECT_EQ(fetch.data, std::vector<int>(65536, -7));

    int status = -1;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Stop_Adc(1), ORVELO_NOT_OPEN);
    EXPECT_TRUE(Hosts().empty());

    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    std::vector<DWORD> again = Hosts();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again, hosts);
    EXPECT_EQ(bridge.Get_Datas(0, 1, fetch.data.data()), ORVELO_OK);
}

// A host stalled for longer than the old take limit (5 s) but alive: every
// call waits for it and gives the library's answer, and nothing is closed.
TEST_F(Lifetime, ASlowHostIsNotADeadOne) {
    for (DWORD stall : {6000, 20000}) {
        SCOPED_TRACE(stall);
        std::string log;
        DWORD host = 0;
        ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("slow", &log, 2, &host));
        // A fetch in progress, a call on a channel and one that needs a new one.
        short fetch = -1, call = -1, fresh = -1;
        std::vector<int> data(65536);
        std::thread fetching([&] { fetch = bridge.Get_Datas(1, 300, data.data()); });
        ASSERT_TRUE(Wait_For_Text(log, "board 1 fetch begins", 10000));
        Suspend_Process(host);
        std::thread calling([&] { call = bridge.Stop_Adc(0); });
        std::thread another([&] { fresh = bridge.Pio_Write(0, 5); });
        Sleep(stall);
        Resume_Process(host);
        fetching.join();
        calling.join();
        another.join();
        EXPECT_EQ(fetch, ORVELO_OK);
        EXPECT_EQ(call, ORVELO_OK);
        EXPECT_EQ(fresh, ORVELO_OK);
        EXPECT_EQ(Hosts(), std::vector<DWORD>{host});
        EXPECT_EQ(bridge.Stop_Adc(1), ORVELO_OK);
        std::string lines = Read_File(log);
        EXPECT_EQ(lines.find("close"), std::string::npos) << lines;
        bridge.Unload();
    }
}

// With the call limit short (a test build), a host that does not answer
// within it, because it hangs or a call it took never returns, is ended:
// that call gives 2 with ERROR_TIMEOUT, the other boards' calls return, and
// every board counts as closed.
TEST_F(Lifetime, ACallThatOutlivesItsLimitEndsTheHostAndEveryCallReturns) {
    std::string log;
    DWORD host = 0;
    ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("outlived", &log, 2, &host, kShortLimitsBridge));
    // The stand-in's fetches of 60 s, far past the limit; board 1's begins
    // a second later, so that board 0's limit comes first.
    std::vector<int> other(65536);
    Timed_Fetch overdue(bridge, 0, 60000);
    ASSERT_TRUE(Wait_For_Text(log, "board 0 fetch begins", 10000));
    Sleep(1000);
    EXPECT_EQ(Within(60000, [&] { return bridge.Get_Datas(1, 60000, other.data()); }),
              ORVELO_FAILED);
    overdue.thread.join();
    EXPECT_EQ(overdue.result, ORVELO_FAILED);
    EXPECT_EQ(overdue.error, (DWORD)ERROR_TIMEOUT);
    EXPECT_GE(overdue.took, kShortCallLimitMs);
    EXPECT_LT(overdue.took, 30000u) << "the call waited for the board, not for its limit";
    EXPECT_GE(Wait_Gone(host, 2000), 0) << "the host was left running";
    EXPECT_EQ(bridge.Stop_Adc(1), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_OK);
}

TEST_F(Lifetime, AHungHostIsEndedAndEveryCallReturns) {
    std::string log;
    std::vector<DWORD> hosts = {0};
    ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("hung", &log, 1, &hosts[0], kShortLimitsBridge));
    Suspend_Process(hosts[0]);

    // Both a thread with a channel and one that needs a new one.
    DWORD error = 0;
    EXPECT_EQ(Within(60000,
                     [&] {
                         short r = bridge.Stop_Adc(0);
                         error = GetLastError();
                         return r;
                     }),
              ORVELO_FAILED);
    EXPECT_EQ(error, (DWORD)ERROR_TIMEOUT);
    EXPECT_GE(Wait_Gone(hosts[0], 2000), 0) << "the hung host was left running";
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_OK);

    hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    Suspend_Process(hosts[0]);
    EXPECT_EQ(Within(60000, [&] { return bridge.Device_Open(3); }), ORVELO_OPEN_NO_DRIVER);
    EXPECT_GE(Wait_Gone(hosts[0], 2000), 0);
}

// A host that does not end when it is ended (on Windows, one whose driver
// request is not cancelled). The call that found it hung returns after the
// call limit and the host's own limit, not later; meanwhile no call is sent
// to it: a call on a channel and a thread's first call give what a closed
// board gives, and an open starts the next host, each once that limit has
// passed rather than after a limit of its own. The old host goes when the
// bridge lets go of it, and no handle is left behind.
TEST_F(Lifetime, AHostThatDoesNotEndWhenEndedHoldsNothingUpPastItsLimit) {
    constexpr DWORD kBoth = kShortCallLimitMs + bridge::kHostGoneLimitMs, kLateMs = 20000;
    {
        // Whatever the system makes once for a process that does this.
        std::string log;
        DWORD host = 0;
        ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("unending", &log, 1, &host, kShortLimitsBridge));
        Suspend_Process(host);
        Resume_Process(host);
        HANDLE caller = CreateThread(
            nullptr, 0,
            [](void *b) -> DWORD { return (DWORD) static_cast<Bridge *>(b)->Stop_Adc(0); }, &bridge,
            0, nullptr);
        WaitForSingleObject(caller, 20000);
        CloseHandle(caller);
        bridge.Unload();
    }
    std::vector<HANDLE> before = Open_Handles();
    {
        std::string log;
        DWORD old = 0;
        ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In("unending", &log, 2, &old, kShortLimitsBridge));
        struct Call {
            const char *what;
            bool early;    // given a channel before the host stalls
            DWORD startMs; // after the stall
            std::function<short()> call;
            std::vector<short> want; // any of these
            DWORD error;
            short result = -1;
            DWORD lastError = 0;
            long long endedUs = 0;
        };
        std::vector<Call> calls;
        calls.push_back({"the call that finds it hung",
                         true,
                         0,
                         [&] { return bridge.Stop_Adc(0); },
                         {ORVELO_FAILED},
                         ERROR_TIMEOUT});
        // Not open, or, when the open below took the lock first, the next
        // host's stand-in answer (0 for anything): never the old host's.
        const std::vector<short> notOpen = {ORVELO_NOT_OPEN, ORVELO_OK};
        calls.push_back({"a call on a channel", true, kShortCallLimitMs + 1000,
                         [&] { return bridge.Stop_Adc(1); }, notOpen, ERROR_SUCCESS});
        calls.push_back({"a thread's first call", false, kShortCallLimitMs + 1000,
                         [&] { return bridge.Pio_Write(0, 5); }, notOpen, ERROR_SUCCESS});
        calls.push_back({"an open",
                         false,
                         kShortCallLimitMs + 1000,
                         [&] { return bridge.Device_Open(0); },
                         {ORVELO_OPEN_OK},
                         ERROR_SUCCESS});
        Late_Termination late(kLateMs);
        ASSERT_TRUE(late.Armed());
        HANDLE stalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<HANDLE> ready, threads;
        std::vector<std::function<void()>> bodies;
        long long stallUs = 0;
        bodies.reserve(calls.size());
        for (Call &c : calls) {
            ready.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            bodies.push_back([&c, &stallUs, stalled, this, made = ready.back()] {
                unsigned char port = 0;
                if (c.early) bridge.Pio_Read(0, &port); // a channel of its own
                SetEvent(made);
                WaitForSingleObject(stalled, INFINITE);
                Sleep(c.startMs);
                c.result = c.call();
                c.lastError = GetLastError();
                c.endedUs = Now_Us() - stallUs;
            });
            // The system's threads: the runtime's keep an event of their own.
            threads.push_back(CreateThread(
                nullptr, 0,
                [](void *body) -> DWORD {
                    (*static_cast<std::function<void()> *>(body))();
                    return 0;
                },
                &bodies.back(), 0, nullptr));
        }
        EXPECT_EQ(WaitForMultipleObjects((DWORD)ready.size(), ready.data(), TRUE, 20000),
                  WAIT_OBJECT_0);
        Suspend_Process(old);
        stallUs = Now_Us();
        SetEvent(stalled);
        EXPECT_EQ(WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, 60000),
                  WAIT_OBJECT_0);
        for (const Call &c : calls) {
            SCOPED_TRACE(c.what);
            EXPECT_TRUE(std::find(c.want.begin(), c.want.end(), c.result) != c.want.end())
                << "gave " << c.result;
            EXPECT_EQ(c.lastError, c.error);
            EXPECT_LE(c.endedUs, (kBoth + 3000) * 1000ll) << "held up past the host's limit";
        }
        EXPECT_GE(calls[0].endedUs, (kBoth - 500) * 1000ll) << "the host was not kept alive";
        EXPECT_GE(calls[3].endedUs, (kBoth - 500) * 1000ll)
            << "the next host started while the old one was being ended";
        EXPECT_GE(Late_Termination::Ended(), 1u);
        std::vector<DWORD> hosts = Hosts();
        EXPECT_EQ(hosts.size(), 2u) << "the old host was let go before its last channel";
        // This thread's channel is the last to the old host; it goes once
        // its end is done.
        EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_OK);
        EXPECT_GE(Wait_Gone(old, kLateMs), 0) << "the old host was left running";
        EXPECT_EQ(Hosts().size(), 1u);
        bridge.Unload();
        for (const std::vector<HANDLE> &handles : {ready, threads})
            for (HANDLE h : handles)
                CloseHandle(h);
        CloseHandle(stalled);
    }
    std::vector<HANDLE> after = Open_Handles();
    EXPECT_EQ(after.size(), before.size()) << "left open: " << Handles_Added(before, after);
}

// The host runs at the program's priority class from its start, and follows
// a change at the program's next new channel.
TEST_F(Lifetime, TheHostRunsAtTheProgramsPriorityClass) {
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
    ASSERT_TRUE(bridge.Load());
    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hosts[0]);
    ASSERT_TRUE(host);
    EXPECT_EQ(GetPriorityClass(host), (DWORD)HIGH_PRIORITY_CLASS);
    for (DWORD priority : {BELOW_NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS}) {
        ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), priority));
        short r = -1;
        std::thread([&] { r = bridge.Stop_Adc(0); }).join();
        EXPECT_EQ(r, ORVELO_OK);
        EXPECT_EQ(GetPriorityClass(host), priority);
    }
    CloseHandle(host);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

// A library whose load takes longer than the host's start may (a scanner
// looking at a new DLL): the first open waits for it.
TEST_F(Lifetime, ALibraryThatLoadsSlowlyIsWaitedFor) {
    std::string log;
    SetEnvironmentVariableA("STAND_IN_LOAD_MS", "15000");
    std::string folder = Stand_In("slow-load", &log);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(bridge.Load(folder));
    DWORD start = GetTickCount();
    EXPECT_EQ(Within(120000, [&] { return bridge.Device_Open(0); }), ORVELO_OPEN_OK)
        << "last error " << GetLastError();
    EXPECT_GE(GetTickCount() - start, 15000u) << "the stand-in did not take its time";
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_OK);
    SetEnvironmentVariableA("STAND_IN_LOAD_MS", nullptr);
}

TEST_F(Lifetime, HostKilledBetweenCallsLeavesEveryBoardClosed) {
    ASSERT_NO_FATAL_FAILURE(Open_Board_0_And_Kill_The_Host());

    // A thread without a channel yet, then one with a channel to the dead host.
    short fresh = -1;
    std::thread([&] { fresh = bridge.Stop_Adc(0); }).join();
    EXPECT_EQ(fresh, ORVELO_NOT_OPEN);
    int status = -1;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(status, -1);
    std::thread([&] { fresh = bridge.Device_Open(0); }).join();
    EXPECT_EQ(fresh, ORVELO_OPEN_OK);
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_OK);
}

TEST_F(Lifetime, AThreadWhoseChannelOutlivedItsHostIsTheFirstToCall) {
    ASSERT_NO_FATAL_FAILURE(Open_Board_0_And_Kill_The_Host());

    // This thread's channel is the dead host's, and nobody has noticed yet.
    int status = -1;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_OK);
    short other = -1;
    std::thread([&] { other = bridge.Get_Status(0, &status); }).join();
    EXPECT_EQ(other, ORVELO_OK);
}

TEST_F(Lifetime, HostCrashEndsItAtOnceWithItsExceptionCode) {
    std::string folder = Folder_With_Stand_In("crashing");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, hosts[0]);
    ASSERT_TRUE(host);

    int status = -1;
    EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_FAILED);
    EXPECT_EQ(status, -1);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(host, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(host, &code));
    EXPECT_EQ(code, (DWORD)EXCEPTION_ACCESS_VIOLATION);
    CloseHandle(host);
    EXPECT_EQ(bridge.Stop_Adc(0), ORVELO_NOT_OPEN);
    EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
}

TEST_F(Lifetime, WithoutAHostOrItsLibraryOpenFailsAndNothingIsOpen) {
    struct {
        const char *name;
        std::vector<const char *> files;
        DWORD error; // the thread's last-error value after the open
    } folders[] = {{"alone", {"ORVELO.dll"}, ERROR_FILE_NOT_FOUND},
                   {"no-library", {"ORVELO.dll", "orvelo_host32.exe"}, ERROR_MOD_NOT_FOUND}};
    for (const auto &f : folders) {
        SCOPED_TRACE(f.name);
        std::string folder = Temporary_Folder(f.name);
        for (const char *file : f.files)
            Copy_Into(folder, file);
        ASSERT_TRUE(bridge.Load(folder));
        EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_NO_DRIVER);
        EXPECT_EQ(GetLastError(), f.error);
        int status = -1;
        EXPECT_EQ(bridge.Get_Status(0, &status), ORVELO_NOT_OPEN);
        EXPECT_EQ(bridge.Device_Open(0), ORVELO_OPEN_NO_DRIVER);
        EXPECT_TRUE(Hosts().empty());
        bridge.Unload();
    }
}

TEST_F(Lifetime, BridgeUnloadedWithBoardsOpen) {
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    ASSERT_EQ(bridge.Device_Open(1), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, hosts[0]);
    ASSERT_TRUE(host);
    DWORD start = GetTickCount();
    bridge.Unload();
    // Gone, and its boards closed, by the time FreeLibrary returns.
    EXPECT_EQ(WaitForSingleObject(host, 0), WAIT_OBJECT_0) << "the host outlived the bridge";
    CloseHandle(host);
    EXPECT_LE(GetTickCount() - start, 3000u) << "longer than the host's own deadline";
    std::string lines = Read_File(trace);
    EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
    EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
}

// A thread that called before the bridge was unloaded and goes on running:
// the slot where the bridge kept that thread's channel, freed by the unload,
// holds nothing any more (so nothing can reach the freed channel), and once
// the bridge is loaded again the thread finds no board open and opens one.
TEST_F(Lifetime, AThreadThatOutlivesAnUnloadStartsAfreshAfterAReload) {
    struct Thread {
        Bridge *bridge = nullptr;
        DWORD slot = 0; // the bridge's
        HANDLE go[3] = {}, done[3] = {};
        bool heldAtOpen = false, clearedAtUnload = false;
        short before = -1, reopened = -1, after = -1;
    } t;
    t.bridge = &bridge;
    for (int i = 0; i < 3; ++i) {
        t.go[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        t.done[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    // The bridge's slot is the lowest free one when it loads.
    t.slot = TlsAlloc();
    TlsFree(t.slot);
    ASSERT_TRUE(bridge.Load());
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void *given) -> DWORD {
            auto &t = *static_cast<Thread *>(given);
            WaitForSingleObject(t.go[0], INFINITE);
            bool empty = !TlsGetValue(t.slot);
            t.heldAtOpen =
                t.bridge->Device_Open(0) == ORVELO_OPEN_OK && empty && TlsGetValue(t.slot);
            SetEvent(t.done[0]);
            WaitForSingleObject(t.go[1], INFINITE); // the bridge unloaded
            t.clearedAtUnload = !TlsGetValue(t.slot);
            SetEvent(t.done[1]);
            WaitForSingleObject(t.go[2], INFINITE); // and loaded again
            int status = 0;
            t.before = t.bridge->Get_Status(0, &status);
            t.reopened = t.bridge->Device_Open(0);
            t.after = t.bridge->Get_Status(0, &status);
            SetEvent(t.done[2]);
            return 0;
        },
        &t, 0, nullptr);
    ASSERT_TRUE(thread);
    auto step = [&](int i) {
        SetEvent(t.go[i]);
        return WaitForSingleObject(t.done[i], 60000) == WAIT_OBJECT_0;
    };
    ASSERT_TRUE(step(0));
    ASSERT_TRUE(t.heldAtOpen) << "the thread's channel is not in slot " << t.slot;
    bridge.Unload();
    EXPECT_EQ(Last_Open_Or_Close(Read_File(trace), 0), "close");
    ASSERT_TRUE(step(1));
    EXPECT_TRUE(t.clearedAtUnload) << "the freed channel is still in the thread's slot";
    ASSERT_TRUE(bridge.Load());
    ASSERT_TRUE(step(2));
    EXPECT_EQ(t.before, ORVELO_NOT_OPEN);
    EXPECT_EQ(t.reopened, ORVELO_OPEN_OK);
    EXPECT_EQ(t.after, ORVELO_OK);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    for (int i = 0; i < 3; ++i) {
        CloseHandle(t.go[i]);
        CloseHandle(t.done[i]);
    }
}

// Unloading waits for the host to close its boards, and no longer: with
// closes of 300 ms each, a bridge that did not wait would end the host
// before it had closed them; with a library whose own unload takes 10 s,
// the host ends itself once its boards are closed, before that unload can
// run, so that FreeLibrary does not wait its 3 s and then end the host.
TEST_F(Lifetime, UnloadWaitsForTheClosesButNotForTheLibrarysOwnUnload) {
    struct {
        const char *name, *variable, *ms;
        long long mostUs; // FreeLibrary's longest, 0 for no more than the host's deadline
    } cases[] = {{"slow-close", "STAND_IN_CLOSE_MS", "300", 0},
                 {"slow-detach", "STAND_IN_DETACH_MS", "10000", 2000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        SetEnvironmentVariableA(c.variable, c.ms);
        DWORD id = 0;
        ASSERT_NO_FATAL_FAILURE(Open_On_Stand_In(c.name, &log, 2, &id));
        HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, id);
        ASSERT_TRUE(host);
        long long start = Now_Us();
        bridge.Unload();
        long long took = Now_Us() - start;
        SetEnvironmentVariableA(c.variable, nullptr);
        EXPECT_EQ(WaitForSingleObject(host, 0), WAIT_OBJECT_0) << "the host outlived the bridge";
        CloseHandle(host);
        if (c.mostUs) {
            EXPECT_LT(took, c.mostUs) << "FreeLibrary took " << took << " us";
        }
        std::string lines = Read_File(log);
        EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
        EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
    }
}

TEST_F(Lifetime, ProgramKilledWithBoardsOpen) {
    PROCESS_INFORMATION program = Start_Child({});
    std::vector<DWORD> hosts = Hosts_Of(program.dwProcessId);
    ASSERT_EQ(hosts.size(), 1u);

    ASSERT_TRUE(TerminateProcess(program.hProcess, 9));
    long gone = Wait_Gone(hosts[0], 3000);
    EXPECT_GE(gone, 0) << "the host outlived its program";
    EXPECT_LE(gone, 2500) << "the host outlived its deadline";
    std::string lines = Read_File(trace);
    EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
    EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
    CloseHandle(program.hProcess);
    CloseHandle(program.hThread);
}

// A program that ends, or is killed, while a call runs in the host: the call
// is let finish and then its board is closed with the others; a call that
// outlasts the host's wait leaves its board alone (closing it under the call
// is not allowed), and the host still ends in time.
TEST_F(Lifetime, ProgramEndsDuringACall) {
    struct {
        const char *what;
        bool exits; // the program exits itself, or is killed
        int fetchMs;
        bool fetchEnds;
    } cases[] = {
        {"killed during a 1 s call", false, 1000, true},
        {"exits during a 1 s call", true, 1000, true},
        {"killed during a 20 s call", false, 20000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        std::string folder = Stand_In(c.what[0] == 'k' ? "killed-in-call" : "exits-in-call", &log);
        ASSERT_FALSE(folder.empty());
        std::vector<std::pair<const char *, std::string>> with = {
            {"BRIDGE_TEST_CHILD_FOLDER", folder},
            {"BRIDGE_TEST_CHILD_FETCH", std::to_string(c.fetchMs)}};
        if (c.exits) with.push_back({"BRIDGE_TEST_CHILD_EXIT", "1"});
        PROCESS_INFORMATION program = Start_Child(with);
        std::vector<DWORD> hosts = Hosts_Of(program.dwProcessId);
        ASSERT_EQ(hosts.size(), 1u);
        HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, hosts[0]);
        ASSERT_TRUE(host);

        ASSERT_TRUE(Wait_For_Text(log, "board 0 fetch begins", 10000));
        if (c.exits)
            EXPECT_EQ(WaitForSingleObject(program.hProcess, 10000), WAIT_OBJECT_0);
        else
            ASSERT_TRUE(TerminateProcess(program.hProcess, 9));
        EXPECT_EQ(WaitForSingleObject(host, 5000), WAIT_OBJECT_0)
            << "the host outlived its program";
        std::string lines = Read_File(log);
        size_t ends = lines.find("board 0 fetch ends"), closed = lines.find("board 0 close");
        EXPECT_EQ(ends != std::string::npos, c.fetchEnds) << lines;
        if (c.fetchEnds)
            EXPECT_TRUE(closed != std::string::npos && closed > ends)
                << "board 0 was not closed after its call\n"
                << lines;
        else
            EXPECT_EQ(closed, std::string::npos) << "board 0 was closed under its call\n" << lines;
        EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
        for (HANDLE h : {host, program.hProcess, program.hThread})
            CloseHandle(h);
    }
}

// The host closes idle boards as soon as its program is gone: no wait for
// calls when none is in progress. Measured by the stand-in's times of the
// closes against the moment the program was killed.
TEST_F(Lifetime, IdleBoardsAreClosedAtOnceWhenTheProgramGoes) {
    std::string log;
    std::string folder = Stand_In("idle-close", &log);
    ASSERT_FALSE(folder.empty());
    PROCESS_INFORMATION program = Start_Child({{"BRIDGE_TEST_CHILD_FOLDER", folder}});
    std::vector<DWORD> hosts = Hosts_Of(program.dwProcessId);
    ASSERT_EQ(hosts.size(), 1u);
    long long killed = Now_Us();
    ASSERT_TRUE(TerminateProcess(program.hProcess, 9));
    EXPECT_GE(Wait_Gone(hosts[0], 3000), 0) << "the host outlived its program";
    for (int board : {0, 1}) {
        long long closed = Logged_At(log, "board " + std::to_string(board) + " close");
        ASSERT_GE(closed, killed) << Read_File(log);
        // A host that waited for calls would close them after its 2 s wait.
        EXPECT_LT(closed - killed, 1000000)
            << "board " << board << " closed " << closed - killed << " us after the program's end";
    }
    CloseHandle(program.hProcess);
    CloseHandle(program.hThread);
}

// A program whose process lets nobody take its handles opens its boards (the
// host takes nothing from it), and the host still ends with it; as does a
// program whose job cannot hold the host's (on Windows, one with UI limits),
// where the host goes without a job.
TEST_F(Lifetime, HardenedOrInAJobThatCannotNestTheProgramOpensItsBoards) {
    // A case each, so that one that fails does not hide the other.
    auto opens_and_ends_with_it = [&](const char *setting) {
        std::string log;
        std::string folder = Stand_In("guarded", &log);
        ASSERT_FALSE(folder.empty());
        PROCESS_INFORMATION program =
            Start_Child({{"BRIDGE_TEST_CHILD_FOLDER", folder}, {setting, "1"}});
        DWORD code = 0;
        GetExitCodeProcess(program.hProcess, &code);
        std::vector<DWORD> hosts = Hosts_Of(program.dwProcessId);
        TerminateProcess(program.hProcess, 9);
        CloseHandle(program.hProcess);
        CloseHandle(program.hThread);
        ASSERT_EQ(code, (DWORD)STILL_ACTIVE) << "the child ended with " << code;
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_GE(Wait_Gone(hosts[0], 3000), 0) << "the host outlived its program";
        std::string lines = Read_File(log);
        EXPECT_EQ(Last_Open_Or_Close(lines, 0), "close") << lines;
        EXPECT_EQ(Last_Open_Or_Close(lines, 1), "close") << lines;
    };
    for (const char *setting : {"BRIDGE_TEST_CHILD_HARDEN", "BRIDGE_TEST_CHILD_NO_NEST"}) {
        SCOPED_TRACE(setting);
        opens_and_ends_with_it(setting);
    }
}

} // namespace
