// Every scenario starts from a freshly loaded library and a fresh simulated
// driver, and ends by checking that nothing was left open or sent wrongly
// and, where the build can count them, that the library's heap blocks
// balance.
#ifndef ORVELO_TEST_FIXTURE_H
#define ORVELO_TEST_FIXTURE_H

#include "orvelo_api.h"
#include "simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class OrveloTest : public ::testing::Test {
  protected:
    sim::Simulator &driver = sim::Sim();
    long heapAtStart = -1;

    void SetUp() override {
        driver.Reset();
        Load_Orvelo();
        driver.Clear_Log();
        heapAtStart = Library_Heap_Blocks();
    }

    void TearDown() override {
        EXPECT_THAT(driver.Anomalies(), ::testing::IsEmpty());
        // Each open board owns one driver handle and one registration.
        EXPECT_EQ(driver.Open_Handles(), driver.Registered_Devices());
        Close_All();
        EXPECT_EQ(driver.Open_Handles(), 0u);
        EXPECT_EQ(driver.Registered_Devices(), 0u);
        if (heapAtStart >= 0) {
            EXPECT_EQ(Library_Heap_Blocks(), heapAtStart) << "the library's heap blocks";
        }
    }

    static void Close_All() {
        for (short id = 0; id < 16; ++id)
            api.Device_Close(id);
    }

    // Attaches a board reporting `boardId`, opens it and clears the log.
    sim::Board &Open_Board(uint8_t boardId) {
        sim::Board &board = driver.Add_Board(boardId);
        EXPECT_EQ(api.Device_Open(boardId), ORVELO_OPEN_OK);
        driver.Clear_Log();
        return board;
    }
};

#endif
