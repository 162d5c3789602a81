// Asio first: it needs winsock2.h before anything includes windows.h.
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "server.h"

#include "assets.h"
#include "board.h"
#include "checks.h"
#include "console.h"
#include "library_info.h"
#include "live_frame.h"
#include "results.h"

#include <orvelo.h>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <ntsecapi.h>
#include <shellapi.h>

#include <chrono>
#include <array>
#include <map>
#include <memory>
#include <optional>

namespace orvelo_panel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kFrameInterval = std::chrono::milliseconds(50);
constexpr int kDefaultBuckets = 1000;
constexpr char kTokenHeader[] = "X-Orvelo-Token";

// A request that is refused before anything reaches a board.
struct Refused {
    http::status status;
    std::string message;
};

[[noreturn]] void Refuse(http::status status, std::string message) {
    throw Refused{status, std::move(message)};
}

// 48 hex digits from the system's generator; empty when it fails.
std::string Random_Token() {
    unsigned char bytes[24];
    // advapi32's generator: no import of bcrypt.dll, which the tool loads
    // only when it needs it.
    if (!RtlGenRandom(bytes, sizeof bytes)) return "";
    std::string token;
    for (unsigned char b : bytes) {
        const char *hex = "0123456789abcdef";
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// No child process gets our sockets.
void Not_Inherited(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// --- the checks of a change's JSON body ---------------------------------------

void Only_Fields(const json &body, std::initializer_list<const char *> allowed) {
    if (!body.is_object()) Refuse(http::status::bad_request, "the body is not a JSON object");
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = false;
        for (const char *name : allowed)
            known = known || it.key() == name;
        if (!known) Refuse(http::status::bad_request, "unknown field '" + it.key() + "'");
    }
}

std::int64_t Integer(const json &value, const std::string &name, std::int64_t lowest,
                     std::int64_t highest) {
    if (!value.is_number_integer())
        Refuse(http::status::bad_request, "'" + name + "' is not a whole number");
    std::int64_t v = value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) v = INT64_MAX;
    if (v < lowest || v > highest)
        Refuse(http::status::unprocessable_entity, "'" + name + "' " + std::to_string(v) +
                                                       " is outside " + std::to_string(lowest) +
                                                       "-" + std::to_string(highest));
    return v;
}

std::optional<std::int64_t> Optional_Integer(const json &body, const char *name,
                                             std::int64_t lowest, std::int64_t highest) {
    if (!body.contains(name)) return std::nullopt;
    return Integer(body[name], name, lowest, highest);
}

std::int64_t Required_Integer(const json &body, const char *name, std::int64_t lowest,
                              std::int64_t highest) {
    if (!body.contains(name))
        Refuse(http::status::bad_request, std::string("'") + name + "' is missing");
    return Integer(body[name], name, lowest, highest);
}

std::vector<int> Integers(const json &value, const std::string &name, std::size_t fewest,
                          std::size_t most, std::int64_t lowest, std::int64_t highest) {
    if (!value.is_array() || value.size() < fewest || value.size() > most)
        Refuse(http::status::bad_request, "'" + name + "' is not a list of " +
                                              std::to_string(fewest) + "-" + std::to_string(most) +
                                              " numbers");
    std::vector<int> out;
    for (const json &v : value)
        out.push_back(static_cast<int>(Integer(v, name + " entry", lowest, highest)));
    return out;
}

class Server;

// --- a WebSocket of the live view ---------------------------------------------

class Live_Session : public std::enable_shared_from_this<Live_Session> {
  public:
    Live_Session(tcp::socket socket, short board, std::size_t &connections)
        : ws_(std::move(socket)), board_(board), connections_(connections) {
        ++connections_;
    }
    ~Live_Session() { --connections_; }

    template <class Body> void Accept(const http::request<Body> &request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(1024);
        ws_.binary(true);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) self->Read();
        });
    }

    short Board_Id() const { return board_; }
    int Buckets() const { return buckets_; }
    bool Busy() const { return writing_ || !ws_.is_open(); }

    // Sends `frame` unless the last one is still on its way: then the page
    // misses it.
    void Offer(std::shared_ptr<const std::string> frame) {
        if (Busy()) return;
        writing_ = true;
        ws_.async_write(net::buffer(*frame),
                        [self = shared_from_this(), frame](beast::error_code, std::size_t) {
                            self->writing_ = false;
                        });
    }

  private:
    void Read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            // {"buckets": N}: the chart's width in pixels.
            json message = json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
            self->in_.consume(self->in_.size());
            if (message.is_object() && message.contains("buckets") &&
                message["buckets"].is_number_integer())
                self->buckets_ = std::clamp(message["buckets"].get<int>(), 50, 4000);
            self->Read();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    short board_;
    std::size_t &connections_;
    beast::flat_buffer in_;
    bool writing_ = false;
    int buckets_ = kDefaultBuckets;
};

