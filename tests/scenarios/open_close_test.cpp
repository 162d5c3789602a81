// Finding a board by the ID it reports, opening it into its slot, closing it.
#include "fixture.h"

#include <functional>

using sim::FaultKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Opens and closes simulated boards through the library's exports, then checks both the return
// code and the log of what the library sent to the driver. The log helpers look at everything
// since the last Clear_Log, so a test clears it before the call it wants to judge. Tests that loop
// over cases call SetUp again for a fresh driver and a freshly loaded library. They close what a
// case opened before the next case begins.
class OpenClose : public OrveloTest {
  protected:
    // How many probes (board-ID requests) the log shows.
    int Probes() {
        int n = 0;
        // The search result is a bool, so each line holding the two-byte board-ID request adds
        // one.
        for (const std::string &line : driver.Exchanges())
            n += line.find("[a0 00]") != std::string::npos;
        return n;
    }

    // The unique ID of the device registered last, i.e. the one a successful
    // open put into its slot.
    std::string Last_Registered() {
        std::string uid;
        // Matching at position 0 keeps "unregister" lines out. Later lines overwrite earlier ones,
        // so the probe's registration gives way to the slot's. The six characters after "uid=" fit
        // IDs written like 0x1001; with no registration logged the result is empty.
        for (const std::string &line : driver.Conversation())
            if (line.rfind("register", 0) == 0) uid = line.substr(line.find("uid=") + 4, 6);
        return uid;
    }

    // Goes by the return code alone, so a status exchange that fails for another reason still
    // counts as open. On an open board this sends a real status request, which shows in the log
    // and in the frames the board received.
    bool Is_Open(short boardId) {
        int status;
        return api.Get_Status(boardId, &status) != ORVELO_NOT_OPEN;
    }
};

// Handle numbers start at h2 because the load in SetUp already used h1, and clearing the log does
// not restart the count. Device numbers also run on: the probe gets 0xd001 and the slot 0xd002.
TEST_F(OpenClose, TheWholeConversationOfOpenAndClose) {
    driver.Add_Board(3, 0x1001);
    EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_OK);
    EXPECT_THAT(driver.Conversation(),
                ElementsAre(
                    // the scan on a handle of its own
                    "open h2", "scan h2 -> 1 [0x1001]", "close h2",
                    // the probe
                    "open h3", "version h3 -> 1100", "register h3 uid=0x1001 -> dev=0xd001",
                    "reset-device h3 dev=0xd001", "reset-pipe h3 dev=0xd001 pipe=0x2",
                    "reset-pipe h3 dev=0xd001 pipe=0x81", "open h4",
                    "write h4 dev=0xd001 timeout=10000 [a0 00] -> 2", "close h4", "open h5",
                    "read h5 dev=0xd001 len=2 timeout=300000 -> 2 [01 03]", "close h5",
                    "unregister h3 dev=0xd001", "close h3",
                    // opened again for the slot
                    "open h6", "version h6 -> 1100", "register h6 uid=0x1001 -> dev=0xd002",
                    "reset-device h6 dev=0xd002", "reset-pipe h6 dev=0xd002 pipe=0x2",
                    "reset-pipe h6 dev=0xd002 pipe=0x81"));
    // The probe's handle and registration must both be gone by now; what remains is h6 with
    // 0xd002, which the close below gives back.
    EXPECT_EQ(driver.Open_Handles(), 1u);
    EXPECT_EQ(driver.Registered_Devices(), 1u);
    driver.Clear_Log();
    api.Device_Close(3);
    EXPECT_THAT(driver.Conversation(), ElementsAre("unregister h6 dev=0xd002", "close h6"));
    EXPECT_EQ(driver.Open_Handles(), 0u);
}

TEST_F(OpenClose, TwoBoardsWithOneIdOpenInScanOrder) {
    driver.Add_Board(7, 0x1001);
    driver.Add_Board(7, 0x1002);
    EXPECT_EQ(api.Device_Open(7), ORVELO_OPEN_OK);
    EXPECT_EQ(Last_Registered(), "0x1001");
    EXPECT_EQ(Probes(), 1); // the search stops at the first match

    // An occupied slot is refused before the driver is asked anything, hence the empty log.
    driver.Clear_Log();
    EXPECT_EQ(api.Device_Open(7), ORVELO_OPEN_ALREADY_OPEN);
    EXPECT_THAT(driver.Conversation(), IsEmpty());

    api.Device_Close(7);
    EXPECT_EQ(api.Device_Open(7), ORVELO_OPEN_OK);
    EXPECT_EQ(Last_Registered(), "0x1001"); // still first in the scan
    api.Device_Close(7);

    driver.Move_To_Front(0x1002);
    EXPECT_EQ(api.Device_Open(7), ORVELO_OPEN_OK);
    EXPECT_EQ(Last_Registered(), "0x1002");
}

