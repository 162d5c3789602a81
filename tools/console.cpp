#include "console.h"

#include "results.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace orvelo_tool {

std::wstring Wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Utf8(const std::wstring &wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                        nullptr, nullptr);
    return utf8;
}

std::string System_Text(DWORD error) {
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring words = n ? std::wstring(text, n) : L"";
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L'.' || words.back() == L' '))
        words.pop_back();
    if (words.empty()) return "error " + std::to_string(error);
    if (words[0] >= L'A' && words[0] <= L'Z') words[0] = static_cast<wchar_t>(words[0] + 32);
    return Utf8(words);
}

namespace {

std::mutex writing;
int progressWidth = 0; // of the progress line on the console, 0 when none

// A console gets wide text, so that any name shows as it is; a file or pipe
// gets UTF-8.
void Write_Line(DWORD which, const std::string &line) {
    std::lock_guard<std::mutex> hold(writing);
    HANDLE out = GetStdHandle(which);
    DWORD mode, done;
    if (GetConsoleMode(out, &mode)) {
        std::wstring wide = Wide(line) + L"\r\n";
        if (which == STD_ERROR_HANDLE && progressWidth) {
            wide = L"\r\n" + wide;
            progressWidth = 0;
        }
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
    } else {
        std::string bytes = line + "\r\n";
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    }
}

std::atomic<int> stops{0};
HANDLE stopEvent = nullptr, cleanedUp = nullptr;
std::atomic<int> exitStatus{kExitInterrupted};
// Held while an action runs, so that one taken away is no longer running.
std::mutex actionLock;
Stop_Action stopAction = nullptr;
void *stopContext = nullptr;

// The threads the system started for stops. The process must not end under
// one still saying its line: Wine tears down what it runs on.
std::mutex handlersLock;
std::vector<HANDLE> handlers;

BOOL WINAPI On_Console_Event(DWORD event) {
    HANDLE self;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                        SYNCHRONIZE, FALSE, 0)) {
        std::lock_guard<std::mutex> hold(handlersLock);
        handlers.push_back(self);
    }
    int count = ++stops;
    SetEvent(stopEvent);
    {
        std::lock_guard<std::mutex> hold(actionLock);
        if (stopAction) {
            stopAction(count, stopContext);
        } else if (count == 1) {
            Say("stopping after the call under way (up to " + std::to_string(kLongestCallSeconds) +
                " s); Ctrl+C again stops at once");
        } else {
            Say("stopped at once; the call under way was abandoned");
            ExitProcess(kExitInterrupted);
        }
    }
    // After a closed console, logoff or shutdown Windows ends the process as
    // soon as the handler returns: hold it until the board is closed, and end
    // it here with the tool's own status rather than the system's.
    if ((event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) &&
        WaitForSingleObject(cleanedUp, 4500) == WAIT_OBJECT_0)
        ExitProcess(static_cast<UINT>(exitStatus.load()));
    return TRUE;
}

} // namespace

void Say(const std::string &text) {
    Write_Line(STD_ERROR_HANDLE, "orvelo: " + text);
}

void Print(const std::string &line) {
    Write_Line(STD_OUTPUT_HANDLE, line);
}

bool Progress_Shown_On_Console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void Show_Progress(const std::string &text) {
    std::lock_guard<std::mutex> hold(writing);
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, done;
    if (!GetConsoleMode(out, &mode)) return;
    std::wstring wide = L"\r" + Wide(text);
    int width = static_cast<int>(wide.size());
    if (width < progressWidth) wide.append(static_cast<std::size_t>(progressWidth - width), L' ');
    progressWidth = std::max(width, progressWidth);
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
}

void Clear_Progress() {
    std::lock_guard<std::mutex> hold(writing);
    if (!progressWidth) return;
    std::wstring blank =
        L"\r" + std::wstring(static_cast<std::size_t>(progressWidth), L' ') + L"\r";
    DWORD done;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()),
                  &done, nullptr);
    progressWidth = 0;
}

void Install_Stop_Handler() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(On_Console_Event, TRUE);
}

void Set_Stop_Action(Stop_Action action, void *context) {
    std::lock_guard<std::mutex> hold(actionLock);
    stopContext = context;
    stopAction = action;
}

bool Stop_Requested() {
    return stops > 0;
}

HANDLE Stop_Event() {
    return stopEvent;
}

void Cleaned_Up(int status) {
    exitStatus = status;
    SetEvent(cleanedUp);
    // A handler still running ends first: one after a closed console ends
    // the process itself, with this status, before the system could.
    std::vector<HANDLE> running;
    {
        std::lock_guard<std::mutex> hold(handlersLock);
        running = handlers;
    }
    if (running.size() > MAXIMUM_WAIT_OBJECTS) running.resize(MAXIMUM_WAIT_OBJECTS);
    if (!running.empty())
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, 2000);
}

} // namespace orvelo_tool
