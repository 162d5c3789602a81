// The fault matrix: every path of every export, run once without faults to
// learn its driver interactions, then with each interaction failed in every
// way that applies to it, once and from then on ("unplugged"), and with
// refusing boards.
//
// The expected outcome of a scenario comes from Model, which walks the
// conversation the library must hold and decides each step by the fault that
// hits it. The library is never asked what it should have done: its result,
// its whole conversation (interaction by interaction), the handles and
// registrations left behind, the caller's outputs and the slots afterwards
// are all compared with the model.
#include "fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

using sim::FaultKind;

// What one driver interaction is, as the simulator's log shows it.
enum class Role { Open, Scan, Version, Register, Unregister, ResetDevice, ResetPipe, Write, Read };

const char *Name(Role role) {
    static const char *const names[] = {"open",       "scan",       "version",
                                        "register",   "unregister", "reset-device",
                                        "reset-pipe", "write",      "read"};
    return names[(int)role];
}

std::string Names(const std::vector<Role> &roles) {
    std::string s;
    for (Role r : roles)
        s += std::string(s.empty() ? "" : " ") + Name(r);
    return s;
}

// The roles of the interactions logged from `from` on; closes are none.
std::vector<Role> Roles_In(const std::vector<sim::Call> &log, size_t from) {
    std::vector<Role> roles;
    for (size_t i = from; i < log.size(); ++i) {
        const sim::Call &call = log[i];
        if (call.kind == sim::Call::Close) continue;
        if (call.kind == sim::Call::Open) {
            roles.push_back(Role::Open);
            continue;
        }
        switch (call.code) {
        case 0x953825A7:
            roles.push_back(Role::Scan);
            break;
        case 0x95382443:
            roles.push_back(Role::Version);
            break;
        case 0x953825A3:
            roles.push_back(Role::Register);
            break;
        case 0x953825C3:
            roles.push_back(Role::Unregister);
            break;
        case 0x953824FF:
            roles.push_back(Role::ResetDevice);
            break;
        case 0x953825C7:
            roles.push_back(Role::ResetPipe);
            break;
        case 0x9538259F: // the direction field: 1 in, 0 out
            roles.push_back(call.sent.size() > 8 && call.sent[8] == 1 ? Role::Read : Role::Write);
            break;
        default:
            ADD_FAILURE() << "unknown request " << std::hex << call.code;
        }
    }
    return roles;
}

// The fault kinds that can hit an interaction of this role.
std::vector<FaultKind> Kinds_For(Role role) {
    switch (role) {
    case Role::Open:
        return {FaultKind::OpenFails};
    case Role::Write:
    case Role::Read:
        return {FaultKind::Unanswered, FaultKind::OkFlagZero,  FaultKind::ShortCount,
                FaultKind::ZeroBytes,  FaultKind::LargerCount, FaultKind::NeverAnswers};
    default:
        return {FaultKind::Unanswered};
    }
}

struct Plan {
    int at = -1; // no fault
    FaultKind kind = FaultKind::Unanswered;
    bool fromThenOn = false;
    bool refuse = false; // every board's status byte is 0x00
};

// The conversation the library must hold, one step at a time.
class Model {
  public:
    explicit Model(Plan plan) : plan(plan) {}

    const Plan plan;
    std::vector<Role> roles; // every interaction so far

    enum Transfer { Failed, Short, Whole };

    bool Open_Driver() { return Hit(Role::Open) != FaultKind::OpenFails; }

    // Whether the driver answered the request.
    bool Request(Role role) { return Hit(role) != FaultKind::Unanswered; }

    // A transfer on a driver handle of its own.
    Transfer Transfer_On_Fresh_Handle(Role role) {
        if (!Open_Driver()) return Failed;
        std::optional<FaultKind> fault = Hit(role);
        if (!fault) return Whole;
        switch (*fault) {
        case FaultKind::Unanswered:
        case FaultKind::OkFlagZero:
        case FaultKind::NeverAnswers:
            return Failed;
        case FaultKind::ShortCount:
        case FaultKind::ZeroBytes:
            return Short;
        case FaultKind::LargerCount: // more than asked is whole
        case FaultKind::OpenFails:   // strikes opens alone
            return Whole;
        }
        return Whole;
    }

