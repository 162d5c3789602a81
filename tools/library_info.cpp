#include "library_info.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace orvelo_tool {

Library_Info Answering_Library() {
    Library_Info info;
    char path[MAX_PATH * 2];
    HMODULE dll = GetModuleHandleA("ORVELO.dll");
    DWORD length = dll ? GetModuleFileNameA(dll, path, sizeof path) : 0;
    info.path = length ? std::string(path, length) : "(unknown)";
    DWORD size = GetFileVersionInfoSizeA(info.path.c_str(), nullptr);
    std::vector<char> data(size);
    if (size && GetFileVersionInfoA(info.path.c_str(), 0, size, data.data())) {
        auto text = [&](const char *name) {
            char *value = nullptr;
            UINT chars = 0;
            std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
            if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void **>(&value),
                                &chars) ||
                !chars)
                return std::string();
            return std::string(value, strnlen(value, chars));
        };
        info.version = text("FileVersion");
        info.description = text("FileDescription");
    }
    std::string lower = info.description;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    info.simulated = lower.find("simulated") != std::string::npos;
    return info;
}

} // namespace orvelo_tool
