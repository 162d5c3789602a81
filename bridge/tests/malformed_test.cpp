// The host's checks, from a test that plays the bridge: it starts the host
// and writes requests into its channels itself. A malformed request is
// refused and the host goes on serving.
#include "client.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace bridge;

// A copy of the reply's two fields, taken before the next exchange on the same channel can
// overwrite them.
struct Answer {
    uint32_t status;
    int32_t result;
};

struct Case {
    const char *what;
    Request request;
};

// Only builds the request; nothing is sent. The three values must be handles as the host process
// numbers them, so a caller with real handles duplicates them into the host first.
Request Add_Channel(uint32_t section, uint32_t request, uint32_t reply) {
    Request r = {};
    r.function = kAddChannel;
    r.handles[0] = section, r.handles[1] = request, r.handles[2] = reply;
    return r;
}

// Each test gets a fresh fixture, and so its own host, one channel for board calls and an open
// board 0. Requests about channels go over host.control instead, which takes a different set of
// functions.
class Malformed : public ::testing::Test {
  protected:
    Host host;
    Channel channel;

    // The host has to run before a channel can be added to it, and the channel has to be served
    // before a board can be opened over it. A failed ASSERT here makes the test framework skip the
    // test body, but TearDown still runs.
    void SetUp() override {
        std::string folder = Own_Folder();
        DWORD error = 0;
        ASSERT_EQ(Host_Start(&host, std::wstring(folder.begin(), folder.end()).c_str(), &error),
                  Started::kReady)
            << error;
        ASSERT_TRUE(Channel_Create(&channel, kChannelBytes));
        bool hung = false;
        ASSERT_TRUE(Host_Add_Channel(&host, &channel, &hung));
        // Board 0 must be open from here on: Still_Serving expects ORVELO_OK from a status call on
        // it, and nothing else opens it.
        Request open = Board(kDevice_Open);
        ASSERT_EQ(Send(channel, open).result, ORVELO_OPEN_OK);
    }
    void TearDown() override {
        Channel_Destroy(&channel);
        Host_Release(&host);
    }

    // Everything not set here is zero: flags, arguments, entries and handles. A case can therefore
    // change just the field it is about.
    static Request Board(Function f, int32_t boardId = 0) {
        Request r = {};
        r.function = f;
        r.boardId = boardId;
        return r;
    }

    Answer Send(Channel &c, const Request &r) {
        // The copy below overwrites the whole request, its sequence included. The channel's own
        // number is saved and put back, so a zeroed or random request cannot disturb it.
        uint32_t sequence = c.Req()->sequence;
        std::memcpy(c.Req(), &r, sizeof r);
        c.Req()->sequence = sequence;
        // Every outcome other than kAnswered is folded into one made-up answer, because the reply
        // fields then hold nothing that belongs to this request.
        if (Channel_Exchange(&c, host.process, kCallLimitMs) != Exchanged::kAnswered)
            return {0, -1};
        return {c.Rep()->status, c.Rep()->result};
    }

    // The board is still served: a status call on it succeeds.
    void Still_Serving(Channel &c) {
        // Uses EXPECT and not ASSERT, so a failure is reported under the case named by the
        // caller's SCOPED_TRACE and the remaining cases still run.
        Request r = Board(kGet_Status);
        r.flags = kPointerGiven;
        Answer a = Send(c, r);
        EXPECT_EQ(a.status, kDone);
        EXPECT_EQ(a.result, ORVELO_OK);
    }
};