    // A write's byte count is never judged; the read's decides.
    Transfer Exchange() {
        if (Transfer_On_Fresh_Handle(Role::Write) == Failed) return Failed;
        return Transfer_On_Fresh_Handle(Role::Read);
    }

    bool Usb_Open() { return Open_Driver() && Request(Role::Version) && Request(Role::Register); }

    void Resets() {
        Request(Role::ResetDevice);
        Request(Role::ResetPipe);
        Request(Role::ResetPipe);
    }

    short Board_Operation(bool responseUsed, bool statusByte) {
        Transfer t = Exchange();
        if (t == Failed || (t == Short && responseUsed)) return ORVELO_FAILED;
        if (statusByte && plan.refuse) return ORVELO_REFUSED;
        return ORVELO_OK;
    }

  private:
    // The fault that hits the next interaction, if any.
    std::optional<FaultKind> Hit(Role role) {
        int k = (int)roles.size();
        roles.push_back(role);
        if (plan.at >= 0 && (k == plan.at || (plan.fromThenOn && k > plan.at))) return plan.kind;
        return std::nullopt;
    }
};

// A device as the scan reports it.
struct Scanned {
    uint8_t reports; // the board ID it answers
    bool held;       // open in some slot
};

int Query_Board_Id(Model &m, const Scanned &device) {
    if (device.held) return 16;
    if (!m.Usb_Open()) return 16;
    m.Resets();
    Model::Transfer t = m.Exchange();
    m.Request(Role::Unregister);
    return t == Model::Whole ? device.reports : 16;
}

struct OpenOutcome {
    short result;
    int chosen; // index in scan order of the device put in the slot, or -1
};

// Orvelo_Device_Open from the driver open on, for a board ID in range, a
// driver present at load and an empty slot.
OpenOutcome Device_Open(Model &m, short boardId, const std::vector<Scanned> &devices,
                        uint32_t reported) {
    if (!m.Open_Driver()) return {ORVELO_OPEN_NO_DRIVER, -1};
    uint32_t count = m.Request(Role::Scan) ? reported : 0;
    if (count > 16) return {ORVELO_OPEN_TOO_MANY_DEVICES, -1};
    for (uint32_t i = 0; i < count; ++i) {
        if (Query_Board_Id(m, devices[i]) != boardId) continue;
        if (!m.Usb_Open()) return {ORVELO_OPEN_DEVICE_FAILED, -1};
        m.Resets();
        return {ORVELO_OPEN_OK, (int)i};
    }
    return {ORVELO_OPEN_NOT_FOUND, -1};
}

constexpr int kGuard = 0x7E7E7E7E;
constexpr unsigned char kPortGuard = 0x7E;
constexpr unsigned char kCanary = 0xC5; // the simulator's fill for undelivered bytes

// The caller's storage, filled with guards.
struct Outputs {
    int status = kGuard;
    int value = kGuard;
    unsigned char port[4] = {kPortGuard, kPortGuard, kPortGuard, kPortGuard};
    std::vector<int> data;

    explicit Outputs(size_t count = 0) : data(count + 1, kGuard) {}
    bool operator==(const Outputs &o) const {
        return status == o.status && value == o.value && memcmp(port, o.port, sizeof port) == 0 &&
               data == o.data;
    }
    bool Untouched() const { return *this == Outputs(data.size() - 1); }
    bool Holds_Canary() const {
        auto in = [](int v) {
            for (int i = 0; i < 4; ++i)
                if ((unsigned char)(v >> 8 * i) == kCanary) return true;
            return false;
        };
        bool found = in(status) || in(value) || port[0] == kCanary;
        for (int v : data)
            found = found || in(v);
        return found;
    }
};

