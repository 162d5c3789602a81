// The channel's conversation with the driver, and the exchange on top of it.
#include "board/command_frames.h"
#include "usb/usb_channel.h"

#include "library_heap.h"
#include "simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using sim::FaultKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts each test with a reset simulator and one board, id 5 under 0x1001. The checks after each
// test mean that a device opened in it must also be closed in it.
class UsbChannel : public ::testing::Test {
  protected:
    sim::Simulator &driver = sim::Sim();

    void SetUp() override {
        driver.Reset();
        driver.Add_Board(5, 0x1001);
    }
    void TearDown() override {
        EXPECT_THAT(driver.Anomalies(), IsEmpty());
        EXPECT_EQ(driver.Open_Handles(), 0u);
        EXPECT_EQ(driver.Registered_Devices(), 0u);
        EXPECT_EQ(sim::Library_Heap_Blocks(), 0u) << "a device record was not freed";
    }

    // Clearing the log keeps the lines of the open out of the conversation a test compares
    // afterwards.
    UsbDevice *Open_Quietly() {
        UsbDevice *device = Usb_Open(0x1001, 0, 0, 0);
        driver.Clear_Log();
        return device;
    }

    // The next driver interaction fails as `kind` says.
    void Fail_Next(FaultKind kind, int skip = 0) {
        // Interactions() is the number made so far, so a skip of 0 hits the next one and 1 the one
        // after it. Set the fault directly before the call it is meant for, as anything in between
        // uses up the count.
        driver.Fail_At(driver.Interactions() + skip, kind);
    }
};

// The handle h1 lives as long as the device and carries the resets and the unregister. Each
// transfer opens a handle of its own, h2 for the write and h3 for the read, and closes it
// afterwards.
TEST_F(UsbChannel, WholeLifeOfADevice) {
    UsbDevice *device = Usb_Open(0x1001, 0, 0, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceHandle, 0xD001u);
    EXPECT_EQ(Usb_Reset_Device(device), 1u);
    EXPECT_EQ(Usb_Reset_Pipe(device, USB_COMMAND_PIPE), 1u);
    EXPECT_EQ(Usb_Reset_Pipe(device, USB_RESPONSE_PIPE), 1u);
    BYTE buffer[2] = {0xA0, 0x00};
    EXPECT_EQ(Usb_Write(device, buffer, 2), 2);
    // The response overwrites the request in the same buffer: a0 00 becomes 01 05, with the board
    // id in the second byte.
    EXPECT_EQ(Usb_Read(device, buffer, 2), 2);
    EXPECT_EQ(buffer[1], 5);
    Usb_Close(device);
    EXPECT_THAT(driver.Conversation(),
                ElementsAre("open h1", "version h1 -> 1100", "register h1 uid=0x1001 -> dev=0xd001",
                            "reset-device h1 dev=0xd001", "reset-pipe h1 dev=0xd001 pipe=0x2",
                            "reset-pipe h1 dev=0xd001 pipe=0x81", "open h2",
                            "write h2 dev=0xd001 timeout=10000 [a0 00] -> 2", "close h2", "open h3",
                            "read h3 dev=0xd001 len=2 timeout=300000 -> 2 [01 05]", "close h3",
                            "unregister h1 dev=0xd001", "close h1"));
    // The transfer records carry the caller's buffer itself.
    for (const sim::Call &call : driver.Log())
        if (call.code == 0x9538259F) {
            // The buffer's address is at bytes 16 to 19 of the record, low byte first. The top
            // byte is made unsigned before its shift, since a value of 0x80 or more would run into
            // the sign bit of an int.
            uint32_t address = call.sent[16] | call.sent[17] << 8 | call.sent[18] << 16 |
                               (uint32_t)call.sent[19] << 24;
            EXPECT_EQ(address, (uint32_t)(uintptr_t)buffer);
        }
}