// These requests contradict themselves or carry something their function does not use. The
// expected answer is the status kRefused; no library result is looked at.
TEST_F(Malformed, BoardRequestsThatDoNotFitTheirFunctionAreRefused) {
    // Starts from the zeroed board 0 request for f and lets the case edit it in place.
    auto with = [](Function f, auto change) {
        Request r = Board(f);
        change(r);
        return r;
    };
    Case cases[] = {
        {"function 0", Board((Function)0)},
        {"function 12", Board((Function)12)},
        {"function 31", Board((Function)31)},
        {"a control function", Board(kAddChannel)},
        {"quit", Board(kQuit)},
        {"function 0xFFFFFFFF", Board((Function)0xFFFFFFFF)},
        {"an unknown flag", with(kGet_Status, [](Request &r) { r.flags = kPointerGiven | 4; })},
        {"the top flag", with(kGet_Status, [](Request &r) { r.flags = 0x80000000u; })},
        {"a pointer for Open", with(kDevice_Open, [](Request &r) { r.flags = kPointerGiven; })},
        {"a pointer for Pio_Write", with(kPio_Write, [](Request &r) { r.flags = kPointerGiven; })},
        {"entries for Get_Status",
         with(kGet_Status, [](Request &r) { r.flags = kPointerGiven | kEntriesGiven; })},
        {"entries without their pointer", with(kSet_Pattern,
                                               [](Request &r) {
                                                   // The flags contradict each other: entries are said
                                                   // to be present while the pointer they would have
                                                   // been read through is said to be null.
                                                   r.flags = kEntriesGiven;
                                                   r.args[0] = 2;
                                               })},
        {"nine entries", with(kSet_Pattern,
                              [](Request &r) {
                                  // Nine is refused only because entries are claimed to come with
                                  // it. The same count without entries passes the host's check and
                                  // reaches the library, as the next test shows.
                                  r.flags = kPointerGiven | kEntriesGiven;
                                  r.args[0] = 9;
                              })},
        {"entries for count 0", with(kSet_Pattern,
                                     [](Request &r) {
                                         r.flags = kPointerGiven | kEntriesGiven;
                                         r.args[0] = 0;
                                     })},
        {"an entry that was not given", with(kSet_Pattern,
                                             [](Request &r) {
                                                 // kEntriesGiven is clear, so the entries must all be
                                                 // zero. The single 1 is enough for a refusal,
                                                 // although the count of 2 is fine.
                                                 r.flags = kPointerGiven;
                                                 r.args[0] = 2;
                                                 r.entries[0] = 1;
                                             })},
        {"an entry beyond count", with(kSet_Pattern,
                                       [](Request &r) {
                                           // A count of 2 covers entries[0] and entries[1], so a
                                           // value in entries[5] belongs to nothing.
                                           r.flags = kPointerGiven | kEntriesGiven;
                                           r.args[0] = 2;
                                           r.entries[5] = 1;
                                       })},
        {"an argument Get_Status does not take", with(kGet_Status,
                                                      [](Request &r) {
                                                          r.flags = kPointerGiven;
                                                          r.args[0] = 1;
                                                      })},
        {"a second argument to Single_Sample",
         with(kSingle_Sample, [](Request &r) { r.args[1] = 1; })},
        {"Pio_Write of 256", with(kPio_Write, [](Request &r) { r.args[0] = 256; })},
        {"Pio_Write of -1", with(kPio_Write, [](Request &r) { r.args[0] = -1; })},
        {"Set_Range of 300", with(kSet_Range, [](Request &r) { r.args[0] = 300; })},
        {"board 40000", Board(kStop_Adc, 40000)},
        {"board -40000", Board(kStop_Adc, -40000)},
        {"a board for the channel's end", Board(kCloseChannel, 1)},
        {"handles for Get_Status", with(kGet_Status, [](Request &r) { r.handles[1] = 8; })},
    };
    // All cases share one channel. The status call after each refusal shows at once, under the
    // right name, if that case left the channel unusable.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = Send(channel, c.request);
        EXPECT_EQ(a.status, kRefused);
        Still_Serving(channel);
    }
}

// The counterpart of the test above: these requests are well formed, so the status is kDone and
// the error arrives in result, as the library's own code.
TEST_F(Malformed, ValuesOutsideTheirRangeGoToTheLibraryWhichRefusesThem) {
    struct {
        const char *what;
        Request request;
        short result;
    } cases[] = {
        {"Get_Datas of 65537", Board(kGet_Datas), ORVELO_FAILED},
        {"Set_Pattern of 9 without entries", Board(kSet_Pattern), ORVELO_FAILED},
        {"Stop_Adc of board 16", Board(kStop_Adc, 16), ORVELO_NOT_OPEN},
        {"Open of board -1", Board(kDevice_Open, -1), ORVELO_OPEN_BAD_BOARD_ID},
    };
    // The indices refer to the rows above, so rows 0 and 1 must keep their places. 65537 is one
    // more than the largest count the library serves.
    cases[0].request.args[0] = 65537;
    cases[0].request.flags = kPointerGiven;
    cases[1].request.args[0] = 9;
    cases[1].request.flags = kPointerGiven;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = Send(channel, c.request);
        EXPECT_EQ(a.status, kDone);
        EXPECT_EQ(a.result, c.result);
    }
    Still_Serving(channel);
}

TEST_F(Malformed, ControlRequestsThatCannotBeServedAreRefused) {
    Channel small;
    // The handles of this channel are real, which leaves its size as the reason for refusing the
    // request that names them.
    ASSERT_TRUE(Channel_Create(&small, 4096));
    HANDLE theirs[3] = {};
    // Indexing from &small.section visits section, request and reply in turn. This depends on the
    // three handles lying next to each other in Channel in exactly that order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), (&small.section)[i], host.process,
                                    &theirs[i], 0, FALSE, DUPLICATE_SAME_ACCESS));
    Case cases[] = {
        {"a board function", Board(kDevice_Open)},
        {"function 66", Board((Function)66)},
        {"no handles", Add_Channel(0, 0, 0)},
        {"one handle missing", Add_Channel(0x40, 0x44, 0)},
        {"one handle twice", Add_Channel(0x40, 0x40, 0x44)},
        {"handles the host does not have", Add_Channel(0xFFF0, 0xFFF4, 0xFFF8)},
        {"a section too small for a channel",
         Add_Channel((uint32_t)(uintptr_t)theirs[0], (uint32_t)(uintptr_t)theirs[1],
                     (uint32_t)(uintptr_t)theirs[2])},
        {"a board for quit", Board(kQuit, 1)},
    };
    // The bad request goes over the control channel and the check over the board channel, so a
    // refusal on one is shown not to disturb the other.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = Send(host.control, c.request);
        EXPECT_EQ(a.status, kRefused);
        Still_Serving(channel);
    }
    // And a proper channel is still added and served.
    Channel another;
    ASSERT_TRUE(Channel_Create(&another, kChannelBytes));
    bool hung = false;
    ASSERT_TRUE(Host_Add_Channel(&host, &another, &hung));
    // Board 0 was opened over the fixture's channel, yet the status call succeeds over this one:
    // an open board belongs to the host, not to the channel that opened it.
    Still_Serving(another);
    Channel_Destroy(&another);
    Channel_Destroy(&small);
}

