// The panel's web server: the page, the board API and the live frames, on
// one thread with Boost.Beast. Windows only.
#ifndef ORVELO_PANEL_SERVER_H
#define ORVELO_PANEL_SERVER_H

#include <cstddef>
#include <string>

namespace orvelo_panel {

struct Server_Options {
    std::string listen = "127.0.0.1";
    unsigned port = 0; // 0: kDefaultPort, or the next free one after it
    std::string records = ".";
    bool openBrowser = true;
};

constexpr unsigned kDefaultPort = 8470;
constexpr unsigned kPortsTried = 20;
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxPerAddress = 16;
constexpr std::size_t kMaxBody = 4096;

// Serves until a stop is asked for (Ctrl+C, Ctrl+Break, a closed console);
// then stops every acquisition, finishes its file as acquire does and closes
// the boards. Returns the exit status: 4 when stopped, 3 when it cannot
// listen or the records folder is not there.
int Run_Server(const Server_Options &options);

} // namespace orvelo_panel

#endif
