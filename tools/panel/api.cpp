/*
 * Turns a request under /api/ into one handler call and sees that its answer goes out on the io
 * thread. Handle_Api splits the path, looks it up in kApi together with the method and passes the
 * handler a Call. Handlers that only read the shared State answer the session directly; those that
 * need a board give it the Reply, which may be called later from another thread and posts the
 * answer back. A Call is made of references that end with the handler, so work that finishes later
 * must hold its own copies.
 */
#include "api.h"

#include "http_session.h"
#include "record_request.h"
#include "router.h"
#include "state.h"

#include "console.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

namespace orvelo_panel {

using nlohmann::json;

namespace {

// What a handler gets: the request, its checked body (POST), the board its
// path names (if any) and how to answer from the board's thread.
struct Call {
    State &state;
    const std::shared_ptr<Http_Session> &session;
    const Request &request;
    // Stays a null JSON value for a GET.
    const json &body;
    // Null unless the entry's path contains "{board}"; a handler that uses it may only stand in
    // such a row of kApi.
    Board *board;
    const Reply &reply;
};

void Boards(Call &c) {
    json boards = json::array();
    for (auto &entry : c.state.boards)
        boards.push_back(entry.second->State());
    const auto &library = c.state.library;
    json about = {{"path", library.path},
                  {"version", library.version},
                  {"description", library.description},
                  {"simulated", library.simulated}};
    json problems = json::array();
    for (const auto &problem : c.state.problems)
        problems.push_back({{"line", problem.line},
                            {"result", problem.result},
                            {"remedy", orvelo_tool::Open_Remedy(problem.result)}});
    c.session->Send(Answer(c.state, c.request, http::status::ok,
                           Json_Text(json{{"library", about},
                                          {"boards", boards},
                                          {"problems", problems},
                                          {"events_last", Events().Last()},
                                          {"rig", c.state.rig ? c.state.rig->State() : json()},
                                          {"records", c.state.recordsDir}})));
}

// The messages after the one numbered `after` (the query's), each once.
void Messages(Call &c) {
    std::string after = Query_Value(std::string(c.request.target()), "after");
    std::uint64_t seq = 0;
    if (!after.empty()) {
        // Nineteen digits at most always fit into 64 bits, so stoull cannot overflow; the check
        // for digits also keeps out signs and spaces, which it would accept.
        if (after.size() > 19 || after.find_first_not_of("0123456789") != std::string::npos)
            Refuse(http::status::bad_request, "'after' is not a message number");
        seq = std::stoull(after);
    }
    c.session->Send(Answer(c.state, c.request, http::status::ok, Json_Text(Events().After(seq))));
}

void Refresh(Call &c) {
    c.board->Refresh(c.reply);
}

void Scan_Boards(Call &c) {
    Only_Fields(c.body, {});
    State *state = &c.state;
    // The scan may finish after this handler has returned, when the Call and the request are gone.
    // The callback therefore holds a copy of the header, a share of the session and a plain
    // pointer to the State, which has to outlive it.
    Request request{c.request.base()};
    Scan(c.state, [state, session = c.session, request] {
        // Boards and problems are read when the callback runs, not when the scan is asked for, so
        // the answer shows the lists as they are then.
        json found = json::array(), problems = json::array();
        for (auto &entry : state->boards)
            found.push_back(entry.first);
        for (const auto &problem : state->problems)
            problems.push_back(problem.line);
        session->Send(
            Answer(*state, request, http::status::ok,
                   Json_Text(json{{"scanned", true}, {"boards", found}, {"problems", problems}})));
    });
}

void Port(Call &c) {
    Only_Fields(c.body, {"value"});
    // The bounds match the target type, so the cast to unsigned char cannot cut a value.
    c.board->Write_Port(static_cast<unsigned char>(Required_Integer(c.body, "value", 0, 255)),
                        c.reply);
}

void Range(Call &c) {
    Only_Fields(c.body, {"range"});
    c.board->Set_Range(static_cast<unsigned char>(Required_Integer(c.body, "range", 0, 3)),
                       c.reply);
}

void Pattern(Call &c) {
    Only_Fields(c.body, {"entries", "word", "nibble"});
    // Must come before the lookup below: on a const object, operator[] with a missing key is
    // undefined behaviour.
    if (!c.body.contains("entries")) Refuse(http::status::bad_request, "'entries' is missing");
    std::vector<int> entries = Integers(c.body["entries"], "entries", 1, 8, INT32_MIN, INT32_MAX);
    // Without these fields word is 1 and nibble 0, the same defaults as in Acquisition_Settings.
    int word = static_cast<int>(Optional_Integer(c.body, "word", 1, 65536).value_or(1));
    int nibble = static_cast<int>(Optional_Integer(c.body, "nibble", 0, 8).value_or(0));
    c.board->Set_Pattern(std::move(entries), word, nibble, c.reply);
}

void Sample(Call &c) {
    Only_Fields(c.body, {"channel"});
    c.board->Single_Sample(static_cast<int>(Required_Integer(c.body, "channel", 0, 7)), c.reply);
}

void Acquire(Call &c) {
    // Passed by address for Acquisition_From to set; it goes to the board beside the settings, not
    // as a part of them.
    int view = 1;
    auto settings = Acquisition_From(c.state, c.board->Id(), c.body, &view);
    c.board->Acquire(std::move(settings), view, c.reply);
}

void Stop(Call &c) {
    Only_Fields(c.body, {});
    c.board->Stop(c.reply);
}

// One recording of the boards ticked.
void Record(Call &c) {
    // The request is built in full before the State is touched. The assignment then destroys the
    // previous recording only after the new one has been constructed.
    Rig_Request request = Rig_Request_From(c.state, c.body);
    c.state.rig = std::make_unique<Rig_Recording>(std::move(request), c.reply);
}

void Stop_Record(Call &c) {
    Only_Fields(c.body, {});
    // There may never have been a recording. The answer is 200 either way, with "stopping" false
    // when nothing was running, and it does not wait for the recording to end.
    bool running = c.state.rig && c.state.rig->Running();
    if (running) c.state.rig->Stop("stopped from the panel");
    c.reply(200, {{"stopping", running}});
}

void Open(Call &c) {
    Only_Fields(c.body, {});
    c.board->Reopen(c.reply);
}

// A session that a board's thread holds for its answer. That thread may
// drop the last hold: the session itself is then let go on the io thread,
// which alone may touch it and what it shares.
struct Held_Session {
    Held_Session(std::shared_ptr<Http_Session> session_, net::io_context &io_)
        : session(std::move(session_)), io(io_) {}
    ~Held_Session() {
        // The posted function does nothing when it runs; it owns the session, and destroying it on
        // the io thread is what lets go of it. The io_context must therefore outlive each
        // Held_Session.
        net::post(io, [last = std::move(session)] {});
    }
    std::shared_ptr<Http_Session> session;
    net::io_context &io;
};

struct Entry {
    http::verb method;
    // Segments after /api/; "{board}" stands for a listed board's ID.
    const char *path;
    void (*handler)(Call &);
};

// Rows are matched by method and by whole segments, so "{board}" must fill a segment by itself. A
// POST path asked for with GET finds no row and is answered as not found.
const Entry kApi[] = {
    {http::verb::get, "boards", Boards},
    {http::verb::get, "board/{board}", Refresh},
    {http::verb::get, "messages", Messages},
    {http::verb::post, "scan", Scan_Boards},
    {http::verb::post, "record", Record},
    {http::verb::post, "record/stop", Stop_Record},
    {http::verb::post, "board/{board}/port", Port},
    {http::verb::post, "board/{board}/range", Range},
    {http::verb::post, "board/{board}/pattern", Pattern},
    {http::verb::post, "board/{board}/sample", Sample},
    {http::verb::post, "board/{board}/acquire", Acquire},
    {http::verb::post, "board/{board}/stop", Stop},
    {http::verb::post, "board/{board}/open", Open},
};

// Empty segments are kept: "boards/" gives "boards" and "", which does not match the one segment
// of "boards". Without a further slash the count passed to substr is huge, and substr stops at the
// end of the text.
std::vector<std::string> Segments(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        std::size_t slash = text.find('/', at);
        out.push_back(text.substr(at, slash - at));
        if (slash == std::string::npos) return out;
        at = slash + 1;
    }
}

// The entry for `method` and the segments of a path after /api/, and the
// board it names; null when there is none.
const Entry *Find(State &state, http::verb method, const std::vector<std::string> &segments,
                  Board *&board) {
    for (const Entry &entry : kApi) {
        if (entry.method != method) continue;
        std::vector<std::string> pattern = Segments(entry.path);
        if (pattern.size() != segments.size()) continue;
        std::string named;
        bool same = true;
        for (std::size_t i = 0; same && i < pattern.size(); ++i) {
            if (pattern[i] == "{board}")
                named = segments[i];
            else
                same = pattern[i] == segments[i];
        }
        if (!same) continue;
        board = nullptr;
        // Asks the entry's path and not whether `named` is empty: "board/" matches "board/{board}"
        // with an empty name, and its handler would then run with a null board. The lookup waits
        // until all segments match.
        if (std::string(entry.path).find("{board}") != std::string::npos)
            board = &Board_Named(state, named);
        return &entry;
    }
    return nullptr;
}

} // namespace

