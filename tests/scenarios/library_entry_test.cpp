// Loading, the device table and the calling interface.
#include "fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Calls every board operation on `boardId` with arguments that are in range;
// returns their results in ordinal order.
std::vector<short> All_Board_Operations(short boardId) {
    int data[4] = {}, status = 0, value = 0, entries[1] = {0};
    unsigned char port = 0;
    return {api.Get_Datas(boardId, 4, data),
            api.Get_Status(boardId, &status),
            api.Pio_Read(boardId, &port),
            api.Pio_Write(boardId, 7),
            api.Set_Pattern(boardId, 1, entries, 1, 0),
            api.Set_Range(boardId, 0),
            api.Single_Sample(boardId, 0, &value),
            api.Start_Adc(boardId, 1, 1, 1, 0),
            api.Stop_Adc(boardId)};
}

const std::vector<short> kAllNotOpen(9, ORVELO_NOT_OPEN);

TEST_F(OrveloTest, LoadProbesTheDriverOnceAndClosesItAgain) {
    driver.Clear_Log();
    Load_Orvelo();
    EXPECT_THAT(driver.Conversation(), ElementsAre("open h2", "close h2"));
}

TEST_F(OrveloTest, BoardIdsOutsideTheTableAreRefusedByEveryExport) {
    driver.Add_Board(3);
    for (short id : {-1, 16, 32767, -32768}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(api.Device_Open(id), ORVELO_OPEN_BAD_BOARD_ID);
        EXPECT_EQ(All_Board_Operations(id), kAllNotOpen);
        api.Device_Close(id);
    }
    EXPECT_THAT(driver.Conversation(), IsEmpty());
}

TEST_F(OrveloTest, RightAfterLoadEveryBoardIdIsClosed) {
    driver.Add_Board(0);
    for (short id = 0; id < 16; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(All_Board_Operations(id), kAllNotOpen);
    }
    EXPECT_THAT(driver.Conversation(), IsEmpty());
}

TEST_F(OrveloTest, DriverAbsentAtLoadStaysAbsent) {
    driver.present = false;
    Load_Orvelo();
    driver.present = true; // started later: the library does not look again
    driver.Add_Board(3);
    driver.Clear_Log();
    EXPECT_EQ(api.Device_Open(20), ORVELO_OPEN_BAD_BOARD_ID);
    EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_NO_DRIVER);
    EXPECT_EQ(All_Board_Operations(3), kAllNotOpen);
    EXPECT_THAT(driver.Conversation(), IsEmpty());
}

TEST_F(OrveloTest, ThreadNoticesLeaveTheTableAlone) {
    Open_Board(4);
    Notify_Thread(true);
    Notify_Thread(false);
    int status = -1;
    EXPECT_EQ(api.Get_Status(4, &status), ORVELO_OK);
    EXPECT_EQ(api.Get_Status(5, &status), ORVELO_NOT_OPEN);
    EXPECT_THAT(driver.Exchanges(), ElementsAre("write timeout=10000 [50 00] -> 2",
                                                "read len=4 timeout=300000 -> 4 [01 01 00 00]"));
}

TEST_F(OrveloTest, ProcessDetachSendsNothingAndReleasesNothing) {
    Open_Board(2);
    long heap = Library_Heap_Blocks();
    Unload_Orvelo();
    EXPECT_THAT(driver.Conversation(), IsEmpty());
    EXPECT_EQ(driver.Open_Handles(), 1u);
    EXPECT_EQ(driver.Registered_Devices(), 1u);
    EXPECT_EQ(Library_Heap_Blocks(), heap);
    Reclaim_After_Unload();
}

// A second process attach, as a load after an unload that kept the library's
// memory would bring: every slot is empty again, whatever was open.
TEST_F(OrveloTest, LoadingAgainEmptiesEverySlot) {
    for (uint8_t id : {0, 9, 15})
        Open_Board(id);
    Load_Orvelo();
    driver.Clear_Log();
    for (short id : {0, 9, 15}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(All_Board_Operations(id), kAllNotOpen);
        api.Device_Close(id);
    }
    EXPECT_THAT(driver.Conversation(), IsEmpty());
    // The process end would release what the first load held.
    EXPECT_EQ(driver.Close_All_Handles(), 3u);
    Release_Library_Heap();
    EXPECT_EQ(api.Device_Open(9), ORVELO_OPEN_OK);
}

} // namespace
