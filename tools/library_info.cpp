/*
 * Finds the ORVELO.dll already loaded into this process and reads its path and version strings; a
 * step that fails leaves the remaining fields of Library_Info empty or false.
 */
#include "library_info.h"

#include "console.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace orvelo_tool {

Library_Info Answering_Library() {
    Library_Info info;
    HMODULE dll = GetModuleHandleW(L"ORVELO.dll");
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so only a smaller
    // length is accepted; otherwise the buffer doubles, from 260 to 520 and on.
    for (DWORD length; dll;) {
        length = GetModuleFileNameW(dll, &path[0], static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    if (!dll) return info;
    info.path = Utf8(path);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<char> data(size);
    if (size && GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        auto text = [&](const wchar_t *name) {
            wchar_t *value = nullptr;
            UINT chars = 0;
            std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void **>(&value),
                                &chars) ||
                !chars)
                return std::wstring();
            // The count can include the closing null, which must not end up in the string.
            return std::wstring(value, wcsnlen(value, chars));
        };
        info.version = Utf8(text(L"FileVersion"));
        info.description = Utf8(text(L"FileDescription"));
        // The library's own word for the boards it reaches, not its prose.
        info.simulated = text(L"Boards") == L"simulated";
    }
    return info;
}

} // namespace orvelo_tool