// Real handles of a real channel, so that only the host's own checks can
// refuse them: a handle named twice, in any two places, and handles the
// host already serves. A refused request leaves the served channel alone.
TEST_F(Malformed, HandlesNamedTwiceOrAlreadyServedAreRefused) {
    // The values written to out mean something only inside the host process. A failed ASSERT
    // leaves just this lambda, not the test.
    auto into_host = [&](Channel &c, uint32_t out[3]) {
        HANDLE mine[3] = {c.section, c.request, c.reply};
        for (int i = 0; i < 3; ++i) {
            HANDLE theirs = nullptr;
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mine[i], host.process, &theirs, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS));
            out[i] = (uint32_t)(uintptr_t)theirs;
        }
    };
    Channel served, fresh;
    ASSERT_TRUE(Channel_Create(&served, kChannelBytes));
    ASSERT_TRUE(Channel_Create(&fresh, kChannelBytes));
    uint32_t p[3], q[3];
    into_host(served, p);
    into_host(fresh, q);
    // The rows cover all three pairs of positions. Comparing only neighbours would miss the last
    // one, where q[0] stands first and third.
    Case cases[] = {
        {"the section twice, first and second", Add_Channel(q[0], q[0], q[2])},
        {"the reply twice, second and third", Add_Channel(q[0], q[2], q[2])},
        {"the section twice, first and third", Add_Channel(q[0], q[1], q[0])},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal must also leave the named handles open in the host, because the same values
        // from q are accepted at the end of the test.
        EXPECT_EQ(Send(host.control, c.request).status, kRefused);
        Still_Serving(channel);
    }
    // The request is sent directly, not through Host_Add_Channel, so that the test knows the
    // host's handle values and can name them again below.
    ASSERT_EQ(Send(host.control, Add_Channel(p[0], p[1], p[2])).status, kDone);
    Still_Serving(served);
    // After the first row, each row puts one served handle in its usual place beside two fresh
    // ones, so each of the three positions has to be checked by itself.
    Case held[] = {
        {"all three again", Add_Channel(p[0], p[1], p[2])},
        {"a served section", Add_Channel(p[0], q[1], q[2])},
        {"a served request event", Add_Channel(q[0], p[1], q[2])},
        {"a served reply event", Add_Channel(q[0], q[1], p[2])},
    };
    for (const auto &c : held) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(host.control, c.request).status, kRefused);
        // Checks served and not the fixture's channel, since it is the handles of served that the
        // refused request named.
        Still_Serving(served);
    }
    // The fresh handles, refused so far only for the company they kept.
    ASSERT_EQ(Send(host.control, Add_Channel(q[0], q[1], q[2])).status, kDone);
    Still_Serving(fresh);
    Still_Serving(served);
    Channel_Destroy(&served);
    Channel_Destroy(&fresh);
}

TEST_F(Malformed, GarbageInEveryFieldIsRefusedOrAnswered) {
    // Pseudo-random requests: whatever they say, each gets an answer.
    uint32_t x = 12345;
    // The unsigned product wraps at 32 bits by definition, and the start value is fixed, so the
    // request number in a failure message can be found again.
    auto next = [&] { return x = x * 1103515245u + 12345u; };
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        Request r;
        // Fills the request as plain 32-bit words, whatever its fields are. Shifting by 0 to 31
        // bits makes small values common: a shift of 28 leaves 0 to 15, which is where known
        // function numbers can turn up.
        auto *words = reinterpret_cast<uint32_t *>(&r);
        for (size_t w = 0; w < sizeof r / 4; ++w)
            words[w] = next() >> (next() % 32);
        // Only the board functions that cannot block or close board 0.
        if (r.function == kDevice_Close || r.function == kGet_Datas) r.function = kGet_Status;
        Answer a = Send(channel, r);
        ASSERT_TRUE(a.status == kDone || a.status == kRefused) << "request " << i;
        refused += a.status == kRefused;
    }
    // Without this the test would also pass if the host accepted everything.
    EXPECT_GT(refused, 0);
    Still_Serving(channel);
}

} // namespace