// --- an HTTP connection ---------------------------------------------------------

class Http_Session : public std::enable_shared_from_this<Http_Session> {
  public:
    Http_Session(tcp::socket socket, Server &server, std::size_t &connections)
        : stream_(std::move(socket)), server_(server), connections_(connections) {
        ++connections_;
    }
    ~Http_Session() { --connections_; }

    void Read();
    void Send(Response response) {
        auto shared = std::make_shared<Response>(std::move(response));
        stream_.expires_after(kRequestTimeout);
        http::async_write(
            stream_, *shared,
            [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                if (error || shared->need_eof() || self->closing_) {
                    beast::error_code ignored;
                    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->Read();
            });
    }
    void Close_After_Reply() { closing_ = true; }
    tcp::socket Release() { return stream_.release_socket(); }

  private:
    beast::tcp_stream stream_;
    Server &server_;
    std::size_t &connections_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool closing_ = false;
};

// --- the server -------------------------------------------------------------------

class Server {
  public:
    explicit Server(const Server_Options &options)
        : options_(options), acceptor_(io_), frameTimer_(io_), stopEvent_(io_),
          library_(orvelo_tool::Answering_Library()) {}

    int Run();
    void Handle(const std::shared_ptr<Http_Session> &session, Request request);

  private:
    bool Listen();
    void Accept();
    void Scan();
    void Send_Frames();
    bool Watch_Stop();
    void Shut_Down();

    Response Reply(const Request &request, http::status status, const std::string &body,
                   const char *type = "application/json");
    Response Error(const Request &request, http::status status, const std::string &message) {
        return Reply(request, status, json{{"error", message}}.dump());
    }
    void Handle_Api(const std::shared_ptr<Http_Session> &session, const Request &request);
    orvelo_tool::Acquisition_Settings Acquisition_From(short board, const json &body);
    Board &Board_Named(const std::string &text);

    Server_Options options_;
    // Before io_: handlers it destroys still count down.
    std::size_t connections_ = 0;
    net::io_context io_{1};
    tcp::acceptor acceptor_;
    net::steady_timer frameTimer_;
    // The console's stop event: Ctrl+C, Ctrl+Break, a closed console.
    net::windows::object_handle stopEvent_;
    unsigned port_ = 0;
    std::string token_, cookieName_, recordsDir_;
    orvelo_tool::Library_Info library_;
    std::map<short, std::unique_ptr<Board>> boards_;
    std::vector<std::weak_ptr<Live_Session>> live_;
    bool stopped_ = false;

    friend class Http_Session;
};

void Http_Session::Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(8192);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error == http::error::body_limit) {
                             Request request;
                             self->Close_After_Reply();
                             self->Send(self->server_.Error(
                                 request, http::status::payload_too_large,
                                 "the body is over " + std::to_string(kMaxBody) + " bytes"));
                             return;
                         }
                         if (error) return; // closed, timed out or not HTTP
                         self->server_.Handle(self, self->parser_->release());
                     });
}

Response Server::Reply(const Request &request, http::status status, const std::string &body,
                       const char *type) {
    Response response{status, request.version()};
    response.set(http::field::server, "orvelo panel");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Content-Security-Policy", "default-src 'self'; connect-src 'self' ws://" +
                                                options_.listen + ":" + std::to_string(port_) +
                                                "; frame-ancestors 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = body;
    response.prepare_payload();
    return response;
}

