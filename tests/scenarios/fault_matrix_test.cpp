// The fault matrix: every path of every export, run once without faults to
// learn its driver interactions, then with each interaction failed in every
// way that applies to it, once and from then on ("unplugged"), and, where the
// response has a status byte, with refusing boards alone and together with
// every fault.
//
// The expected outcome of a scenario comes from Model, which walks the
// conversation the library must hold and decides each step by the fault that
// hits it. The library is never asked what it should have done: its result,
// its whole conversation (every open, request and close with its handle,
// unique ID, device handle, pipe, frame and length), the handles and
// registrations left behind, the caller's outputs and the slots afterwards
// are all compared with the model.
#include "fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace fault_matrix_test {
namespace {

using sim::FaultKind;

// What one driver interaction is, as the simulator's log shows it.
enum class Role { Open, Scan, Version, Register, Unregister, ResetDevice, ResetPipe, Write, Read };

const char *const kRoleNames[] = {"open",         "scan",       "version", "register", "unregister",
                                  "reset-device", "reset-pipe", "write",   "read"};

const char *Name(Role role) {
    return kRoleNames[(int)role];
}

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", (unsigned)v);
    return b;
}

std::string Bytes(const std::vector<uint8_t> &bytes) {
    std::string s = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        s += b;
    }
    return s + "]";
}

uint32_t Field(const std::vector<uint8_t> &record, size_t at) {
    if (record.size() < at + 4) return 0;
    return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | (uint32_t)record[at + 3] << 24;
}

// One call of the log as the model writes it: what the library sent, not
// what the driver answered.
//   open hN | open failed | close hN | scan hN | version hN | register hN uid=U
//   unregister hN dev=D | reset-device hN dev=D | reset-pipe hN dev=D pipe=P
//   write hN dev=D [frame] | read hN dev=D len=L
std::string Canonical(const sim::Call &call) {
    std::string h = " h" + std::to_string(call.handle);
    if (call.kind == sim::Call::Open) return call.handle ? "open" + h : "open failed";
    if (call.kind == sim::Call::Close) return "close" + h;
    const std::vector<uint8_t> &r = call.sent;
    switch (call.code) {
    case 0x953825A7:
        return "scan" + h;
    case 0x95382443:
        return "version" + h;
    case 0x953825A3:
        return "register" + h + " uid=" + Hex(Field(r, 0));
    case 0x953825C3:
        return "unregister" + h + " dev=" + Hex(Field(r, 16));
    case 0x953824FF:
        return "reset-device" + h + " dev=" + Hex(Field(r, 0));
    case 0x953825C7:
        return "reset-pipe" + h + " dev=" + Hex(Field(r, 0)) + " pipe=" + Hex(Field(r, 4));
    case 0x9538259F:
        if (Field(r, 8) == 1)
            return "read" + h + " dev=" + Hex(Field(r, 0)) + " len=" + std::to_string(Field(r, 20));
        return "write" + h + " dev=" + Hex(Field(r, 0)) + " " + Bytes(call.data);
    }
    return "unknown request " + Hex(call.code);
}