TEST_F(OpenClose, BoardsReportingIdsAbove15AreNeverOpened) {
    // 16 has zero in its low four bits, so a comparison that looked at those bits alone would take
    // it for board 0.
    for (uint8_t id : {16, 200, 255})
        driver.Add_Board(id);
    for (int attempt = 0; attempt < 2; ++attempt) {
        driver.Clear_Log();
        EXPECT_EQ(api.Device_Open(0), ORVELO_OPEN_NOT_FOUND);
        EXPECT_EQ(Probes(), 3); // probed anew every time
    }
    driver.Add_Board(0);
    EXPECT_EQ(api.Device_Open(0), ORVELO_OPEN_OK);
}

TEST_F(OpenClose, DeviceCountLimits) {
    // Fifteen boards that cannot match come first in the scan and board 9 last, so finding it
    // takes all 16 probes.
    for (int i = 0; i < 15; ++i)
        driver.Add_Board(200);
    driver.Add_Board(9);
    EXPECT_EQ(api.Device_Open(9), ORVELO_OPEN_OK);
    EXPECT_EQ(Probes(), 16);
    api.Device_Close(9);

    // The seventeenth device reports the wanted ID too, so the refusal comes from the count alone.
    // The log shows the scan and no probe after it.
    driver.Add_Board(9);
    driver.Clear_Log();
    EXPECT_EQ(api.Device_Open(9), ORVELO_OPEN_TOO_MANY_DEVICES);
    EXPECT_THAT(driver.Conversation(), ElementsAre(::testing::StartsWith("open h"),
                                                   ::testing::ContainsRegex("^scan h.* -> 17 "),
                                                   ::testing::StartsWith("close h")));
}

