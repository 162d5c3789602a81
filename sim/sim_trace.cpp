/*
 * Writes the protocol trace and makes the pieces of text its lines consist of. Open picks the
 * destination, a file or standard error, and turns tracing on only once that has worked; until
 * then Line returns without doing anything. Line stamps, builds and writes a line under the same
 * mutex that Open takes. Command_Name and Hex_Bytes keep no state and can be called at any time.
 */
#include "sim_trace.h"

#include "sim_pacing.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace sim {

Trace::~Trace() {
#ifdef _WIN32
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
    // Here the HANDLE member carries a FILE pointer, hence the cast. With "-" it stays
    // INVALID_HANDLE_VALUE, so standard error is not closed.
    if (file != INVALID_HANDLE_VALUE) fclose(static_cast<FILE *>(file));
#endif
}

std::string Trace::Open(const std::string &target) {
    std::lock_guard<std::mutex> lock(mutex);
    if (target == "-") {
        toStandardError = on = true;
        return "";
    }
#ifdef _WIN32
    // Through the wide call: this DLL's CreateFileA is the simulated driver's.
    int length = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
    // The length counts the terminating zero, because -1 was passed as the input length. If the
    // conversion fails, `wide` is a lone zero, an empty name that CreateFileW turns down, and the
    // failure is reported below.
    std::vector<wchar_t> wide(length > 0 ? length : 1);
    MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, wide.data(), length);
    // Sharing for reading lets another program follow the trace while it is being written.
    file = CreateFileW(wide.data(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot create the file " + target + " (error " + std::to_string(GetLastError()) +
               ")";
#else
    // The shared object's CreateFileA is the simulated driver's too.
    FILE *opened = fopen(target.c_str(), "w");
    if (!opened)
        return "cannot create the file " + target + " (error " + std::to_string(errno) + ")";
    file = opened;
#endif
    on = true;
    return "";
}

void Trace::Line(unsigned boardId, const std::string &text) {
    if (!on) return;
    // Taken before the clock is read, so that the stamps never run backwards from one line to the
    // next.
    std::lock_guard<std::mutex> lock(mutex);
    // Microseconds by hand: printf's decimal point follows the program's locale.
    uint64_t micro = (uint64_t)(Seconds_Since_Load() * 1e6);
    // Six digits and the terminator. The zero padding is needed: 1001500 microseconds must come
    // out as 1.001500, not 1.1500.
    char fraction[8];
    snprintf(fraction, sizeof fraction, "%06u", (unsigned)(micro % 1000000));
    std::string line = std::to_string(micro / 1000000) + "." + fraction + " board " +
                       std::to_string(boardId) + " " + text + "\n";
#ifdef _WIN32
    // Looked up for each line. A program may have no standard error, and then the line is dropped.
    HANDLE out = toStandardError ? GetStdHandle(STD_ERROR_HANDLE) : file;
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE)
        WriteFile(out, line.data(), (DWORD)line.size(), &written, nullptr);
#else
    FILE *out = toStandardError ? stderr : static_cast<FILE *>(file);
    fwrite(line.data(), 1, line.size(), out);
    // Flushed line by line, so the trace is complete up to the last exchange even if the program
    // then crashes.
    fflush(out);
#endif
}

// Made at the first call, so it is ready for the constructors that run at load time, whatever
// their order.
Trace &The_Trace() {
    static Trace trace;
    return trace;
}

std::string Command_Name(uint8_t code) {
    switch (code) {
    case 0x10:
        return "Cmd_Pio_Read";
    case 0x20:
        return "Cmd_Pio_Write";
    case 0x30:
        return "Cmd_Start_Adc";
    case 0x40:
        return "Cmd_Stop_Adc";
    case 0x50:
        return "Cmd_Get_Status";
    case 0x60:
        return "Cmd_Get_Datas";
    case 0x70:
        return "Cmd_Set_Pattern";
    case 0x80:
        return "Cmd_Set_Range";
    case 0x90:
        return "Cmd_Single_Sample";
    case 0xA0:
        return "Cmd_Get_Board_Id";
    }
    char name[16];
    snprintf(name, sizeof name, "Cmd_0x%02x", code);
    return name;
}

// 16 bytes are shown in full; 17 give "17 bytes: ", the first eight and " ...".
std::string Hex_Bytes(const uint8_t *bytes, size_t count) {
    constexpr size_t kWhole = 16, kShown = 8;
    std::string text;
    size_t shown = count;
    if (count > kWhole) {
        text = std::to_string(count) + " bytes: ";
        shown = kShown;
    }
    for (size_t i = 0; i < shown; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
        text += hex;
    }
    if (count > kWhole) text += " ...";
    return text;
}

} // namespace sim