void Handle_Api(State &state, const std::shared_ptr<Http_Session> &session, const Request &request,
                const std::string &path) {
    // Answers come from a board's thread: back to ours before they are sent.
    // The connection waits for it.
    http::request_header<> header = request.base();
    State *shared = &state;
    // Shared, because a Reply can be copied: the session is let go once, when the last copy of the
    // Reply and the last posted answer are gone.
    auto held = std::make_shared<Held_Session>(session, state.io);
    Reply reply = [shared, held, header](int status, json body) {
        net::post(shared->io, [shared, held, header, status, body = std::move(body)] {
            // Rebuilt from the copied header with an empty body, as the request that came in may
            // no longer exist.
            Request request{header};
            held->session->Send(
                Answer(*shared, request, static_cast<http::status>(status), Json_Text(body)));
        });
    };
    // Drops the five characters of "/api/", which the caller has made sure are there.
    std::vector<std::string> segments = Segments(path.substr(5));
    Board *board = nullptr;
    json body;

    if (request.method() == http::verb::get) {
        const Entry *entry = Find(state, request.method(), segments, board);
        // The code below uses the entry without another check, so it relies on Refuse not
        // returning.
        if (!entry) Refuse(http::status::not_found, "no " + path);
        Call call{state, session, request, body, board, reply};
        return entry->handler(call);
    }
    if (request.method() != http::verb::post)
        Refuse(http::status::method_not_allowed, "changes are POST");
    std::string type(request[http::field::content_type]);
    // Only the first 16 characters are compared, so that a parameter may follow, as in
    // "application/json; charset=utf-8".
    if (type.compare(0, 16, "application/json") != 0)
        Refuse(http::status::unsupported_media_type, "changes are application/json");
    // With exceptions switched off, a body that does not parse comes back as a discarded value.
    // This is checked before the path, so bad JSON sent to an unknown path is answered as a bad
    // request.
    body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) Refuse(http::status::bad_request, "the body is not JSON");
    const Entry *entry = Find(state, request.method(), segments, board);
    if (!entry) Refuse(http::status::not_found, "no " + path);
    Call call{state, session, request, body, board, reply};
    entry->handler(call);
}

} // namespace orvelo_panel