bool Server::Listen() {
    beast::error_code error;
    auto address = net::ip::make_address(options_.listen, error);
    if (error) {
        orvelo_tool::Say("--listen '" + options_.listen + "' is not an IP address");
        return false;
    }
    unsigned first = options_.port ? options_.port : kDefaultPort;
    unsigned tries = options_.port ? 1 : kPortsTried;
    for (unsigned port = first; port < first + tries; ++port) {
        tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor_.open(endpoint.protocol(), error);
        if (error) break;
        Not_Inherited(acceptor_.native_handle());
        // Nobody else may bind the port beside us.
        using Exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor_.set_option(Exclusive(true), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (!error) {
            port_ = port;
            return true;
        }
        beast::error_code ignored;
        acceptor_.close(ignored);
    }
    orvelo_tool::Say("cannot listen on " + options_.listen + " port " + std::to_string(first) +
                     (tries > 1 ? " to " + std::to_string(first + tries - 1) : "") + ": " +
                     error.message());
    return false;
}

void Server::Accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (!stopped_) Accept();
            return;
        }
        Not_Inherited(socket.native_handle());
        if (connections_ >= kMaxConnections) {
            // Refused at once, within a bounded time, without reading.
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            auto response = std::make_shared<Response>(http::status::too_many_requests, 11);
            response->set(http::field::content_type, "application/json");
            response->body() = json{{"error", "too many connections"}}.dump();
            response->keep_alive(false);
            response->prepare_payload();
            stream->expires_after(std::chrono::seconds(2));
            http::async_write(*stream, *response,
                              [stream, response](beast::error_code, std::size_t) {
                                  beast::error_code ignored;
                                  stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                              });
        } else {
            std::make_shared<Http_Session>(std::move(socket), *this, connections_)->Read();
        }
        Accept();
    });
}

void Server::Scan() {
    // The boards made here open on their threads once the scan is done.
    std::lock_guard<orvelo_tool::Thread_Lock> hold(Open_Close_Lock());
    for (short id = 0; id < 16; ++id) {
        if (boards_.count(id)) continue;
        if (Orvelo_Device_Open(id) != ORVELO_OPEN_OK) continue;
        // The board's own thread opens it again and keeps it.
        Orvelo_Device_Close(id);
        boards_[id] = std::make_unique<Board>(id, library_);
    }
}

Board &Server::Board_Named(const std::string &text) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        Refuse(http::status::not_found, "no board '" + text + "'");
    auto it = boards_.find(static_cast<short>(std::stoi(text)));
    if (it == boards_.end()) Refuse(http::status::not_found, "no board " + text + " is listed");
    return *it->second;
}

