// The host inherits only what the bridge gives it: the program's own
// inheritable handles stay out of it. A stand-in ORVELO32.dll says from
// inside the host whether a handle value names one of the program's objects;
// the same objects put there on purpose show that it can tell.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// The answer bits of the stand-in's Orvelo_Start_Adc(0, candidate, reference, 0, 0).
constexpr short kIsHandle = 1, kSameObject = 2;

TEST(Inheritance, TheProgramsInheritableHandlesStayOutOfTheHost) {
    std::string folder = Folder_With_Stand_In("probing");
    ASSERT_FALSE(folder.empty());

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE event = CreateEventA(&inherit, TRUE, FALSE, nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    HANDLE file = CreateFileA((folder + "\\file").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    struct {
        const char *name;
        HANDLE handle;
    } own[] = {
        {"event", event}, {"pipe read end", readEnd}, {"pipe write end", writeEnd}, {"file", file}};
    for (const auto &o : own) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(o.handle, &flags) && flags & HANDLE_FLAG_INHERIT)
            << o.name;
    }

    Bridge bridge;
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    ASSERT_EQ(hosts.size(), 1u);
    HANDLE host = OpenProcess(PROCESS_DUP_HANDLE, FALSE, hosts[0]);
    ASSERT_TRUE(host);
    auto probe = [&](HANDLE candidate, HANDLE reference) {
        return bridge.startAdc(0, (int)(uintptr_t)candidate, (int)(uintptr_t)reference, 0, 0);
    };

    for (const auto &o : own) {
        SCOPED_TRACE(o.name);
        // Two copies of the object in the host, at values of the host's choosing.
        HANDLE placed[2] = {};
        for (HANDLE &p : placed)
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), o.handle, host, &p, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(probe(placed[0], placed[1]), kIsHandle | kSameObject);
        // A copy that landed on the program's value shows the value was free.
        if (placed[0] != o.handle && placed[1] != o.handle) {
            EXPECT_EQ(probe(o.handle, placed[0]) & kSameObject, 0)
                << "the host inherited the program's handle " << o.handle;
        }
        for (HANDLE p : placed)
            DuplicateHandle(host, p, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    }

    bridge.Unload();
    for (HANDLE h : {host, event, readEnd, writeEnd, file})
        CloseHandle(h);
}

} // namespace
