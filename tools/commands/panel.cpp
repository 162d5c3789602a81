#include "commands/panel.h"

#include "arguments.h"
#include "panel/server.h"
#include "results.h"

#include <cstdio>
#include <string>

namespace orvelo_tool {

namespace {

std::string port, listen = "127.0.0.1", records = ".";
bool noBrowser = false;

constexpr Valid_Values kPort{"--port", 1, 65535, nullptr};

} // namespace

CLI::App *Add_Panel_Command(CLI::App &app) {
    CLI::App *panel = app.add_subcommand(
        "panel", "A test panel in the browser: boards, port, live trace, meter, recording");
    panel
        ->add_option("--port", port,
                     "TCP port (default " + std::to_string(orvelo_panel::kDefaultPort) +
                         ", or the next free one of the " +
                         std::to_string(orvelo_panel::kPortsTried) + " after it)")
        ->type_name("P");
    panel
        ->add_option("--listen", listen,
                     "address to listen on (default 127.0.0.1; any other lets other computers "
                     "reach the panel, still only with the token)")
        ->type_name("ADDR");
    panel
        ->add_option("--records", records,
                     "folder that recordings go to, by file name only (default: the current one)")
        ->type_name("DIR");
    panel->add_flag("--no-browser", noBrowser, "print the address only; open no browser");
    return panel;
}

int Run_Panel_Command(const std::atomic<bool> &stop) {
    orvelo_panel::Server_Options options;
    if (!port.empty()) {
        auto value = Parse_Number(port);
        std::string problem =
            value ? Check(kPort, *value) : "--port '" + port + "' is not a number";
        if (!problem.empty()) {
            std::fprintf(stderr, "orvelo: %s\n", problem.c_str());
            return kExitUsage;
        }
        options.port = static_cast<unsigned>(*value);
    }
    options.listen = listen;
    options.records = records;
    options.openBrowser = !noBrowser;
    return orvelo_panel::Run_Server(options, stop);
}

} // namespace orvelo_tool