void Server::Handle(const std::shared_ptr<Http_Session> &session, Request request) {
    try {
        std::string host(request[http::field::host]);
        if (!Host_Allowed(host, options_.listen, port_))
            Refuse(http::status::misdirected_request,
                   "Host '" + host + "' is not this panel's address");
        std::string target(request.target());
        std::string path = target.substr(0, target.find('?'));
        std::string cookie = Cookie_Value(std::string(request[http::field::cookie]), cookieName_);
        bool authorised = Same_Token(cookie, token_);

        if (request.method() == http::verb::get && path == "/" &&
            Same_Token(Query_Value(target, "token"), token_)) {
            // The token becomes a cookie; the address bar loses it.
            Response response = Reply(request, http::status::see_other, "", "text/plain");
            response.set(http::field::location, "/");
            response.set(http::field::set_cookie,
                         cookieName_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
            return session->Send(std::move(response));
        }
        if (!authorised)
            Refuse(http::status::forbidden,
                   "no valid token: open the address that orvelo panel printed");

        if (websocket::is_upgrade(request)) {
            std::string origin(request[http::field::origin]);
            if (!Origin_Allowed(origin, options_.listen, port_))
                Refuse(http::status::forbidden, "Origin '" + origin + "' is not this panel's");
            if (path != "/live") Refuse(http::status::not_found, "no WebSocket at " + path);
            Board &board = Board_Named(Query_Value(target, "board"));
            auto live =
                std::make_shared<Live_Session>(session->Release(), board.Id(), connections_);
            live_.push_back(live);
            live->Accept(request);
            return;
        }
        if (path.compare(0, 5, "/api/") == 0) return Handle_Api(session, request);
        if (request.method() != http::verb::get)
            Refuse(http::status::method_not_allowed, "only GET here");
        const Asset *asset = Find_Asset(path == "/" ? "/index.html" : path.c_str());
        if (!asset) Refuse(http::status::not_found, "no " + path);
        std::string body(reinterpret_cast<const char *>(asset->data), asset->size);
        if (path == "/") {
            // The page sends the token back in a header with every change,
            // which no other site's page can read from here.
            auto at = body.find("@TOKEN@");
            if (at != std::string::npos) body.replace(at, 7, token_);
        }
        session->Send(Reply(request, http::status::ok, body, asset->type));
    } catch (const Refused &refused) {
        session->Send(Error(request, refused.status, refused.message));
    }
}

orvelo_tool::Acquisition_Settings Server::Acquisition_From(short board, const json &body) {
    Only_Fields(body, {"start", "pattern", "word", "nibble", "range", "block", "columns", "samples",
                       "duration_ms", "file", "format", "overwrite"});
    // Types here; what the library takes, the one check of the settings.
    constexpr std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
    orvelo_tool::Acquisition_Settings s;
    s.board = board;
    if (!body.contains("start")) Refuse(http::status::bad_request, "'start' is missing");
    std::vector<int> start = Integers(body["start"], "start", 4, 4, INT32_MIN, INT32_MAX);
    s.start = std::array<std::int64_t, 4>{start[0], start[1], start[2], start[3]};
    if (body.contains("pattern")) {
        s.pattern = Integers(body["pattern"], "pattern", 1, 8, INT32_MIN, INT32_MAX);
        s.word = Optional_Integer(body, "word", lowest, highest).value_or(1);
        s.nibble = Optional_Integer(body, "nibble", lowest, highest).value_or(0);
    } else if (body.contains("word") || body.contains("nibble")) {
        Refuse(http::status::bad_request, "'word' and 'nibble' go with 'pattern'");
    }
    s.range = Optional_Integer(body, "range", lowest, highest);
    s.columns = Optional_Integer(body, "columns", lowest, highest)
                    .value_or(s.pattern ? static_cast<std::int64_t>(s.pattern->size()) : 1);
    // Absent: until stopped; a count given is one sample at least.
    s.samples = Optional_Integer(body, "samples", 1, highest).value_or(0);
    s.durationMs = Optional_Integer(body, "duration_ms", 1, 366LL * 86400000).value_or(0);
    if (body.contains("file")) {
        if (!body["file"].is_string()) Refuse(http::status::bad_request, "'file' is not a string");
        std::string name = body["file"].get<std::string>();
        std::string problem = Record_Name_Problem(name);
        if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
        if (body.contains("format") && !body["format"].is_string())
            Refuse(http::status::bad_request, "'format' is not a string");
        auto format = orvelo_tool::Format_Named(body.value("format", std::string("csv")));
        if (!format)
            Refuse(http::status::unprocessable_entity, "'format' is csv, raw16, int32 or npy");
        s.format = *format;
        // The page always has columns; acquire takes them for CSV and npy only.
        if (!orvelo_tool::Has_Columns(s.format)) s.columns = 1;
        if (body.contains("overwrite") && !body["overwrite"].is_boolean())
            Refuse(http::status::bad_request, "'overwrite' is true or false");
        s.replace = body.value("overwrite", false);
        s.output = recordsDir_ + "\\" + name;
    } else if (body.contains("format") || body.contains("overwrite")) {
        Refuse(http::status::bad_request, "'format' and 'overwrite' go with 'file'");
    } else {
        // The live view only: the cheapest format, written nowhere.
        s.output.clear();
        s.format = orvelo_tool::Format::int32;
    }
    s.block = Optional_Integer(body, "block", lowest, highest)
                  .value_or(orvelo_tool::Default_Block(s.format, s.columns));
    orvelo_tool::Setting_Words words;
    words.board = "board";
    words.patternLength = "'pattern' length";
    words.word = "'word'", words.nibble = "'nibble'", words.range = "'range'";
    words.start[0] = "'start' A", words.start[1] = "'start' B", words.start[2] = "'start' C";
    words.start[3] = "'start' MODE";
    words.samples = "'samples'", words.duration = "'duration_ms'", words.block = "'block'";
    words.columns = "'columns'", words.format = "'format'", words.replace = "'overwrite'";
    std::string problem = orvelo_tool::Settings_Problem(s, words);
    if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
    // As acquire without --force, an existing file (or its metadata) is
    // kept, and then nothing reaches the board.
    if (!s.output.empty())
        for (const std::string &path : {s.output, s.output + ".json"})
            if (!s.replace &&
                GetFileAttributesW(orvelo_tool::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES)
                Refuse(http::status::conflict, body["file"].get<std::string>() +
                                                   " exists in the records folder; tick overwrite "
                                                   "to replace it");
    return s;
}

void Server::Handle_Api(const std::shared_ptr<Http_Session> &session, const Request &request) {
    std::string target(request.target());
    std::string path = target.substr(0, target.find('?'));
    // Answers come from a board's thread: back to ours before they are sent.
    // The connection waits for it.
    http::request_header<> header = request.base();
    auto reply = [this, session, header](int status, json body) {
        net::post(io_, [this, session, header, status, body = std::move(body)] {
            Request request{header};
            session->Send(Reply(request, static_cast<http::status>(status), body.dump()));
        });
    };

    if (request.method() == http::verb::get) {
        if (path == "/api/boards") {
            json boards = json::array();
            for (auto &entry : boards_)
                boards.push_back(entry.second->State());
            json library = {{"path", library_.path},
                            {"version", library_.version},
                            {"description", library_.description},
                            {"simulated", library_.simulated}};
            return session->Send(Reply(
                request, http::status::ok,
                json{{"library", library}, {"boards", boards}, {"records", recordsDir_}}.dump()));
        }
        if (path.compare(0, 11, "/api/board/") == 0 && path.find('/', 11) == std::string::npos)
            return Board_Named(path.substr(11)).Refresh(reply);
        Refuse(http::status::not_found, "no " + path);
    }
    if (request.method() != http::verb::post)
        Refuse(http::status::method_not_allowed, "changes are POST");
    // No other site's page can make these: it cannot send our header without
    // CORS, which we never allow, nor read the token it would need.
    if (!Same_Token(std::string(request[kTokenHeader]), token_))
        Refuse(http::status::forbidden, std::string("no valid ") + kTokenHeader + " header");
    std::string origin(request[http::field::origin]);
    if (!origin.empty() && !Origin_Allowed(origin, options_.listen, port_))
        Refuse(http::status::forbidden, "Origin '" + origin + "' is not this panel's");
    std::string type(request[http::field::content_type]);
    if (type.compare(0, 16, "application/json") != 0)
        Refuse(http::status::unsupported_media_type, "changes are application/json");
    json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) Refuse(http::status::bad_request, "the body is not JSON");

    if (path == "/api/scan") {
        Only_Fields(body, {});
        Scan();
        return session->Send(Reply(request, http::status::ok, json{{"scanned", true}}.dump()));
    }
    if (path.compare(0, 11, "/api/board/") != 0) Refuse(http::status::not_found, "no " + path);
    std::string rest = path.substr(11);
    auto slash = rest.find('/');
    if (slash == std::string::npos) Refuse(http::status::not_found, "no " + path);
    Board &board = Board_Named(rest.substr(0, slash));
    std::string action = rest.substr(slash + 1);
    if (action == "port") {
        Only_Fields(body, {"value"});
        return board.Write_Port(static_cast<unsigned char>(Required_Integer(body, "value", 0, 255)),
                                reply);
    }
    if (action == "range") {
        Only_Fields(body, {"range"});
        return board.Set_Range(static_cast<unsigned char>(Required_Integer(body, "range", 0, 3)),
                               reply);
    }
    if (action == "pattern") {
        Only_Fields(body, {"entries", "word", "nibble"});
        if (!body.contains("entries")) Refuse(http::status::bad_request, "'entries' is missing");
        std::vector<int> entries = Integers(body["entries"], "entries", 1, 8, INT32_MIN, INT32_MAX);
        int word = static_cast<int>(Optional_Integer(body, "word", 1, 65536).value_or(1));
        int nibble = static_cast<int>(Optional_Integer(body, "nibble", 0, 8).value_or(0));
        return board.Set_Pattern(std::move(entries), word, nibble, reply);
    }
    if (action == "sample") {
        Only_Fields(body, {"channel"});
        return board.Single_Sample(static_cast<int>(Required_Integer(body, "channel", 0, 7)),
                                   reply);
    }
    if (action == "acquire") return board.Acquire(Acquisition_From(board.Id(), body), reply);
    if (action == "stop") {
        Only_Fields(body, {});
        return board.Stop(reply);
    }
    if (action == "open") {
        Only_Fields(body, {});
        return board.Reopen(reply);
    }
    Refuse(http::status::not_found, "no " + path);
}

void Server::Send_Frames() {
    frameTimer_.expires_after(kFrameInterval);
    frameTimer_.async_wait([this](beast::error_code error) {
        if (error || stopped_) return;
        live_.erase(
            std::remove_if(live_.begin(), live_.end(),
                           [](const std::weak_ptr<Live_Session> &w) { return w.expired(); }),
            live_.end());
        std::vector<int> samples;
        for (auto &entry : boards_) {
            int buckets = 0;
            bool idle = false;
            for (auto &weak : live_)
                if (auto live = weak.lock(); live && live->Board_Id() == entry.first) {
                    buckets = std::max(buckets, live->Buckets());
                    idle = idle || !live->Busy();
                }
            std::int64_t first = 0;
            double fetchedAt = 0;
            entry.second->live.Viewed(buckets > 0);
            if (!idle || !entry.second->live.Take(samples, first, fetchedAt)) continue;
            auto frame = std::make_shared<std::string>();
            Make_Frame(entry.first, samples.data(), samples.size(), first, entry.second->Columns(),
                       buckets, fetchedAt, Now_Ms(), *frame);
            for (auto &weak : live_)
                if (auto live = weak.lock(); live && live->Board_Id() == entry.first)
                    live->Offer(frame);
        }
        Send_Frames();
    });
}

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
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    frameTimer_.cancel();
    // Each board's destructor stops its acquisition, finishes the file and
    // closes the board.
    boards_.clear();
    io_.stop();
}

