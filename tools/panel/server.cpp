// The panel's server as a whole: checks the records folder, makes the token,
// listens, scans the boards, prints the address and serves until the
// console's stop; then stops and closes every board.
#include "server.h"

#include "beast.h"
#include "listener.h"
#include "live_session.h"
#include "state.h"

#include "checks.h"
#include "console.h"
#include "results.h"

#include <windows.h>

#include <ntsecapi.h>
#include <shellapi.h>

namespace orvelo_panel {

namespace {

// 48 hex digits from the system's generator; empty when it fails.
std::string Random_Token() {
    unsigned char bytes[24];
    // advapi32's generator, which the tool imports already.
    if (!RtlGenRandom(bytes, sizeof bytes)) return "";
    std::string token;
    for (unsigned char b : bytes) {
        const char *hex = "0123456789abcdef";
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

class Server {
  public:
    explicit Server(const Server_Options &options)
        : state_(options), listener_(state_), frames_(state_), stopEvent_(state_.io) {}

    int Run();

  private:
    bool Watch_Stop();
    void Shut_Down();

    State state_;
    Listener listener_;
    Frame_Pump frames_;
    // The console's stop event: Ctrl+C, Ctrl+Break, a closed console.
    net::windows::object_handle stopEvent_;
};

bool Server::Watch_Stop() {
    // A copy of our own, as the object handle closes what it is given.
    HANDLE event = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), orvelo_tool::Stop_Event(), GetCurrentProcess(),
                         &event, SYNCHRONIZE, FALSE, 0))
        return false;
    stopEvent_.assign(event);
    stopEvent_.async_wait([this](beast::error_code error) {
        if (!error) Shut_Down();
    });
    return true;
}

void Server::Shut_Down() {
    state_.stopped = true;
    listener_.Close();
    frames_.Stop();
    // A recording of several boards ends first, its files finished; then
    // each board's destructor stops its own acquisition, finishes the file
    // and closes the board.
    state_.rig.reset();
    state_.boards.clear();
    state_.io.stop();
}

int Server::Run() {
    const Server_Options &options = state_.options;
    std::wstring full(32768, L'\0');
    DWORD length = GetFullPathNameW(orvelo_tool::Wide(options.records).c_str(),
                                    static_cast<DWORD>(full.size()), &full[0], nullptr);
    full.resize(length < full.size() ? length : 0);
    DWORD attributes = length ? GetFileAttributesW(full.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (full.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        orvelo_tool::Say("--records " + options.records + " is not a folder");
        return orvelo_tool::kExitOutput;
    }
    std::string &records = state_.recordsDir;
    records = orvelo_tool::Utf8(full);
    while (records.size() > 3 && (records.back() == '\\' || records.back() == '/'))
        records.pop_back();
    state_.token = Random_Token();
    if (state_.token.empty()) {
        orvelo_tool::Say("no random numbers for the panel's token");
        return orvelo_tool::kExitOutput;
    }
    if (!Watch_Stop()) {
        orvelo_tool::Say("cannot watch for Ctrl+C: " + orvelo_tool::System_Text(GetLastError()));
        return orvelo_tool::kExitOutput;
    }
    if (!listener_.Listen()) return orvelo_tool::kExitOutput;
    // The fragment is never sent to a server, nor in a Referer; the page
    // keeps the token for its tab alone.
    std::string url = "http://" + Url_Host(options.listen) + ":" + std::to_string(state_.port) +
                      "/#token=" + state_.token;
    orvelo_tool::Print("panel at " + url);
    Scan(state_, [this, url] {
        std::size_t boards = state_.boards.size();
        orvelo_tool::Print(std::to_string(boards) + (boards == 1 ? " board" : " boards") +
                           (state_.library.simulated ? ", simulated" : "") + "; recordings go to " +
                           state_.recordsDir + "; Ctrl+C ends the panel");
        if (state_.options.openBrowser)
            ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
    listener_.Accept();
    frames_.Start();
    // What a handler throws ends that handler (and the connection it held),
    // never the recordings.
    for (;;) {
        try {
            state_.io.run();
            break;
        } catch (const std::exception &e) {
            orvelo_tool::Say("panel: " + std::string(e.what()));
        } catch (...) {
            // The router's own refusals are no std::exception.
            orvelo_tool::Say("panel: a request's handler failed");
        }
    }
    return orvelo_tool::kExitInterrupted;
}

} // namespace

int Run_Server(const Server_Options &options) {
    Server server(options);
    return server.Run();
}

} // namespace orvelo_panel
