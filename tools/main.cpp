// orvelo: finds, tries and records ORVELO boards through ORVELO.dll, the real
// one or the simulated one, whichever lies beside it. This file only picks
// the command; each lives in commands/.
#include "commands/common.h"
#include "console.h"
#include "library_info.h"
#include "output_file.h"
#include "results.h"

#include <orvelo.h>

#include <windows.h>

namespace {

using namespace orvelo_tool;

// run gets the arguments after the command's name, and what it returns becomes the exit status of
// the process.
struct Command {
    const char *name;
    int (*run)(const Args &);
    const char *summary;
};

// Help and Dispatch both walk this table, so a new row is listed and reachable at once; the two
// messages in Dispatch spell the names out and need the new one too. A name may have at most 10
// characters, because Help pads with 10 minus its length, an unsigned value: "acquire" gets 3
// spaces.
constexpr Command kCommands[] = {
    {"list", List_Command, "every board ID 0-15 that opens, with its status word"},
    {"info", Info_Command, "the status word and port of a board, and which ORVELO.dll answered"},
    {"sample", Sample_Command, "single conversions of one channel"},
    {"port", Port_Command, "read the digital port, or write it and read back"},
    {"acquire", Acquire_Command, "record samples into a file"},
    {"panel", Panel_Command, "a test panel in the browser: boards, port, live trace, recording"},
};

void Help() {
    Print("Finds, tries and records ORVELO boards through the ORVELO.dll beside it.");
    Print("Usage: orvelo COMMAND [ARGUMENTS] (orvelo COMMAND --help for each)");
    Print("       orvelo -V | --version");
    Print("Commands:");
    for (const Command &c : kCommands)
        Print("  " + std::string(c.name) + std::string(10 - std::string(c.name).size(), ' ') +
              c.summary);
}

void Version() {
    Library_Info library = Answering_Library();
    Print("orvelo " ORVELO_VERSION_STRING);
    Print("ORVELO.dll " + (library.version.empty() ? "(no version)" : library.version) +
          (library.simulated ? " (simulated boards)" : " (real boards)") + " at " +
          (library.path.empty() ? "(unknown)" : library.path));
}

int Dispatch(const Args &args) {
    const char kHelp[] = "; run 'orvelo --help'";
    if (args.empty()) {
        Say(std::string("a command is required (list, info, sample, port, acquire, panel)") +
            kHelp);
        return kExitUsage;
    }
    const std::string &first = args[0];
    if (first == "-h" || first == "--help") return Help(), kExitOk;
    if (first == "-V" || first == "--version") return Version(), kExitOk;
    // The command's own name is dropped: "port 3" calls Port_Command with just "3".
    for (const Command &c : kCommands)
        if (first == c.name) return c.run(Args(args.begin() + 1, args.end()));
    // An empty first argument also gets here; its first[0] is the null character, so it is
    // reported as not a command.
    Say("'" + first + "' is not " + (first[0] == '-' ? "an option of orvelo itself" : "a command") +
        " (list, info, sample, port, acquire, panel)" + kHelp);
    return kExitUsage;
}

} // namespace

// Wide arguments, so that any file name arrives as it was typed.
int wmain(int argc, wchar_t **argv) {
    Start_Checksums();
    // Installed before Dispatch, so that a Ctrl+C during a command already meets the handler.
    Install_Stop_Handler();
    Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8(argv[i]));
    int status = Dispatch(args);
    // Only after Dispatch has returned: from here on a closed console may end the process with
    // this status, so no command may still be using a board.
    Cleaned_Up(status);
    return status;
}