TEST_F(OpenClose, NothingFound) {
    struct {
        const char *name;
        std::function<void(sim::Simulator &)> setup;
        std::vector<std::string> conversation;
    } const cases[] = {
        {"no device", [](sim::Simulator &) {}, {"open h2", "scan h2 -> 0 []", "close h2"}},
        {"scan refused",
         [](sim::Simulator &d) {
             // A board with the wanted ID is attached, so only the refused scan can explain the
             // result.
             d.Add_Board(1);
             d.scanCarriedOut = false;
         },
         {"open h2", "scan h2 (refused)", "close h2"}},
        {"scan unanswered",
         [](sim::Simulator &d) {
             d.Add_Board(1);
             // Interaction 0 of the open is the scan handle's open, so offset 1 hits the scan
             // request itself.
             d.Fail_At(d.Interactions() + 1, FaultKind::Unanswered);
         },
         {"open h2", "scan h2 (unanswered)", "close h2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(driver);
        EXPECT_EQ(api.Device_Open(1), ORVELO_OPEN_NOT_FOUND);
        EXPECT_EQ(driver.Conversation(), c.conversation);
    }
}

TEST_F(OpenClose, AFailedProbeCountsAsNotMatching) {
    // Interactions counted from the open's start: scan open 0, scan 1, probe open 2,
    // version 3, register 4, resets 5-7, write open 8, write 9, read open 10,
    // read 11, unregister 12.
    struct {
        const char *name;
        std::function<void(sim::Simulator &, sim::Board &)> spoil;
    } const cases[] = {
        {"driver open fails",
         [](sim::Simulator &d, sim::Board &) {
             d.Fail_At(d.Interactions() + 2, FaultKind::OpenFails);
         }},
        {"old driver",
         [](sim::Simulator &d, sim::Board &) {
             d.Fail_At(d.Interactions() + 3, FaultKind::Unanswered);
         }},
        {"register refused", [](sim::Simulator &, sim::Board &b) { b.registerFails = true; }},
        {"write fails",
         [](sim::Simulator &d, sim::Board &) {
             d.Fail_At(d.Interactions() + 9, FaultKind::OkFlagZero);
         }},
        {"read fails",
         [](sim::Simulator &d, sim::Board &) {
             // A read failed this way can still report a full byte count while delivering nothing,
             // so the count alone does not prove an answer.
             d.Fail_At(d.Interactions() + 11, FaultKind::OkFlagZero);
         }},
        {"never answers", [](sim::Simulator &, sim::Board &b) { b.mute = true; }},
        // One byte only, the undelivered one filled with the board ID asked for:
        // a probe that took it would match.
        {"short answer",
         [](sim::Simulator &, sim::Board &b) {
             b.nextResponse = {0x01};
             b.fill = 0;
         }},
        {"empty answer",
         [](sim::Simulator &d, sim::Board &) {
             d.Fail_At(d.Interactions() + 11, FaultKind::ZeroBytes);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both boards report ID 0 and the spoilt one is scanned first. The open succeeds only if
        // the search moves on to 0x1002 after the failure.
        sim::Board &spoilt = driver.Add_Board(0, 0x1001);
        driver.Add_Board(0, 0x1002);
        c.spoil(driver, spoilt);
        EXPECT_EQ(api.Device_Open(0), ORVELO_OPEN_OK);
        EXPECT_EQ(Last_Registered(), "0x1002");
        // Whatever step the first probe failed at, its handle and registration must have been
        // released; a leftover would make one of these counts 2.
        EXPECT_EQ(driver.Open_Handles(), 1u);
        EXPECT_EQ(driver.Registered_Devices(), 1u);
        // Loading the library again empties the slots without closing them, so the board has to be
        // closed while its slot still knows it.
        Close_All();
    }
}

TEST_F(OpenClose, ProbeAnswerTakesByteOneOnly) {
    for (uint8_t first : {0x00, 0xFF}) {
        SCOPED_TRACE(int(first));
        SetUp();
        // The prepared answer replaces the board's own ID 9: counting from zero, byte 1 is 0x05
        // and matches the request for 5, whatever byte 0 holds.
        driver.Add_Board(9).nextResponse = {first, 0x05};
        EXPECT_EQ(api.Device_Open(5), ORVELO_OPEN_OK);
        Close_All();
    }
}

TEST_F(OpenClose, OpenBoardsAreNotDisturbed) {
    driver.Add_Board(2, 0x1001);
    driver.Add_Board(5, 0x1002);
    ASSERT_EQ(api.Device_Open(2), ORVELO_OPEN_OK);
    size_t framesToBoard2 = driver.Board_With_Id(2)->received.size();
    driver.Clear_Log();
    EXPECT_EQ(api.Device_Open(5), ORVELO_OPEN_OK);
    for (const std::string &line : driver.Conversation()) {
        // The scan lists every attached device, open ones included, so 0x1001 is expected there.
        // In any other line it would mean board 2 was registered again for a probe.
        if (line.rfind("scan", 0) == 0) continue;
        EXPECT_EQ(line.find("0x1001"), std::string::npos) << line;
        EXPECT_EQ(line.find("dev=0xd002"), std::string::npos) << line; // board 2's slot
    }
    // Compared before Is_Open, whose status request would itself add a frame to board 2.
    EXPECT_EQ(driver.Board_With_Id(2)->received.size(), framesToBoard2);
    EXPECT_TRUE(Is_Open(2));
    EXPECT_EQ(driver.Open_Handles(), 2u);
}

TEST_F(OpenClose, DriverGoneSinceLoad) {
    driver.Add_Board(3);
    // The load found the driver, so the open does try it and logs one failed attempt. A driver
    // missing at load time is not tried at all.
    driver.present = false;
    EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_NO_DRIVER);
    EXPECT_THAT(driver.Conversation(), ElementsAre("open failed"));
}

TEST_F(OpenClose, ChosenDeviceFailingToOpenLeavesTheSlotEmpty) {
    // After the probe (interactions 0-12): the slot's open 13, version 14, register 15.
    for (auto [at, kind] :
         {std::pair{13, FaultKind::OpenFails}, std::pair{14, FaultKind::Unanswered},
          std::pair{15, FaultKind::Unanswered}}) {
        SCOPED_TRACE(at);
        SetUp();
        driver.Add_Board(3);
        // The probe takes 13 interactions, 0 to 12, so offset 13 is the first one of the second,
        // lasting open.
        driver.Fail_At(driver.Interactions() + at, kind);
        // The probe had already matched, so the result is a device failure and not "not found".
        EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_DEVICE_FAILED);
        EXPECT_FALSE(Is_Open(3));
        EXPECT_EQ(driver.Open_Handles(), 0u);
        driver.Clear_Log();
        EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_OK); // scans from the start again
        EXPECT_EQ(driver.Conversation().at(1).substr(0, 4), "scan");
        Close_All();
    }
}

TEST_F(OpenClose, RefusedResetsStillOpen) {
    driver.Add_Board(3);
    // Affects the device reset and both pipe resets, in the probe as well as in the slot's open;
    // neither may treat a refusal as a failure.
    driver.refuseResets = true;
    EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_OK);
    EXPECT_TRUE(Is_Open(3));
}

TEST_F(OpenClose, ClosingTwiceAndReopening) {
    driver.Add_Board(3);
    ASSERT_EQ(api.Device_Open(3), ORVELO_OPEN_OK);
    api.Device_Close(3);
    driver.Clear_Log();
    // Closing an empty slot or an ID outside the table returns without a driver request.
    api.Device_Close(3);
    for (short id : {-1, 16})
        api.Device_Close(id);
    EXPECT_THAT(driver.Conversation(), IsEmpty());
    EXPECT_FALSE(Is_Open(3));
    // The empty slot still holds the old unique ID; it must not hide the device.
    EXPECT_EQ(api.Device_Open(3), ORVELO_OPEN_OK);
    EXPECT_TRUE(Is_Open(3));
}

} // namespace