// What the rules leave behind: the result and which slot holds which device.
struct Expected {
    short result;
    std::vector<std::pair<short, uint32_t>> slots; // board ID, unique ID
};

struct Path {
    std::string name;
    // Fault-free preparation: boards attached, slots opened.
    std::function<void(sim::Simulator &)> arrange;
    // The call under test; an Orvelo_Device_Close path returns 0.
    std::function<short(Outputs &)> act;
    std::function<Expected(Model &)> rules;
    size_t outputCount = 0; // elements of data the call may fill
    bool canaryFree = true; // correct outputs never hold the canary byte
    bool reloads = false;   // the call loads the library anew
};

constexpr short kBoard = 3;
constexpr uint32_t kFirstUid = 0x1001; // the simulator's first unique ID

void Attach(sim::Simulator &d, uint8_t boardId) {
    sim::Board &b = d.Add_Board(boardId);
    b.seed = 0x1000; // fetches of up to 0xC5 samples then hold no canary byte
    b.port = 0x3C;
}

void Open_Fault_Free(short boardId) {
    if (api.Device_Open(boardId) != ORVELO_OPEN_OK) ADD_FAILURE() << "opening " << boardId;
}

// A path of Orvelo_Device_Open over boards that report `reports`, in scan
// order; the boards of `held` are opened first under their own IDs.
Path Open_Path(std::string name, std::vector<uint8_t> reports, std::vector<size_t> held = {},
               int reported = -1) {
    Path p;
    p.name = "open: " + name;
    p.arrange = [=](sim::Simulator &d) {
        for (uint8_t id : reports)
            Attach(d, id);
        for (size_t i : held)
            Open_Fault_Free(reports[i]);
        d.scanCountOverride = reported;
    };
    p.act = [](Outputs &) { return api.Device_Open(kBoard); };
    p.rules = [=](Model &m) {
        std::vector<Scanned> devices;
        Expected e{};
        for (size_t i = 0; i < reports.size(); ++i) {
            bool isHeld = std::find(held.begin(), held.end(), i) != held.end();
            devices.push_back({reports[i], isHeld});
            if (isHeld) e.slots.push_back({reports[i], kFirstUid + (uint32_t)i});
        }
        uint32_t count = reported >= 0 ? (uint32_t)reported : (uint32_t)reports.size();
        OpenOutcome o = Device_Open(m, kBoard, devices, count);
        e.result = o.result;
        if (o.chosen >= 0) e.slots.push_back({kBoard, kFirstUid + (uint32_t)o.chosen});
        return e;
    };
    return p;
}

// A board operation on board 3, the only board, open.
Path Operation_Path(std::string name, bool responseUsed, bool statusByte,
                    std::function<short(Outputs &)> act, size_t outputCount = 0) {
    Path p;
    p.name = name;
    p.arrange = [](sim::Simulator &d) {
        Attach(d, kBoard);
        Open_Fault_Free(kBoard);
    };
    p.act = act;
    p.rules = [=](Model &m) {
        return Expected{m.Board_Operation(responseUsed, statusByte), {{kBoard, kFirstUid}}};
    };
    p.outputCount = outputCount;
    return p;
}

const int kEntries[3] = {0x105, 2, -1};

std::vector<Path> Open_Paths() {
    std::vector<Path> paths = {
        Open_Path("one board, it matches", {kBoard}),
        Open_Path("two boards, the second matches", {7, kBoard}),
        Open_Path("two boards that both match", {kBoard, kBoard}),
        Open_Path("one board open elsewhere, the next matches", {2, kBoard}, {0}),
        Open_Path("no board matches", {7, 200}),
        Open_Path("no board attached", {}),
        Open_Path("more than sixteen reported", {kBoard}, {}, 17),
    };
    Path already = Open_Path("the slot is open already", {kBoard}, {0});
    already.rules = [](Model &) {
        return Expected{ORVELO_OPEN_ALREADY_OPEN, {{kBoard, kFirstUid}}};
    };
    paths.push_back(already);

    // The library's load comes first: its probe of the driver decides
    // whether any open can succeed.
    Path load = Open_Path("load, then open the only board", {kBoard});
    load.act = [](Outputs &) {
        Load_Orvelo();
        return api.Device_Open(kBoard);
    };
    auto afterLoad = load.rules;
    load.rules = [afterLoad](Model &m) {
        if (!m.Open_Driver()) return Expected{ORVELO_OPEN_NO_DRIVER, {}};
        return afterLoad(m);
    };
    load.reloads = true;
    paths.push_back(load);
    return paths;
}

