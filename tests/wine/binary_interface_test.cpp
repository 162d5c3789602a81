// What only the built ORVELO.dll shows: its exports as the loader finds them,
// and its calls as callers of other compilers make them.
#include "exports.h"
#include "fixture.h"
#include "raw_call.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

HMODULE Orvelo_Module();

namespace binary_interface_test {
namespace {

const Export &Export_Named(const std::string &name) {
    for (const Export &e : kExports)
        if (name == e.name) return e;
    ADD_FAILURE() << "no export " << name;
    return kExports[0];
}

const void *Entry(const char *name) {
    return reinterpret_cast<const void *>(GetProcAddress(Orvelo_Module(), name));
}

uint32_t Slot(const void *address) {
    return (uint32_t)(uintptr_t)address;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        char text[4];
        snprintf(text, sizeof text, s.empty() ? "%02x" : " %02x", b);
        s += text;
    }
    return s;
}

// `pattern` is hex bytes with "??" for a filler byte, whose value is free.
bool Frame_Matches(const std::vector<uint8_t> &frame, const std::string &pattern) {
    std::string actual = Hex(frame);
    if (actual.size() != pattern.size()) return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != actual[i]) return false;
    return true;
}

TEST_F(OrveloTest, EveryExportResolvesByNameAndByOrdinalToOneAddress) {
    HMODULE dll = Orvelo_Module();
    for (const Export &e : kExports) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(dll, e.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal)));
    }
    for (const char *absent : {"Orvelo_Device_Open@4", "_Orvelo_Device_Open@4", "DllMain"})
        EXPECT_EQ(GetProcAddress(dll, absent), nullptr) << absent;
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(12)), nullptr);
}

// One call as a caller of any compiler may make it: each argument a whole
// 32-bit slot, with junk above the bits that count.
struct SlotCall {
    const char *what;
    const char *exportName;
    std::vector<uint32_t> slots;
    int result;        // kNoResult for Orvelo_Device_Close
    const char *frame; // what board 3 receives; nullptr when nothing is sent
};

constexpr int kNoResult = 0x10000;
constexpr uint8_t kPortGuard = 0xEE;
constexpr int kGuard = 0x5A5A5A5A;

TEST_F(OrveloTest, ArgumentsAreTakenFromTheLowBitsOfTheirSlotsAtEveryStackAlignment) {
    sim::Board &board = driver.Add_Board(3);
    board.seed = 0x1234;
    const int entries[3] = {0x105, 2, -1};
    std::vector<int> data(65536);
    int status, value;
    uint8_t port[3];

    const std::vector<SlotCall> calls = {
        {"open 0xABCD0003", "Orvelo_Device_Open", {0xABCD0003}, ORVELO_OPEN_OK, "a0 ??"},
        {"open 0x0001FFFF (-1)", "Orvelo_Device_Open", {0x0001FFFF}, 1, nullptr},
        {"open 0x7FFF0010 (16)", "Orvelo_Device_Open", {0x7FFF0010}, 1, nullptr},
        {"port write 0x1FF", "Orvelo_Pio_Write", {0x10003, 0x1FF}, 0, "20 ff ??"},
        {"port read", "Orvelo_Pio_Read", {0xFFFF0003, Slot(&port[1])}, 0, "10 00"},
        {"pattern",
         "Orvelo_Set_Pattern",
         {0x80000003, 3, Slot(entries), 65536, 8},
         0,
         "70 83 00 00 05 02 ff ?? ??"},
        {"single sample", "Orvelo_Single_Sample", {0x20003, 7, Slot(&value)}, 0, "90 07 ??"},
        {"range 0x103", "Orvelo_Set_Range", {0x10003, 0x103}, 0, "80 03 ??"},
        {"range 0x104", "Orvelo_Set_Range", {0x10003, 0x104}, 2, nullptr},
        {"start",
         "Orvelo_Start_Adc",
         {0x00FF0003, 65536, 1, 65536, 2},
         0,
         "30 00 00 00 00 ff ff 02 ??"},
        {"status", "Orvelo_Get_Status", {0x12340003, Slot(&status)}, 0, "50 ??"},
        {"fetch 300", "Orvelo_Get_Datas", {0x40003, 300, Slot(data.data())}, 0, "60 01 2c 00 ??"},
        {"fetch 65536",
         "Orvelo_Get_Datas",
         {0x80003, 65536, Slot(data.data())},
         0,
         "60 00 00 00 ??"},
        {"stop", "Orvelo_Stop_Adc", {0xFFFF0003}, 0, "40 00"},
        {"range 0x100", "Orvelo_Set_Range", {3, 0x100}, 0, "80 00 ??"},
        {"status of board 0x10010 (16)", "Orvelo_Get_Status", {0x10010, Slot(&status)}, 1, nullptr},
        {"port write to 0xFFFF (-1)", "Orvelo_Pio_Write", {0xFFFF, 0x1FF}, 1, nullptr},
        {"close 0x00010010 (16)", "Orvelo_Device_Close", {0x00010010}, kNoResult, nullptr},
        {"close 0xFFFF0003", "Orvelo_Device_Close", {0xFFFF0003}, kNoResult, nullptr},
        {"stop after close", "Orvelo_Stop_Adc", {3}, 1, nullptr},
    };

    for (uint32_t alignment : {4u, 0u, 8u, 12u}) {
        SCOPED_TRACE("ESP at the callee's entry = " + std::to_string(alignment) + " mod 16");
        status = value = kGuard;
        port[0] = port[1] = port[2] = kPortGuard;
        board.fetched = 0;
        for (const SlotCall &call : calls) {
            SCOPED_TRACE(call.what);
            const Export &e = Export_Named(call.exportName);
            size_t framesBefore = board.received.size();
            RawCall raw =
                Call_Raw(Entry(e.name), call.slots.data(), (uint32_t)call.slots.size(), alignment);
            EXPECT_EQ(raw.entryEsp % 16, alignment);
            EXPECT_EQ(raw.removed, e.argumentBytes);
            EXPECT_TRUE(raw.registersKept);
            if (call.result != kNoResult) {
                EXPECT_EQ((short)raw.eax, call.result);
            }
            if (!call.frame) {
                EXPECT_EQ(board.received.size(), framesBefore);
            } else if (board.received.size() != framesBefore + 1) {
                ADD_FAILURE() << "expected one frame, " << call.frame;
            } else {
                EXPECT_TRUE(Frame_Matches(board.received.back(), call.frame))
                    << Hex(board.received.back()) << " is not " << call.frame;
            }
        }
        // Exactly one byte written for the port; the outputs as the board made them.
        EXPECT_EQ(port[0], kPortGuard);
        EXPECT_EQ(port[1], 0xFF);
        EXPECT_EQ(port[2], kPortGuard);
        EXPECT_EQ(status, 0x0331); // sampling, range 3, pattern of 3
        EXPECT_EQ(value, board.Single(7, board.singles - 1));
        for (int i = 0; i < 65536; ++i)
            if (data[i] != (uint16_t)(0x1234 + 300 + i)) {
                ADD_FAILURE() << "sample " << i << " is " << data[i];
                break;
            }
        EXPECT_EQ(board.fetched, 300u + 65536u);
    }
}

