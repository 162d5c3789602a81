// orvelo panel [--port P] [--listen ADDR] [--records DIR] [--no-browser]: the
// test panel in the browser, served by this program.
#include "common.h"

#include "console.h"
#include "panel/server.h"
#include "results.h"

namespace orvelo_tool {

namespace {

constexpr Valid_Values kPort{"--port", 1, 65535, nullptr};

// Every recording is stopped by the server once it sees the stop; a second
// Ctrl+C changes nothing, so that no fetch is abandoned and no file lost.
void On_Panel_Stop(int stops, void *) {
    if (stops == 1)
        Say("stopping: recordings end after the fetch under way, boards are stopped and closed");
}

} // namespace

int Panel_Command(const Args &args) {
    CLI::App app{"A test panel in the browser: the boards, a board's settings and port, a live "
                 "trace, a meter and recordings",
                 "orvelo panel"};
    Add_Footer(app);
    std::string portText, listen = "127.0.0.1", records = ".";
    bool noBrowser = false;
    app.add_option("--port", portText,
                   "TCP port (default " + std::to_string(orvelo_panel::kDefaultPort) +
                       ", or the first free one of the " +
                       std::to_string(orvelo_panel::kPortsTried) + " from there)")
        ->type_name("P");
    app.add_option("--listen", listen,
                   "address to listen on (default 127.0.0.1; any other lets other computers "
                   "reach the panel, still only with its token)")
        ->type_name("ADDR");
    app.add_option("--records", records,
                   "folder that recordings go to, by file name only (default: the current one)")
        ->type_name("DIR");
    app.add_flag("--no-browser", noBrowser, "print the address only; open no browser");
    if (auto status = Parse(app, "panel", args)) return *status;
    orvelo_panel::Server_Options options;
    try {
        if (!portText.empty()) options.port = static_cast<unsigned>(Number(portText, kPort));
    } catch (const Usage_Error &e) {
        return Usage("panel", e.message);
    }
    options.listen = listen;
    options.records = records;
    options.openBrowser = !noBrowser;
    Set_Stop_Action(On_Panel_Stop, nullptr);
    int status = orvelo_panel::Run_Server(options);
    Set_Stop_Action(nullptr, nullptr);
    return status;
}

} // namespace orvelo_tool