std::vector<Path> Close_Paths() {
    Path open;
    open.name = "close: an open board";
    open.arrange = [](sim::Simulator &d) {
        Attach(d, kBoard);
        Open_Fault_Free(kBoard);
    };
    open.act = [](Outputs &) {
        api.Device_Close(kBoard);
        return (short)0;
    };
    open.rules = [](Model &m) {
        m.Request(Role::Unregister); // not judged: the slot empties whatever the answer
        return Expected{0, {}};
    };
    Path empty = open;
    empty.name = "close: an empty slot and board ID 16";
    empty.act = [](Outputs &) {
        api.Device_Close(4);
        api.Device_Close(16);
        return (short)0;
    };
    empty.rules = [](Model &) { return Expected{0, {{kBoard, kFirstUid}}}; };
    return {open, empty};
}

std::vector<Path> Operation_Paths() {
    using O = Outputs;
    return {
        Operation_Path("start adc", true, true,
                       [](O &) { return api.Start_Adc(kBoard, 1000, 2, 256, 1); }),
        Operation_Path("stop adc", false, false, [](O &) { return api.Stop_Adc(kBoard); }),
        Operation_Path("get status", true, false,
                       [](O &o) { return api.Get_Status(kBoard, &o.status); }),
        Operation_Path(
            "get datas 150", true, false,
            [](O &o) { return api.Get_Datas(kBoard, 150, o.data.data()); }, 150),
        [] {
            Path p = Operation_Path(
                "get datas 65536", true, false,
                [](O &o) { return api.Get_Datas(kBoard, 65536, o.data.data()); }, 65536);
            p.canaryFree = false; // every byte value is a sample there
            return p;
        }(),
        Operation_Path("set pattern", true, true,
                       [](O &) { return api.Set_Pattern(kBoard, 3, kEntries, 100, 2); }),
        Operation_Path("set range", false, false, [](O &) { return api.Set_Range(kBoard, 2); }),
        Operation_Path("single sample", true, true,
                       [](O &o) { return api.Single_Sample(kBoard, 5, &o.value); }),
        Operation_Path("pio read", true, false, [](O &o) { return api.Pio_Read(kBoard, o.port); }),
        Operation_Path("pio write", false, false, [](O &) { return api.Pio_Write(kBoard, 0x5A); }),
    };
}

std::string Describe(const Plan &p, const std::vector<Role> &roles) {
    if (p.refuse) return "refusing boards";
    if (p.at < 0) return "no fault";
    return std::string(sim::Name(p.kind)) + (p.fromThenOn ? " from " : " at ") +
           std::to_string(p.at) + " (" + Name(roles[p.at]) + ")";
}

class FaultMatrix : public OrveloTest {
  protected:
    int scenarios = 0;

    void Run_All(const char *what, const std::vector<Path> &paths) {
        for (const Path &path : paths)
            Run(path);
        printf("[ fault matrix ] %s: %d paths, %d scenarios\n", what, (int)paths.size(), scenarios);
        fflush(stdout);
    }

    // The path without faults, then every fault of the matrix.
    void Run(const Path &path) {
        SCOPED_TRACE(path.name);
        Outputs reference(path.outputCount);
        std::vector<Role> roles;
        Scenario(path, Plan{}, reference, &roles);
        for (int k = 0; k < (int)roles.size(); ++k)
            for (FaultKind kind : Kinds_For(roles[k]))
                for (bool fromThenOn : {false, true})
                    Scenario(path, Plan{k, kind, fromThenOn, false}, reference, &roles);
        Scenario(path, Plan{-1, FaultKind::Unanswered, false, true}, reference, &roles);
    }

