/*
 * Turns a command's argument strings into checked numbers, and its failures into a line of text
 * and an exit status. A command runs Add_Footer and Parse first and goes on only when Parse
 * returns nothing. It then hands the option texts to Number or Numbers, which throw Usage_Error,
 * and passes the caught message to Usage. Only after that does it call Open, so bad input ends the
 * command before a board is touched. Later library failures go through Failed, which says the line
 * and picks the status.
 */
#include "common.h"

#include "console.h"
#include "results.h"

#include <orvelo.h>

#include <cctype>
#include <sstream>

namespace orvelo_tool {

namespace {

// Written by hand, so it must be kept in step with the kExit constants and Exit_Status_For.
constexpr char kExitStatuses[] =
    "Exit status: 0 done; 2 bad command line (nothing is called); 3 the output could not be "
    "made or written; 4 interrupted or output closed; 5 the output file exists (see --force); "
    "10+R Orvelo_Device_Open gave R; 20+R a board operation gave R.";

// CLI11's sentences in the tool's words.
std::string Parser_Message(const CLI::ParseError &e, const CLI::App &app) {
    std::string what = e.what();
    std::size_t colon = what.find(": ");
    auto is = [&](CLI::ExitCodes code) { return e.get_exit_code() == static_cast<int>(code); };
    if (is(CLI::ExitCodes::ExtrasError) && colon != std::string::npos) {
        // The words as they were typed: CLI11's message lists them last first.
        std::string words;
        for (const std::string &word : app.remaining())
            words += (words.empty() ? "" : " ") + word;
        return "'" + words + "' is not an option or argument of this command";
    }
    // The text before the colon is the option's name, so a message starting "--range: " becomes
    // "--range needs a value".
    if (is(CLI::ExitCodes::ArgumentMismatch) && colon != std::string::npos)
        return what.substr(0, colon) + " needs a value";
    // Lowers a sentence's capital but leaves names alone: "BOARD is required" keeps its B because
    // the second letter is a capital too. The casts matter because the ctype functions are
    // undefined for negative char values.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

} // namespace

void Add_Footer(CLI::App &app) {
    app.footer(kExitStatuses);
}

std::optional<int> Parse(CLI::App &app, const std::string &command, const Args &args) {
    // CLI11 takes argv[0] as the program's name and skips it, so without this entry the first real
    // argument would be lost.
    std::vector<const char *> argv{"orvelo"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help as well, with the exit code Success, so help arrives here rather
        // than after the parse.
        if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success))
            return Usage(command, Parser_Message(e, app));
        std::istringstream help(app.help());
        for (std::string line; std::getline(help, line);)
            Print(line);
        return kExitOk;
    }
    return std::nullopt;
}

int Usage(const std::string &command, const std::string &message) {
    Say(message + "; run 'orvelo " + command + " --help'");
    return kExitUsage;
}

std::int64_t Number(const std::string &text, const Valid_Values &valid) {
    auto value = Parse_Number(text);
    if (!value)
        throw Usage_Error{std::string(valid.name) + " '" + text + "' " + Number_Problem(text)};
    std::string problem = Check(valid, *value);
    if (!problem.empty()) throw Usage_Error{problem};
    return *value;
}

std::vector<int> Numbers(const std::string &text, const Valid_Values &length,
                         const Valid_Values &each) {
    std::vector<int> values;
    std::size_t start = 0, entry = 1;
    for (;; ++entry) {
        std::size_t comma = text.find(',', start);
        // For the last entry comma is npos and the length is far too large, which substr cuts to
        // the end of the text. With "1,2" the items are "1" from 0 and "2" from 2. An empty text
        // or a trailing comma still gives an empty item, which goes to Parse_Number like the
        // others.
        std::string item = text.substr(start, comma - start);
        auto value = Parse_Number(item);
        if (!value)
            throw Usage_Error{std::string(each.name) + " " + std::to_string(entry) + " '" + item +
                              "' " + Number_Problem(item)};
        std::string problem = Check(each, *value);
        if (!problem.empty()) throw Usage_Error{problem};
        // The cast is only lossless while the limits in `each` fit an int.
        values.push_back(static_cast<int>(*value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The count is checked last, so a bad entry is reported before a wrong number of entries.
    std::string problem = Check(length, static_cast<std::int64_t>(values.size()));
    if (!problem.empty()) throw Usage_Error{problem};
    return values;
}

int Failed(int board, const char *function, int result) {
    Say(Failure_Line(board, function, result));
    return Exit_Status_For(function, result);
}

// Success must stay zero, because callers test the result as a condition. After a failure they
// return without closing the board.
int Open(short board) {
    short result = Orvelo_Device_Open(board);
    return result == ORVELO_OPEN_OK ? kExitOk : Failed(board, "Orvelo_Device_Open", result);
}

int Interrupted(short board) {
    Say("board " + std::to_string(board) + ": interrupted; the board is closed");
    return kExitInterrupted;
}

} // namespace orvelo_tool
