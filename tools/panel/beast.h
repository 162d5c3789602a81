// The panel's one view of Asio and Beast: every file of the server includes
// them through here, so that how they are compiled is decided in one place.
#ifndef ORVELO_PANEL_BEAST_H
#define ORVELO_PANEL_BEAST_H

// Asio first: it needs winsock2.h before anything includes windows.h.
#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace orvelo_panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

} // namespace orvelo_panel

#endif