// 520 is the lowest version accepted. 0xFFFFFFFF must pass as well, which it would not if the
// comparison were signed, and a driver that gives no version is refused.
TEST_F(UsbChannel, DriverVersionDecidesTheOpen) {
    struct {
        bool answered;
        uint32_t version;
        bool opens;
    } const cases[] = {
        {true, 520, true}, {true, 519, false}, {true, 0xFFFFFFFF, true}, {false, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        driver.versionAnswered = c.answered;
        driver.version = c.version;
        driver.Clear_Log();
        UsbDevice *device = Usb_Open(0x1001, 0, 0, 0);
        EXPECT_EQ(device != nullptr, c.opens);
        if (!c.opens) {
            // The refused open closes its handle at once.
            EXPECT_EQ(driver.Conversation().back().substr(0, 5), "close");
        }
        if (device) Usb_Close(device);
        EXPECT_EQ(driver.Open_Handles(), 0u);
    }
}

TEST_F(UsbChannel, FailedOpensLeaveNothingBehind) {
    // The driver opens and answers its version here, so the failed open has a handle to close;
    // with the driver absent, below, there is none.
    driver.Board_With_Id(5)->registerFails = true;
    EXPECT_EQ(Usb_Open(0x1001, 0, 0, 0), nullptr);
    EXPECT_THAT(driver.Conversation(), ElementsAre("open h1", "version h1 -> 1100",
                                                   "register h1 uid=0x1001 -> 0", "close h1"));
    driver.Clear_Log();
    driver.present = false;
    EXPECT_EQ(Usb_Open(0x1001, 0, 0, 0), nullptr);
    EXPECT_THAT(driver.Conversation(), ElementsAre("open failed"));
}

// A transfer returns -1 when it fails and otherwise the count the driver reports, even where that
// differs from the 2 bytes asked for: 0, 1 or 3.
TEST_F(UsbChannel, TransferResults) {
    struct {
        FaultKind fault;
        int written, read;
    } const cases[] = {
        {FaultKind::OkFlagZero, -1, -1},   {FaultKind::Unanswered, -1, -1},
        {FaultKind::NeverAnswers, -1, -1}, {FaultKind::ZeroBytes, 0, 0},
        {FaultKind::ShortCount, 1, 1},     {FaultKind::LargerCount, 3, 3},
        {FaultKind::OpenFails, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::Name(c.fault));
        UsbDevice *device = Open_Quietly();
        BYTE buffer[2] = {0xA0, 0x00};
        // Each transfer: the open of its own handle, then the request.
        int skip = c.fault == FaultKind::OpenFails ? 0 : 1;
        Fail_Next(c.fault, skip);
        EXPECT_EQ(Usb_Write(device, buffer, 2), c.written);
        // A board that got no frame or part of one still needs its request.
        if (c.written < 2) Usb_Write(device, buffer, 2);
        // Set anew because the write, and its repeat after a short count, have moved the
        // interaction count on.
        Fail_Next(c.fault, skip);
        EXPECT_EQ(Usb_Read(device, buffer, 2), c.read);
        Usb_Close(device);
    }
}

TEST_F(UsbChannel, TransferWithoutADriverHandleIssuesNothing) {
    UsbDevice *device = Open_Quietly();
    // The device is already open, so this affects the handle that each transfer opens for itself.
    // The transfer ends there with -1, and the later close still works on the device's own handle.
    driver.present = false;
    BYTE buffer[2] = {0xA0, 0x00};
    EXPECT_EQ(Usb_Write(device, buffer, 2), -1);
    EXPECT_EQ(Usb_Read(device, buffer, 2), -1);
    EXPECT_THAT(driver.Conversation(), ElementsAre("open failed", "open failed"));
    Usb_Close(device);
}

TEST_F(UsbChannel, RefusedResetsAndUnregister) {
    UsbDevice *device = Open_Quietly();
    driver.refuseResets = true;
    driver.refuseUnregister = true;
    EXPECT_EQ(Usb_Reset_Device(device), 0u);
    // A refused pipe reset still returns 1; the device reset is the one that passes the refusal on
    // as 0.
    EXPECT_EQ(Usb_Reset_Pipe(device, USB_COMMAND_PIPE), 1u);
    // The refused unregister does not stop the close from closing h1.
    Usb_Close(device);
    EXPECT_THAT(driver.Conversation(),
                ElementsAre("reset-device h1 dev=0xd001 (refused)",
                            "reset-pipe h1 dev=0xd001 pipe=0x2 (refused)",
                            "unregister h1 dev=0xd001 (refused)", "close h1"));
}

TEST_F(UsbChannel, WdCallHandles) {
    BYTE version[104] = {};
    // Without the request for a fresh handle, the invalid one is turned down before the driver is
    // reached, so the log stays empty.
    EXPECT_EQ(Wd_Call(0x95382443, INVALID_HANDLE_VALUE, version, sizeof version, false),
              WD_CALL_NO_HANDLE);
    EXPECT_THAT(driver.Conversation(), IsEmpty());
    // With a fresh handle the handle argument is ignored, even an invalid one.
    EXPECT_EQ(Wd_Call(0x95382443, INVALID_HANDLE_VALUE, version, sizeof version, true), 1u);
    EXPECT_THAT(driver.Conversation(), ElementsAre("open h1", "version h1 -> 1100", "close h1"));
    // A fresh handle that cannot be opened gives the same result as an invalid one passed in.
    driver.present = false;
    EXPECT_EQ(Wd_Call(0x95382443, nullptr, version, sizeof version, true), WD_CALL_NO_HANDLE);
}

TEST_F(UsbChannel, ExchangeJudgesItsTransfers) {
    struct {
        const char *name;
        FaultKind fault;
        bool onWrite;
        // The result expected from Exchange when the response is used and when it is ignored. A
        // failed transfer fails both; a short or empty read fails only the first.
        bool usedOk, ignoredOk;
    } const cases[] = {
        {"write fails", FaultKind::OkFlagZero, true, false, false},
        {"read fails", FaultKind::OkFlagZero, false, false, false},
        {"short read", FaultKind::ShortCount, false, false, true},
        {"0-byte read", FaultKind::ZeroBytes, false, false, true},
        {"larger count", FaultKind::LargerCount, false, true, true},
        // The count of a write is not judged, but a board that got part of a
        // frame does not answer.
        {"short write", FaultKind::ShortCount, true, false, false},
        {"larger write count", FaultKind::LargerCount, true, true, true},
    };
    for (const auto &c : cases) {
        for (ResponseUse use : {RESPONSE_USED, RESPONSE_IGNORED}) {
            SCOPED_TRACE(std::string(c.name) + (use == RESPONSE_USED ? " used" : " ignored"));
            UsbDevice *device = Open_Quietly();
            BYTE buffer[2];
            DWORD length = Build_Get_Board_Id(buffer);
            // An exchange counts as four interactions: 0 opens a handle, 1 writes, 2 opens
            // another, 3 reads. The closes are not counted.
            Fail_Next(c.fault, c.onWrite ? 1 : 3);
            EXPECT_EQ(Exchange(device, buffer, length, 2, use),
                      use == RESPONSE_USED ? c.usedOk : c.ignoredOk);
            bool readMade = false;
            for (const std::string &line : driver.Exchanges())
                readMade |= line.rfind("read", 0) == 0;
            // Only a write that fails outright keeps the read from being tried; after a short
            // write it is still made, and fails.
            EXPECT_EQ(readMade, !(c.onWrite && c.fault == FaultKind::OkFlagZero));
            Usb_Close(device);
        }
    }
}

} // namespace