    // One run of the path under `plan`. The fault-free run fills `reference`
    // and `roles`; every other run is compared with them.
    void Scenario(const Path &path, const Plan &plan, Outputs &reference,
                  std::vector<Role> *roles) {
        SCOPED_TRACE(Describe(plan, *roles));
        ++scenarios;
        driver.Reset();
        path.arrange(driver);
        int base = driver.Interactions();
        size_t logStart = driver.Log().size();
        if (plan.at >= 0) driver.Fail_At(base + plan.at, plan.kind, plan.fromThenOn);
        for (size_t i = 0; i < driver.Board_Count(); ++i)
            driver.Board_At(i).refuse = plan.refuse;

        Outputs out(path.outputCount);
        short result = path.act(out);

        Model model(plan);
        Expected expected = path.rules(model);
        std::vector<Role> held = Roles_In(driver.Log(), logStart);
        bool faultFree = plan.at < 0 && !plan.refuse;
        if (faultFree) *roles = held;
        EXPECT_EQ(Names(held), Names(model.roles));
        EXPECT_EQ(driver.Interactions() - base, (int)model.roles.size());
        EXPECT_EQ(result, expected.result);
        EXPECT_THAT(driver.Anomalies(), ::testing::IsEmpty());
        // Each open slot owns one driver handle and one registration; nothing else stays.
        EXPECT_EQ(driver.Open_Handles(), expected.slots.size());
        EXPECT_EQ(driver.Registered_Devices(), expected.slots.size());

        if (faultFree) {
            reference = out;
            if (path.outputCount) {
                EXPECT_NE(out.data[0], kGuard);
            }
            EXPECT_EQ(out.data.back(), kGuard) << "written past count";
        } else if (result == 0) {
            EXPECT_TRUE(out == reference) << "outputs differ from the fault-free run";
        } else {
            EXPECT_TRUE(out.Untouched()) << "outputs written on result " << result;
        }
        if (path.canaryFree) {
            EXPECT_FALSE(out.Holds_Canary()) << "an undelivered byte came out";
        }
        EXPECT_EQ(out.port[1], kPortGuard) << "more than one port byte written";

        driver.Clear_Faults();
        Check_Slots(expected);
        Close_All();
        EXPECT_EQ(driver.Open_Handles(), 0u);
        EXPECT_EQ(driver.Registered_Devices(), 0u);
        if (path.reloads) Load_Orvelo();
    }

    // Every slot the rules say is open works and reaches its device; every
    // other slot is empty.
    void Check_Slots(const Expected &expected) {
        for (short id = 0; id < 16; ++id) {
            auto slot = std::find_if(expected.slots.begin(), expected.slots.end(),
                                     [&](const auto &s) { return s.first == id; });
            unsigned char marker = (unsigned char)(0x40 + id);
            short result = api.Pio_Write(id, marker);
            if (slot == expected.slots.end()) {
                EXPECT_EQ(result, ORVELO_NOT_OPEN) << "slot " << id << " is open";
                continue;
            }
            EXPECT_EQ(result, ORVELO_OK) << "slot " << id << " does not work";
            sim::Board *board = driver.Board_With_Unique_Id(slot->second);
            ASSERT_NE(board, nullptr);
            EXPECT_EQ(board->port, marker) << "slot " << id << " holds another device";
        }
    }
};

TEST_F(FaultMatrix, DeviceOpen) {
    Run_All("Orvelo_Device_Open", Open_Paths());
}

TEST_F(FaultMatrix, DeviceClose) {
    Run_All("Orvelo_Device_Close", Close_Paths());
}

TEST_F(FaultMatrix, BoardOperations) {
    Run_All("board operations", Operation_Paths());
}

} // namespace
