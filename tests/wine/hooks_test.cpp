// The three hooks that the simulated-board DLL binds in place of kernel32's
// entries: the simulator's handles go to the simulator, every other handle
// and file to the system.
#include "fixture.h"
#include "windows_hooks.h"

#include <windows.h>

namespace {

TEST_F(OrveloTest, HooksHandTheSimulatorItsHandlesAndTheSystemAllOthers) {
    HANDLE driverHandle =
        sim::Hook_CreateFileA("\\\\.\\WINDRVR", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(driverHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(driver.Open_Handles(), 1u);
    EXPECT_TRUE(sim::Hook_CloseHandle(driverHandle));
    EXPECT_EQ(driver.Open_Handles(), 0u);

    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(sim::Hook_CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED); // really closed
    EXPECT_FALSE(sim::Hook_CloseHandle(event));

    char path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    HANDLE file = sim::Hook_CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_GT(GetFileSize(file, nullptr), 0u);
    EXPECT_TRUE(sim::Hook_CloseHandle(file));
    // Only the driver's handle reached the simulator.
    EXPECT_THAT(driver.Conversation(), ::testing::ElementsAre(::testing::StartsWith("open h"),
                                                              ::testing::StartsWith("close h")));
}

} // namespace