int Server::Run() {
    std::wstring full(32768, L'\0');
    DWORD length = GetFullPathNameW(orvelo_tool::Wide(options_.records).c_str(),
                                    static_cast<DWORD>(full.size()), &full[0], nullptr);
    full.resize(length < full.size() ? length : 0);
    DWORD attributes = length ? GetFileAttributesW(full.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (full.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        orvelo_tool::Say("--records " + options_.records + " is not a folder");
        return orvelo_tool::kExitOutput;
    }
    recordsDir_ = orvelo_tool::Utf8(full);
    while (recordsDir_.size() > 3 && (recordsDir_.back() == '\\' || recordsDir_.back() == '/'))
        recordsDir_.pop_back();
    token_ = Random_Token();
    if (token_.empty()) {
        orvelo_tool::Say("no random numbers for the panel's token");
        return orvelo_tool::kExitOutput;
    }
    if (!Watch_Stop()) {
        orvelo_tool::Say("cannot watch for Ctrl+C: " + orvelo_tool::System_Text(GetLastError()));
        return orvelo_tool::kExitOutput;
    }
    if (!Listen()) return orvelo_tool::kExitOutput;
    cookieName_ = "orvelo_panel_" + std::to_string(port_);
    Scan();
    std::string url =
        "http://" + options_.listen + ":" + std::to_string(port_) + "/?token=" + token_;
    orvelo_tool::Print("panel at " + url);
    orvelo_tool::Print(std::to_string(boards_.size()) +
                       (boards_.size() == 1 ? " board" : " boards") +
                       (library_.simulated ? ", simulated" : "") + "; recordings go to " +
                       recordsDir_ + "; Ctrl+C ends the panel");
    if (options_.openBrowser)
        ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    Accept();
    Send_Frames();
    io_.run();
    return orvelo_tool::kExitInterrupted;
}

} // namespace

int Run_Server(const Server_Options &options) {
    Server server(options);
    return server.Run();
}

} // namespace orvelo_panel
