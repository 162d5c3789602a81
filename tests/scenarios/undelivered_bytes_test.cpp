// The simulated driver's mark on the bytes of a read buffer that a read did
// not deliver: the canary in every build (or the board's own fill byte), and
// undefined as well under memcheck. The fault matrix, the fuzzer and the
// memcheck run rely on it to show that no such byte ever reaches a caller.
#include "fixture.h"

#include <cstring>

#ifndef _WIN32
#include <valgrind/memcheck.h>
#endif

namespace {

using sim::FaultKind;

void Put(unsigned char *record, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        record[at + i] = (unsigned char)(value >> 8 * i);
}
uint32_t Get(const unsigned char *record, size_t at) {
    return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | (uint32_t)record[at + 3] << 24;
}

// Talks to the simulated driver through kernel32, as the library does.
class RawDriver : public OrveloTest {
  protected:
    HANDLE Open() {
        return CreateFileA("\\\\.\\WINDRVR", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    void Request(HANDLE h, DWORD code, unsigned char *record, DWORD size) {
        DWORD returned = 0;
        DeviceIoControl(h, code, record, size, nullptr, 0, &returned, nullptr);
    }
    // One transfer on a handle of its own; the bytes the driver reports.
    uint32_t Transfer(uint32_t device, bool in, unsigned char *buffer, uint32_t length) {
        unsigned char record[48] = {};
        Put(record, 0, device);
        Put(record, 4, in ? 0x81 : 2);
        Put(record, 8, in ? 1 : 0);
        Put(record, 16, (uint32_t)(uintptr_t)buffer);
        Put(record, 20, length);
        Put(record, 24, in ? 300000 : 10000);
        HANDLE h = Open();
        Request(h, 0x9538259F, record, sizeof record);
        CloseHandle(h);
        return Get(record, 28);
    }
};

TEST_F(RawDriver, ShortReadsMarkWhatTheyDidNotDeliver) {
    sim::Board &board = driver.Add_Board(5, 0x1001);
    HANDLE h = Open();
    unsigned char reg[804] = {};
    Put(reg, 0, 0x1001);
    Request(h, 0x953825A3, reg, sizeof reg);
    uint32_t device = Get(reg, 16);
    ASSERT_NE(device, 0u);

    const struct {
        FaultKind kind;
        int fill;
        uint32_t delivered;
    } cases[] = {
        {FaultKind::ShortCount, -1, 3},   {FaultKind::ZeroBytes, -1, 0},
        {FaultKind::NeverAnswers, -1, 2}, // half, then the time-out
        {FaultKind::OkFlagZero, -1, 0},   // a failed read delivers nothing
        {FaultKind::ShortCount, 0x07, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::Name(c.kind)) + " fill " + std::to_string(c.fill));
        board.fill = c.fill;
        unsigned char buffer[4] = {0x50, 0x00, 0x11, 0x11}; // the status request, 4-byte answer
        Transfer(device, false, buffer, 2);
        driver.Fail_At(driver.Interactions() + 1, c.kind); // the read, after its handle's open
        uint32_t reported = Transfer(device, true, buffer, 4);
        EXPECT_EQ(reported, c.kind == FaultKind::OkFlagZero ? 4u : c.delivered);
        uint32_t delivered = c.delivered;
#ifndef _WIN32
        // Under memcheck the bytes are undefined as well; defined again here
        // so that their values can be looked at.
        if (RUNNING_ON_VALGRIND) {
            unsigned char vbits[4];
            ASSERT_EQ(VALGRIND_GET_VBITS(buffer, vbits, 4), 1);
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(vbits[i], i < delivered ? 0x00 : 0xFF) << "byte " << i;
            VALGRIND_MAKE_MEM_DEFINED(buffer, 4);
        }
#endif
        unsigned char mark = c.fill < 0 ? sim::kCanary : (unsigned char)c.fill;
        for (uint32_t i = delivered; i < 4; ++i)
            EXPECT_EQ(buffer[i], mark) << "byte " << i;
        if (delivered) {
            EXPECT_EQ(buffer[0], 0x01);
        }
    }

    unsigned char unreg[804] = {};
    Put(unreg, 16, device);
    Request(h, 0x953825C3, unreg, sizeof unreg);
    CloseHandle(h);
}

} // namespace