// The roles of a conversation's interactions; closes are none.
std::vector<Role> Roles_Of(const std::vector<std::string> &lines) {
    std::vector<Role> roles;
    for (const std::string &line : lines) {
        std::string word = line.substr(0, line.find(' '));
        for (int r = 0; r <= (int)Role::Read; ++r)
            if (word == kRoleNames[r]) roles.push_back((Role)r);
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

// The simulator's numbering when the call under test starts.
struct Numbering {
    uint32_t nextHandle = 1;
    uint32_t nextDevice = 0xD001;
};

// A registered device as the library holds it.
struct Device {
    uint32_t handle; // the driver handle it was registered on
    uint32_t dev;    // the device handle the driver gave it
};

// The conversation the library must hold, one step at a time.
class Model {
  public:
    Model(Plan plan, Numbering numbering) : plan(plan), numbers(numbering) {}

    const Plan plan;
    std::vector<std::string> lines; // every open, request and close so far
    std::vector<Role> roles;        // every interaction so far

    enum Transfer { Failed, Short, Whole };

    // A driver open: its handle number, or 0 when it failed.
    uint32_t Open_Driver() {
        if (Hit(Role::Open) == FaultKind::OpenFails) {
            lines.push_back("open failed");
            return 0;
        }
        uint32_t h = numbers.nextHandle++;
        lines.push_back("open h" + std::to_string(h));
        return h;
    }

    void Close(uint32_t handle) { lines.push_back("close h" + std::to_string(handle)); }

    // Whether the driver answered the request.
    bool Request(Role role, uint32_t handle, const std::string &details = "") {
        std::optional<FaultKind> fault = Hit(role);
        lines.push_back(std::string(Name(role)) + " h" + std::to_string(handle) + details);
        return fault != FaultKind::Unanswered;
    }

    // A transfer on a driver handle of its own.
    Transfer Transfer_On_Fresh_Handle(Role role, const std::string &details) {
        uint32_t h = Open_Driver();
        if (!h) return Failed;
        std::optional<FaultKind> fault = Hit(role);
        lines.push_back(std::string(Name(role)) + " h" + std::to_string(h) + details);
        Close(h);
        bool write = role == Role::Write;
        if (!write && boardWaiting) return Failed; // no response comes
        if (!fault) return Whole;
        switch (*fault) {
        case FaultKind::Unanswered:
        case FaultKind::OkFlagZero:
        case FaultKind::NeverAnswers:
            return Failed;
        case FaultKind::ShortCount:
        case FaultKind::ZeroBytes:
            // A write's count is never judged, but the board got part of
            // the frame and waits for the rest.
            if (write) boardWaiting = true;
            return write ? Whole : Short;
        case FaultKind::LargerCount: // more than asked is whole
        case FaultKind::OpenFails:   // strikes opens alone
            return Whole;
        }
        return Whole;
    }

    // The read's outcome decides, unless the write failed.
    Transfer Exchange(uint32_t dev, const std::string &frame, uint32_t responseLength) {
        boardWaiting = false;
        std::string device = " dev=" + Hex(dev);
        if (Transfer_On_Fresh_Handle(Role::Write, device + " " + frame) == Failed) return Failed;
        return Transfer_On_Fresh_Handle(Role::Read,
                                        device + " len=" + std::to_string(responseLength));
    }

    std::optional<Device> Usb_Open(uint32_t uniqueId) {
        uint32_t h = Open_Driver();
        if (!h) return std::nullopt;
        // Unanswered, the version reads as 0 and the device handle as 0.
        if (!Request(Role::Version, h) || !Request(Role::Register, h, " uid=" + Hex(uniqueId))) {
            Close(h);
            return std::nullopt;
        }
        return Device{h, numbers.nextDevice++};
    }

    void Resets(const Device &d) {
        std::string device = " dev=" + Hex(d.dev);
        Request(Role::ResetDevice, d.handle, device);
        Request(Role::ResetPipe, d.handle, device + " pipe=0x2");
        Request(Role::ResetPipe, d.handle, device + " pipe=0x81");
    }

    void Usb_Close(const Device &d) {
        Request(Role::Unregister, d.handle, " dev=" + Hex(d.dev)); // not judged
        Close(d.handle);
    }

    short Board_Operation(const Device &slot, const std::string &frame, uint32_t responseLength,
                          bool responseUsed, bool statusByte) {
        Transfer t = Exchange(slot.dev, frame, responseLength);
        if (t == Failed || (t == Short && responseUsed)) return ORVELO_FAILED;
        if (statusByte && plan.refuse) return ORVELO_REFUSED;
        return ORVELO_OK;
    }

  private:
    Numbering numbers;
    bool boardWaiting = false; // the board got part of a frame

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
    uint32_t uniqueId;
    uint8_t reports; // the board ID it answers
    bool held;       // open in some slot
};

int Query_Board_Id(Model &m, const Scanned &device) {
    if (device.held) return 16;
    std::optional<Device> d = m.Usb_Open(device.uniqueId);
    if (!d) return 16;
    m.Resets(*d);
    Model::Transfer t = m.Exchange(d->dev, "[a0 00]", 2);
    m.Usb_Close(*d);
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
    uint32_t h = m.Open_Driver();
    if (!h) return {ORVELO_OPEN_NO_DRIVER, -1};
    uint32_t count = m.Request(Role::Scan, h) ? reported : 0;
    m.Close(h);
    if (count > 16) return {ORVELO_OPEN_TOO_MANY_DEVICES, -1};
    for (uint32_t i = 0; i < count; ++i) {
        if (Query_Board_Id(m, devices[i]) != boardId) continue;
        std::optional<Device> d = m.Usb_Open(devices[i].uniqueId);
        if (!d) return {ORVELO_OPEN_DEVICE_FAILED, -1};
        m.Resets(*d);
        return {ORVELO_OPEN_OK, (int)i};
    }
    return {ORVELO_OPEN_NOT_FOUND, -1};
}

// What the preparation left: the simulator's next numbers, and the devices
// registered for the open slots by unique ID.
struct Prepared {
    Numbering numbering;
    std::map<uint32_t, Device> held;
};

Prepared Read_Preparation(const std::vector<sim::Call> &log) {
    Prepared p;
    for (const sim::Call &call : log) {
        if (call.kind == sim::Call::Open && call.handle)
            p.numbering.nextHandle = std::max(p.numbering.nextHandle, call.handle + 1);
        if (call.kind == sim::Call::Close)
            for (auto it = p.held.begin(); it != p.held.end();)
                it = it->second.handle == call.handle ? p.held.erase(it) : std::next(it);
        if (call.kind != sim::Call::Request) continue;
        if (call.code == 0x953825A3 && Field(call.answered, 16)) {
            uint32_t dev = Field(call.answered, 16);
            p.held[Field(call.sent, 0)] = {call.handle, dev};
            p.numbering.nextDevice = std::max(p.numbering.nextDevice, dev + 1);
        }
        if (call.code == 0x953825C3)
            for (auto it = p.held.begin(); it != p.held.end();)
                it = it->second.dev == Field(call.sent, 16) ? p.held.erase(it) : std::next(it);
    }
    return p;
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
    std::function<Expected(Model &, const Prepared &)> rules;
    size_t outputCount = 0;  // elements of data the call may fill
    bool canaryFree = true;  // correct outputs never hold the canary byte
    bool reloads = false;    // the call loads the library anew
    bool statusByte = false; // its response has one, so refusals count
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
    p.rules = [=](Model &m, const Prepared &) {
        std::vector<Scanned> devices;
        Expected e{};
        for (size_t i = 0; i < reports.size(); ++i) {
            bool isHeld = std::find(held.begin(), held.end(), i) != held.end();
            devices.push_back({kFirstUid + (uint32_t)i, reports[i], isHeld});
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

// The device registered for board 3's slot by the preparation.
Device Slot_Device(const Prepared &prepared) {
    auto it = prepared.held.find(kFirstUid);
    if (it == prepared.held.end()) {
        ADD_FAILURE() << "board 3 is not open";
        return {0, 0};
    }
    return it->second;
}

// A board operation on board 3, the only board, open: the request frame it
// must send and the response length it must ask for.
Path Operation_Path(std::string name, bool responseUsed, bool statusByte, std::string frame,
                    uint32_t responseLength, std::function<short(Outputs &)> act,
                    size_t outputCount = 0) {
    Path p;
    p.name = name;
    p.arrange = [](sim::Simulator &d) {
        Attach(d, kBoard);
        Open_Fault_Free(kBoard);
    };
    p.act = act;
    p.rules = [=](Model &m, const Prepared &prepared) {
        return Expected{m.Board_Operation(Slot_Device(prepared), frame, responseLength,
                                          responseUsed, statusByte),
                        {{kBoard, kFirstUid}}};
    };
    p.outputCount = outputCount;
    p.statusByte = statusByte;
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
    already.rules = [](Model &, const Prepared &) {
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
    load.rules = [afterLoad](Model &m, const Prepared &prepared) {
        uint32_t probe = m.Open_Driver();
        if (!probe) return Expected{ORVELO_OPEN_NO_DRIVER, {}};
        m.Close(probe);
        return afterLoad(m, prepared);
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
    open.rules = [](Model &m, const Prepared &prepared) {
        m.Usb_Close(Slot_Device(prepared)); // the slot empties whatever the answer
        return Expected{0, {}};
    };
    Path empty = open;
    empty.name = "close: an empty slot and board ID 16";
    empty.act = [](Outputs &) {
        api.Device_Close(4);
        api.Device_Close(16);
        return (short)0;
    };
    empty.rules = [](Model &, const Prepared &) { return Expected{0, {{kBoard, kFirstUid}}}; };
    return {open, empty};
}

std::vector<Path> Operation_Paths() {
    using O = Outputs;
    return {
        Operation_Path("start adc", true, true, "[30 03 e8 00 01 00 ff 01 00]", 2,
                       [](O &) { return api.Start_Adc(kBoard, 1000, 2, 256, 1); }),
        Operation_Path("stop adc", false, false, "[40 00]", 2,
                       [](O &) { return api.Stop_Adc(kBoard); }),
        Operation_Path("get status", true, false, "[50 00]", 4,
                       [](O &o) { return api.Get_Status(kBoard, &o.status); }),
        Operation_Path(
            "get datas 150", true, false, "[60 00 96 00 00]", 300,
            [](O &o) { return api.Get_Datas(kBoard, 150, o.data.data()); }, 150),
        [] {
            Path p = Operation_Path(
                "get datas 65536", true, false, "[60 00 00 00 00]", 131072,
                [](O &o) { return api.Get_Datas(kBoard, 65536, o.data.data()); }, 65536);
            p.canaryFree = false; // every byte value is a sample there
            return p;
        }(),
        Operation_Path("set pattern", true, true, "[70 23 00 64 05 02 ff 00 00]", 2,
                       [](O &) { return api.Set_Pattern(kBoard, 3, kEntries, 100, 2); }),
        Operation_Path("set range", false, false, "[80 02 00]", 2,
                       [](O &) { return api.Set_Range(kBoard, 2); }),
        Operation_Path("single sample", true, true, "[90 05 00]", 3,
                       [](O &o) { return api.Single_Sample(kBoard, 5, &o.value); }),
        Operation_Path("pio read", true, false, "[10 00]", 2,
                       [](O &o) { return api.Pio_Read(kBoard, o.port); }),
        Operation_Path("pio write", false, false, "[20 5a 00]", 2,
                       [](O &) { return api.Pio_Write(kBoard, 0x5A); }),
    };
}

std::string Describe(const Plan &p, const std::vector<Role> &roles) {
    std::string refusing = p.refuse ? "refusing boards, " : "";
    if (p.at < 0) return refusing + "no fault";
    return refusing + sim::Name(p.kind) + (p.fromThenOn ? " from " : " at ") +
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
        for (bool refuse : {false, true}) {
            if (refuse && !path.statusByte) continue; // nothing would differ
            if (refuse)
                Scenario(path, Plan{-1, FaultKind::Unanswered, false, true}, reference, &roles);
            for (int k = 0; k < (int)roles.size(); ++k)
                for (FaultKind kind : Kinds_For(roles[k]))
                    for (bool fromThenOn : {false, true})
                        Scenario(path, Plan{k, kind, fromThenOn, refuse}, reference, &roles);
        }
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
        size_t logStart = driver.Log_Length();
        Prepared prepared = Read_Preparation(driver.Log());
        if (plan.at >= 0) driver.Fail_At(base + plan.at, plan.kind, plan.fromThenOn);
        for (size_t i = 0; i < driver.Board_Count(); ++i)
            driver.Board_At(i).refuse = plan.refuse;

        Outputs out(path.outputCount);
        short result = path.act(out);

        Model model(plan, prepared.numbering);
        Expected expected = path.rules(model, prepared);
        std::vector<std::string> held;
        for (const sim::Call &call : driver.Log_Since(logStart))
            held.push_back(Canonical(call));
        bool faultFree = plan.at < 0 && !plan.refuse;
        if (faultFree) *roles = Roles_Of(held);
        EXPECT_EQ(held, model.lines);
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

    // Every slot the rules say is open works, answers and reaches its
    // device; every other slot is empty.
    void Check_Slots(const Expected &expected) {
        for (short id = 0; id < 16; ++id) {
            auto slot = std::find_if(expected.slots.begin(), expected.slots.end(),
                                     [&](const auto &s) { return s.first == id; });
            unsigned char marker = (unsigned char)(0x40 + id), back = 0;
            short result = api.Pio_Write(id, marker);
            if (slot == expected.slots.end()) {
                EXPECT_EQ(result, ORVELO_NOT_OPEN) << "slot " << id << " is open";
                continue;
            }
            EXPECT_EQ(result, ORVELO_OK) << "slot " << id << " does not work";
            sim::Board *board = driver.Board_With_Unique_Id(slot->second);
            ASSERT_NE(board, nullptr);
            EXPECT_EQ(board->port, marker) << "slot " << id << " holds another device";
            EXPECT_EQ(api.Pio_Read(id, &back), ORVELO_OK) << "slot " << id << " does not answer";
            EXPECT_EQ(back, marker) << "slot " << id << " answers for another device";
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

} // namespace fault_matrix_test
