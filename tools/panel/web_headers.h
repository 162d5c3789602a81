// The panel server's precompiled header (cmake/panel_server.cmake): the
// header-only libraries its files share, parsed once for all of them.
#pragma once
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>
