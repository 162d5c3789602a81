// The nine board operations: argument tests, frames, decoding and results.
#include "fixture.h"

#include <functional>

using sim::FaultKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Larger than 65535, so no 16-bit sample or status can be mistaken for an untouched element.
constexpr int kGuard = 0x5A5A5A5A;
constexpr unsigned char kPortGuard = 0x5A;

// Output storage that shows whether an operation wrote to it.
struct Outputs {
    int status = kGuard;
    int value = kGuard;
    int data[8] = {kGuard, kGuard, kGuard, kGuard, kGuard, kGuard, kGuard, kGuard};
    // Operations are given the middle element, so that a write of more than one byte, or one
    // beside the target, shows in its neighbours.
    unsigned char port[3] = {kPortGuard, kPortGuard, kPortGuard};

    bool Untouched() const {
        // A new object holds the guards in each member, which makes it the reference for "nothing
        // written".
        Outputs fresh;
        return status == kGuard && value == kGuard &&
               std::equal(std::begin(data), std::end(data), std::begin(fresh.data)) &&
               std::equal(std::begin(port), std::end(port), std::begin(fresh.port));
    }
};

using Operation = std::function<short(short boardId, Outputs &out)>;

struct NamedOperation {
    const char *name;
    Operation call;
};

const int kEntries[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Each operation with arguments in range.
const std::vector<NamedOperation> &All_Operations() {
    // Uses_Response and Known_Response pick their cases by these names, so a renamed or added
    // operation must be matched there. In Known_Response an unknown name silently gets the
    // two-byte status answer, and in Uses_Response it counts as using its response.
    static const std::vector<NamedOperation> ops = {
        {"get datas", [](short id, Outputs &o) { return api.Get_Datas(id, 4, o.data); }},
        {"get status", [](short id, Outputs &o) { return api.Get_Status(id, &o.status); }},
        {"pio read", [](short id, Outputs &o) { return api.Pio_Read(id, &o.port[1]); }},
        {"pio write", [](short id, Outputs &) { return api.Pio_Write(id, 0x3C); }},
        {"set pattern",
         [](short id, Outputs &) { return api.Set_Pattern(id, 2, kEntries, 100, 1); }},
        {"set range", [](short id, Outputs &) { return api.Set_Range(id, 2); }},
        {"single sample", [](short id, Outputs &o) { return api.Single_Sample(id, 3, &o.value); }},
        {"start adc", [](short id, Outputs &) { return api.Start_Adc(id, 10, 20, 30, 1); }},
        {"stop adc", [](short id, Outputs &) { return api.Stop_Adc(id); }},
    };
    return ops;
}

// Operations whose response values are taken, and so must arrive whole.
bool Uses_Response(const std::string &name) {
    // These three succeed whatever the response holds. The start and the pattern do count as using
    // theirs, although they deliver no value, because its first byte tells whether the board
    // accepted.
    return name != "pio write" && name != "set range" && name != "stop adc";
}

class BoardOps : public OrveloTest {
  protected:
    // The next board operation's write (interaction 1) or read (3) fails.
    void Fail_Write(FaultKind kind) { driver.Fail_At(driver.Interactions() + 1, kind); }
    // Each transfer opens a handle first, so the read comes fourth: 0 open, 1 write, 2 open, 3
    // read. Call this directly before the operation, as the position is fixed from the
    // interactions made so far.
    void Fail_Read(FaultKind kind) { driver.Fail_At(driver.Interactions() + 3, kind); }
};

TEST_F(BoardOps, BoardIdIsTestedFirst) {
    Open_Board(2);
    Outputs out;
    // Each call has a second argument that is wrong too. With an open board it would give
    // ORVELO_FAILED, so ORVELO_NOT_OPEN below shows that the board id is looked at before the
    // rest.
    const std::vector<std::pair<const char *, Operation>> outOfRange = {
        {"get datas 0", [](short id, Outputs &o) { return api.Get_Datas(id, 0, o.data); }},
        {"get status null", [](short id, Outputs &) { return api.Get_Status(id, nullptr); }},
        {"pattern 9", [](short id, Outputs &) { return api.Set_Pattern(id, 9, kEntries, 0, 9); }},
        {"range 4", [](short id, Outputs &) { return api.Set_Range(id, 4); }},
        {"channel 9", [](short id, Outputs &o) { return api.Single_Sample(id, 9, &o.value); }},
        {"mode 3", [](short id, Outputs &) { return api.Start_Adc(id, 0, 0, 0, 3); }},
    };
    // Board 2 is the open one; -1 and 16 lie just outside the ids 0 to 15.
    for (short id : {-1, 16, 3}) { // 3: in range, not open
        SCOPED_TRACE(id);
        for (const NamedOperation &op : All_Operations())
            EXPECT_EQ(op.call(id, out), ORVELO_NOT_OPEN) << op.name;
        for (const auto &[name, call] : outOfRange)
            EXPECT_EQ(call(id, out), ORVELO_NOT_OPEN) << name;
    }
    EXPECT_TRUE(out.Untouched());
    // Board 2 was opened above, so this also relies on Open_Board leaving a clear log.
    EXPECT_THAT(driver.Conversation(), IsEmpty());
}

TEST_F(BoardOps, ArgumentsOutOfRangeSendNothing) {
    Open_Board(0);
    Outputs out;
    const int *noAccess = No_Access_Entries(); // proves entries are not read
    // Most cases break one argument and keep the others in range, with values just past an end
    // where there is one: 0 and 65537 for the 16-bit fields, 0 and 9 for the pattern count, -1 and
    // 8 for the channel. INT32_MIN is there because taking one from it before the range test would
    // overflow.
    const std::vector<std::pair<const char *, std::function<short()>>> cases = {
        {"start valueA 0", [] { return api.Start_Adc(0, 0, 1, 1, 0); }},
        {"start valueA 65537", [] { return api.Start_Adc(0, 65537, 1, 1, 0); }},
        {"start valueB -1", [] { return api.Start_Adc(0, 1, -1, 1, 0); }},
        {"start valueB 0", [] { return api.Start_Adc(0, 1, 0, 1, 0); }},
        {"start valueC 65537", [] { return api.Start_Adc(0, 1, 1, 65537, 0); }},
        {"start valueC min", [] { return api.Start_Adc(0, 1, 1, INT32_MIN, 0); }},
        {"start mode 3", [] { return api.Start_Adc(0, 1, 1, 1, 3); }},
        {"start mode -1", [] { return api.Start_Adc(0, 1, 1, 1, -1); }},
        {"fetch 0", [&] { return api.Get_Datas(0, 0, out.data); }},
        {"fetch 65537", [&] { return api.Get_Datas(0, 65537, out.data); }},
        {"fetch -1", [&] { return api.Get_Datas(0, -1, out.data); }},
        {"pattern count 0", [&] { return api.Set_Pattern(0, 0, noAccess, 1, 0); }},
        {"pattern count 9", [&] { return api.Set_Pattern(0, 9, noAccess, 1, 0); }},
        {"pattern count 9 first", [&] { return api.Set_Pattern(0, 9, noAccess, 0, 9); }},
        {"pattern nibble -1", [&] { return api.Set_Pattern(0, 1, noAccess, 1, -1); }},
        {"pattern nibble 9", [&] { return api.Set_Pattern(0, 1, noAccess, 1, 9); }},
        {"pattern word 0", [&] { return api.Set_Pattern(0, 1, noAccess, 0, 0); }},
        {"pattern word 65537", [&] { return api.Set_Pattern(0, 1, noAccess, 65537, 8); }},
        {"range 4", [] { return api.Set_Range(0, 4); }},
        {"range 255", [] { return api.Set_Range(0, 255); }},
        {"channel -1", [&] { return api.Single_Sample(0, -1, &out.value); }},
        {"channel 8", [&] { return api.Single_Sample(0, 8, &out.value); }},
        // A null pointer is refused after the range tests.
        {"status null", [] { return api.Get_Status(0, nullptr); }},
        {"fetch null", [] { return api.Get_Datas(0, 1, nullptr); }},
        {"pattern null", [] { return api.Set_Pattern(0, 1, nullptr, 1, 0); }},
        {"single null", [] { return api.Single_Sample(0, 0, nullptr); }},
        {"pio read null", [] { return api.Pio_Read(0, nullptr); }},
    };
    for (const auto &[name, call] : cases)
        EXPECT_EQ(call(), ORVELO_FAILED) << name;
    EXPECT_TRUE(out.Untouched());
    // A refused argument costs no driver call at all, not even the open of a transfer's handle.
    EXPECT_THAT(driver.Conversation(), IsEmpty());
}

TEST_F(BoardOps, BoundaryValuesAreAccepted) {
    Open_Board(0);
    int value, data[1];
    const int entries[8] = {};
    // The calls below pair the lowest and the highest value of each range: 1 and 65536, pattern
    // counts 1 and 8, nibbles 0 and 8, ranges 0 and 3, channels 0 and 7.
    EXPECT_EQ(api.Start_Adc(0, 1, 65536, 1, 2), ORVELO_OK);
    EXPECT_EQ(api.Start_Adc(0, 65536, 1, 65536, 0), ORVELO_OK);
    EXPECT_EQ(api.Set_Pattern(0, 8, entries, 65536, 8), ORVELO_OK);
    EXPECT_EQ(api.Set_Pattern(0, 1, entries, 1, 0), ORVELO_OK);
    EXPECT_EQ(api.Set_Range(0, 3), ORVELO_OK);
    EXPECT_EQ(api.Set_Range(0, 0), ORVELO_OK);
    EXPECT_EQ(api.Single_Sample(0, 0, &value), ORVELO_OK);
    EXPECT_EQ(api.Single_Sample(0, 7, &value), ORVELO_OK);
    EXPECT_EQ(api.Get_Datas(0, 1, data), ORVELO_OK);
    // Nine calls, each one write and one read.
    EXPECT_EQ(driver.Exchanges().size(), 18u);
}

TEST_F(BoardOps, FramesAndDecoding) {
    sim::Board &board = Open_Board(6);
    board.range = 1;
    // Out of byte range on purpose: the entries are not range-tested, and the frames below carry
    // their low bytes 05, 02 and ff.
    const int entries[3] = {0x105, 2, -1};
    struct {
        const char *name;
        std::function<short(Outputs &)> call;
        std::vector<uint8_t> response; // empty: the board's own answer
        // Written as numbers: 0 is success and 3 a refusal by the board, which is told by a first
        // response byte of 00 in the start, pattern and single sample cases. The stop, range and
        // pio write cases get the same 00 and still succeed.
        short result;
        std::vector<std::string> exchanges;
    } const cases[] = {
        {"start",
         [](Outputs &) { return api.Start_Adc(6, 65536, 1, 65536, 2); },
         {0x80, 0x00},
         0,
         {"write timeout=10000 [30 00 00 00 00 ff ff 02 00] -> 9",
          "read len=2 timeout=300000 -> 2 [80 00]"}},
        {"start refused",
         [](Outputs &) { return api.Start_Adc(6, 1, 2, 256, 0); },
         {0x00, 0x01},
         3,
         {"write timeout=10000 [30 00 01 00 01 00 ff 00 00] -> 9",
          "read len=2 timeout=300000 -> 2 [00 01]"}},
        {"stop",
         [](Outputs &) { return api.Stop_Adc(6); },
         {0x00, 0x00},
         0,
         {"write timeout=10000 [40 00] -> 2", "read len=2 timeout=300000 -> 2 [00 00]"}},
        {"status",
         [](Outputs &o) { return api.Get_Status(6, &o.status); },
         {0xAA, 0xFF, 0xFF, 0xBB},
         0,
         {"write timeout=10000 [50 00] -> 2", "read len=4 timeout=300000 -> 4 [aa ff ff bb]"}},
        // No status byte: a first byte of 0x00 is no refusal.
        {"status 00",
         [](Outputs &o) { return api.Get_Status(6, &o.status); },
         {0x00, 0x12, 0x34, 0x00},
         0,
         {"write timeout=10000 [50 00] -> 2", "read len=4 timeout=300000 -> 4 [00 12 34 00]"}},
        {"pattern",
         [&](Outputs &) { return api.Set_Pattern(6, 3, entries, 65536, 8); },
         {0x01, 0x00},
         0,
         {"write timeout=10000 [70 83 00 00 05 02 ff 00 00] -> 9",
          "read len=2 timeout=300000 -> 2 [01 00]"}},
        {"pattern refused",
         [&](Outputs &) { return api.Set_Pattern(6, 1, entries, 258, 0); },
         {0x00, 0x00},
         3,
         {"write timeout=10000 [70 01 01 02 05 00 00] -> 7",
          "read len=2 timeout=300000 -> 2 [00 00]"}},
        {"range",
         [](Outputs &) { return api.Set_Range(6, 3); },
         {0x00, 0x00},
         0,
         {"write timeout=10000 [80 03 00] -> 3", "read len=2 timeout=300000 -> 2 [00 00]"}},
        {"single",
         [](Outputs &o) { return api.Single_Sample(6, 7, &o.value); },
         {0x01, 0x01, 0x02},
         0,
         {"write timeout=10000 [90 07 00] -> 3", "read len=3 timeout=300000 -> 3 [01 01 02]"}},
        {"single refused",
         [](Outputs &o) { return api.Single_Sample(6, 0, &o.value); },
         {0x00, 0x12, 0x34},
         3,
         {"write timeout=10000 [90 00 00] -> 3", "read len=3 timeout=300000 -> 3 [00 12 34]"}},
        {"pio write 0",
         [](Outputs &) { return api.Pio_Write(6, 0); },
         {0x00, 0x00},
         0,
         {"write timeout=10000 [20 00 00] -> 3", "read len=2 timeout=300000 -> 2 [00 00]"}},
        {"pio write 255",
         [](Outputs &) { return api.Pio_Write(6, 255); },
         {},
         0,
         {"write timeout=10000 [20 ff 00] -> 3", "read len=2 timeout=300000 -> 2 [01 ff]"}},
        {"pio read",
         [](Outputs &o) { return api.Pio_Read(6, &o.port[1]); },
         {0x00, 0xA5},
         0,
         {"write timeout=10000 [10 00] -> 2", "read len=2 timeout=300000 -> 2 [00 a5]"}},
        {"pio read ff",
         [](Outputs &o) { return api.Pio_Read(6, &o.port[1]); },
         {0xFF, 0xA5},
         0,
         {"write timeout=10000 [10 00] -> 2", "read len=2 timeout=300000 -> 2 [ff a5]"}},
        {"fetch 4",
         [](Outputs &o) { return api.Get_Datas(6, 4, o.data); },
         {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x80, 0x00},
         0,
         {"write timeout=10000 [60 00 04 00 00] -> 5",
          "read len=8 timeout=300000 -> 8 [00 00 ff ff 01 02 80 00]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's write and read to compare.
        driver.Clear_Log();
        board.nextResponse = c.response;
        Outputs out;
        EXPECT_EQ(c.call(out), c.result);
        EXPECT_EQ(driver.Exchanges(), c.exchanges);
        std::string name = c.name;
        // Begins with the guards and changes only where a successful case delivers a value. The
        // refused single sample must therefore leave its output alone, although its response
        // carried 12 34.
        Outputs expected;
        if (c.result == ORVELO_OK) {
            // The value is in bytes 1 and 2 of the four; the aa and bb around it are dropped.
            if (name == "status") expected.status = 65535;
            if (name == "status 00") expected.status = 0x1234;
            if (name == "single") expected.value = 258;
            if (name.rfind("pio read", 0) == 0) expected.port[1] = 0xA5;
            if (name == "fetch 4") {
                // Each pair is read high byte first and without a sign: ff ff is 65535, 01 02 is
                // 258 and 80 00 is 32768, not a negative number.
                const int samples[] = {0, 65535, 258, 32768};
                std::copy(std::begin(samples), std::end(samples), expected.data);
            }
        }
        EXPECT_EQ(out.status, expected.status);
        EXPECT_EQ(out.value, expected.value);
        EXPECT_THAT(out.data, ::testing::ElementsAreArray(expected.data));
        EXPECT_THAT(out.port, ::testing::ElementsAreArray(expected.port));
    }
}

// The largest count is the one to watch. 65536 does not fit the request's 16-bit field and goes
// out as 00 00, yet the read must still ask for 131072 bytes at once.
TEST_F(BoardOps, FetchesMoveTheWholeCountInOneExchange) {
    sim::Board &board = Open_Board(1);
    for (int count : {1, 300, 65536}) {
        SCOPED_TRACE(count);
        board.fetched = 0; // the ramp starts at 0 for each fetch
        driver.Clear_Log();
        // One element more than is fetched, to show a decode that runs past the end.
        std::vector<int> data(count + 1, kGuard);
        EXPECT_EQ(api.Get_Datas(1, count, data.data()), ORVELO_OK);
        std::vector<std::string> lines = driver.Exchanges();
        ASSERT_EQ(lines.size(), 2u);
        char request[64];
        // The count goes high byte first: 300 is 0x012c and gives 01 2c.
        snprintf(request, sizeof request, "write timeout=10000 [60 %02x %02x 00 00] -> 5",
                 (count >> 8) & 0xFF, count & 0xFF);
        EXPECT_EQ(lines[0], request);
        EXPECT_THAT(lines[1],
                    ::testing::StartsWith("read len=" + std::to_string(2 * count) +
                                          " timeout=300000 -> " + std::to_string(2 * count)));
        // The ramp ends at 65535 for the largest fetch, so it never wraps within one and each
        // index has its own value.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(data[i], i) << i;
        EXPECT_EQ(data[count], kGuard);
    }
}

TEST_F(BoardOps, FailedTransfersLeaveOutputsAndTheBoardAlone) {
    Open_Board(4);
    for (const NamedOperation &op : All_Operations()) {
        for (bool onWrite : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (onWrite ? " write" : " read"));
            driver.Clear_Log();
            // Chosen anew for each call, since the position counts from the interactions made so
            // far.
            onWrite ? Fail_Write(FaultKind::OkFlagZero) : Fail_Read(FaultKind::OkFlagZero);
            Outputs out;
            EXPECT_EQ(op.call(4, out), ORVELO_FAILED);
            EXPECT_TRUE(out.Untouched());
            EXPECT_EQ(driver.Exchanges().size(), onWrite ? 1u : 2u); // no read after a failed write
            // The fault applied to one interaction, so the same call now succeeds. It may fill the
            // outputs, which is why they are checked before it.
            EXPECT_EQ(op.call(4, out), ORVELO_OK);                   // the board stays open
        }
    }
}

// Each operation's whole response, and what a caller gets from it.
struct KnownResponse {
    // As long as the operation's whole response for the arguments in All_Operations: four samples,
    // for example, make eight bytes.
    std::vector<uint8_t> bytes;
    Outputs outputs;
};

KnownResponse Known_Response(const std::string &name) {
    KnownResponse r;
    if (name == "get datas") {
        // AB CD and FF FE have their top bit set, so a sample widened with its sign would come out
        // negative and show.
        r.bytes = {0x12, 0x34, 0x00, 0x01, 0xAB, 0xCD, 0xFF, 0xFE};
        const int samples[4] = {0x1234, 0x0001, 0xABCD, 0xFFFE};
        std::copy(std::begin(samples), std::end(samples), r.outputs.data);
    } else if (name == "get status") {
        // 0x4321 sits between two zero bytes, so a decode shifted by one byte would give 0x0043 or
        // 0x2100.
        r.bytes = {0x00, 0x43, 0x21, 0x00};
        r.outputs.status = 0x4321;
    } else if (name == "pio read") {
        r.bytes = {0x00, 0x9C};
        r.outputs.port[1] = 0x9C;
    } else if (name == "single sample") {
        // The status 0x80 is nonzero and therefore an acceptance; the sample is the 0F ED after
        // it.
        r.bytes = {0x80, 0x0F, 0xED};
        r.outputs.value = 0x0FED;
    } else {
        // The start and the pattern need the nonzero first byte to succeed; the other operations
        // that come here ignore it.
        r.bytes = {0x01, 0x00};
    }
    return r;
}

// Runs each operation against each wrong count. Where the response is used, a read that reports
// too few bytes must fail the call and deliver nothing, even though the bytes themselves were a
// valid answer.
TEST_F(BoardOps, ShortResponsesFailOnlyWhereTheResponseIsUsed) {
    sim::Board &board = Open_Board(4);
    for (const NamedOperation &op : All_Operations()) {
        for (FaultKind kind :
             {FaultKind::ShortCount, FaultKind::ZeroBytes, FaultKind::LargerCount}) {
            SCOPED_TRACE(std::string(op.name) + " " + sim::Name(kind));
            KnownResponse known = Known_Response(op.name);
            board.nextResponse = known.bytes;
            Fail_Read(kind);
            Outputs out;
            // A count larger than asked for is a success in each operation, so only the short and
            // the empty read can fail, and only where Uses_Response says so.
            short expected = kind != FaultKind::LargerCount && Uses_Response(op.name)
                                 ? ORVELO_FAILED
                                 : ORVELO_OK;
            EXPECT_EQ(op.call(4, out), expected);
            // A success delivers exactly the response's values; a failure none.
            const Outputs &want = expected == ORVELO_OK ? known.outputs : Outputs();
            EXPECT_EQ(out.status, want.status);
            EXPECT_EQ(out.value, want.value);
            EXPECT_THAT(out.data, ::testing::ElementsAreArray(want.data));
            EXPECT_THAT(out.port, ::testing::ElementsAreArray(want.port));
        }
    }
}

TEST_F(BoardOps, RefusingBoardGivesThreeAndNoValue) {
    Open_Board(4).refuse = true;
    Outputs out;
    const int entries[1] = {};
    // A refusal shows in the first byte of the response, and these three operations look at it.
    EXPECT_EQ(api.Start_Adc(4, 1, 1, 1, 0), ORVELO_REFUSED);
    EXPECT_EQ(api.Set_Pattern(4, 1, entries, 1, 0), ORVELO_REFUSED);
    EXPECT_EQ(api.Single_Sample(4, 1, &out.value), ORVELO_REFUSED);
    // Checked before the status call below, which succeeds and fills out.status.
    EXPECT_TRUE(out.Untouched());
    // The others have no status byte.
    EXPECT_EQ(api.Stop_Adc(4), ORVELO_OK);
    EXPECT_EQ(api.Set_Range(4, 1), ORVELO_OK);
    EXPECT_EQ(api.Get_Status(4, &out.status), ORVELO_OK);
}

// Runs pattern, range, start, status, fetches, stop and close in order on one board, then compares
// what arrived with what the simulated board sent. ASSERT is used for the steps that later ones
// build on.
TEST_F(BoardOps, ASessionAsAnApplicationRunsIt) {
    sim::Board &board = Open_Board(3);
    board.seed = 1000;
    const int pattern[4] = {0, 1, 2, 3};
    ASSERT_EQ(api.Set_Pattern(3, 4, pattern, 1000, 2), ORVELO_OK);
    ASSERT_EQ(api.Set_Range(3, 2), ORVELO_OK);
    ASSERT_EQ(api.Start_Adc(3, 100, 4, 1000, 1), ORVELO_OK);
    int status = 0;
    ASSERT_EQ(api.Get_Status(3, &status), ORVELO_OK);
    // 0x0421 is 4 << 8 | 2 << 4 | 1.
    EXPECT_EQ(status, 0x0421); // sampling, range 2, four pattern entries
    std::vector<int> all;
    // The sizes are uneven, from 1 to the largest fetch, and add up to 70710 samples. The running
    // index thus passes 65536, and each block has to continue where the one before it ended.
    for (int count : {1000, 1, 4096, 65536, 77}) {
        std::vector<int> block(count);
        ASSERT_EQ(api.Get_Datas(3, count, block.data()), ORVELO_OK);
        all.insert(all.end(), block.begin(), block.end());
    }
    ASSERT_EQ(api.Stop_Adc(3), ORVELO_OK);
    ASSERT_EQ(api.Get_Status(3, &status), ORVELO_OK);
    // Bit 0 is the sampling flag, the same one that was set in 0x0421; the other bits are not
    // tested here.
    EXPECT_EQ(status & 1, 0);
    api.Device_Close(3);
    // The board counts the samples it hands out, so equal totals come before the comparison one by
    // one.
    ASSERT_EQ(all.size(), board.fetched);
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], board.Sample(k)) << k; // none lost, none repeated
    // The simulated board can still be examined after the close, and it keeps the pattern and
    // range it was given through the stop.
    EXPECT_EQ(board.pattern, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(board.range, 2);
}

} // namespace