constexpr size_t kSmallStack = 256 * 1024;
// What a thread cannot use at the end of its stack: the guard page and the
// system's reserve for stack overflow handling.
constexpr size_t kStackGuard = 16 * 1024;

struct SmallStackFetch {
    int *first, *second;
    short result;
    RawCall raw;
    size_t left; // stack below the fetch's caller
};

__attribute__((noinline)) void Fetch_Both(SmallStackFetch *job) {
    job->result = api.Get_Datas(0, 65536, job->first);
    // Once more with the stack only 4-byte aligned.
    uint32_t slots[3] = {0, 65536, Slot(job->second)};
    job->raw = Call_Raw(Entry("Orvelo_Get_Datas"), slots, 3, 4);
}

// Wine gives every thread at least 1 MiB of stack whatever it was asked for,
// so the thread first takes away what a 256 KiB stack would not have.
DWORD WINAPI Fetch_On_Small_Stack(LPVOID context) {
    auto *job = static_cast<SmallStackFetch *>(context);
    char here = 0;
    MEMORY_BASIC_INFORMATION region = {};
    VirtualQuery(&here, &region, sizeof region);
    char *top; // the thread information block's StackBase
    asm("movl %%fs:4, %0" : "=r"(top));
    char *bottom = (char *)region.AllocationBase + kStackGuard;
    size_t wanted = kSmallStack - kStackGuard - (size_t)(top - &here);
    size_t have = (size_t)(&here - bottom);
    volatile char *excess = (char *)__builtin_alloca(have > wanted ? have - wanted : 1);
    excess[0] = 0;
    job->left = (size_t)((char *)excess - bottom);
    Fetch_Both(job);
    return 0;
}

TEST_F(OrveloTest, FetchOf65536SamplesRunsOnAThreadWith256KiBOfStack) {
    sim::Board &board = Open_Board(0);
    board.seed = 0xFFF0; // crosses 0xFFFF
    std::vector<int> first(65536, kGuard), second(65536, kGuard);
    SmallStackFetch job = {first.data(), second.data(), -1, {}, 0};
    HANDLE thread = CreateThread(nullptr, kSmallStack, Fetch_On_Small_Stack, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    EXPECT_LE(job.left, kSmallStack);
    EXPECT_EQ(job.result, ORVELO_OK);
    EXPECT_EQ((short)job.raw.eax, ORVELO_OK);
    EXPECT_EQ(job.raw.removed, 12u);
    for (int i = 0; i < 65536; ++i)
        if (first[i] != (uint16_t)(0xFFF0 + i) || second[i] != (uint16_t)(0xFFF0 + 65536 + i)) {
            ADD_FAILURE() << "sample " << i << ": " << first[i] << ", " << second[i];
            break;
        }
}

} // namespace

} // namespace binary_interface_test
