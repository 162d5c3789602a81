// The console side of orvelo.exe: text in and out as UTF-8 inside, wide at
// the Windows calls, and the stop that Ctrl+C, Ctrl+Break or a closed console
// asks for.
#ifndef ORVELO_TOOL_CONSOLE_H
#define ORVELO_TOOL_CONSOLE_H

#include <windows.h>

#include <string>

namespace orvelo_tool {

std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &wide);

// The system's words for a Windows error code, without the final period.
std::string System_Text(DWORD error);

// One line on standard error, "orvelo: TEXT", written whole; also from the
// stop handler's thread.
void Say(const std::string &text);
// One line on standard output.
void Print(const std::string &line);

// The progress line of a console, rewritten in place; nothing when standard
// error is not a console. Lines said meanwhile start below it.
bool Progress_Shown_On_Console();
void Show_Progress(const std::string &text);
void Clear_Progress();

// Installs the stop handler. Until an action is set, the first stop prints
// that the call under way finishes first, and a second ends the process at
// once with status 4.
void Install_Stop_Handler();
// Run on the handler's thread at each stop, with the number of stops so far;
// nullptr for the default. The action must print its own line.
using Stop_Action = void (*)(int stops, void *context);
void Set_Stop_Action(Stop_Action action, void *context);
// True once a stop was asked for; the event is set then too.
bool Stop_Requested();
HANDLE Stop_Event();
// The boards are closed and the output complete: a closed console may now
// end the process, with this status.
void Cleaned_Up(int status);

// The longest one library call can take: a write of up to 10 s and a read of
// up to 300 s for a board that does not answer.
constexpr int kLongestCallSeconds = 310;

} // namespace orvelo_tool

#endif
