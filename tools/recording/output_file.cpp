#include "output_file.h"

#include "console.h"
#include "thread_sync.h"

#include <gcrypt.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace orvelo_tool {

namespace {

Write_Failure Failure_For(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return {Write_Failure::disk_full, ""};
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return {Write_Failure::closed, ""};
    }
    return {Write_Failure::other, System_Text(error)};
}

// The words for a file that cannot be opened, created or replaced.
std::string Open_Problem(DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return "it is in use by another program";
    return System_Text(error);
}

} // namespace

bool Start_Checksums() {
    // The library's one initialisation (its manual): the version check
    // first, then no secure memory, which a checksum of public bytes does
    // not need.
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

// SHA-256 from libgcrypt, which uses the CPU's SHA instructions where there
// are (Windows' CNG ran at a sixth of the speed under Wine, slower than CSV
// is formatted).
struct Sha256_State {
    gcry_md_hd_t hash = nullptr;
    bool valid;
    Sha256_State() { valid = Start_Checksums() && gcry_md_open(&hash, GCRY_MD_SHA256, 0) == 0; }
    ~Sha256_State() {
        if (hash) gcry_md_close(hash);
    }
    Sha256_State(const Sha256_State &) = delete;
    Sha256_State &operator=(const Sha256_State &) = delete;

    void Add(const char *data, std::size_t size) {
        if (valid && size) gcry_md_write(hash, data, size);
    }
    std::string Hex() {
        const unsigned char *digest = valid ? gcry_md_read(hash, GCRY_MD_SHA256) : nullptr;
        valid = false;
        if (!digest) return "";
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (int i = 0; i < 32; ++i)
            hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 15]};
        return hex;
    }
};

// The checksum of the bytes written, made on a thread of its own: the
// writer hands over a copy and goes on formatting and writing while the
// hash, the slowest of the three, catches up. A bounded number of copies
// are waiting at most; past that the writer waits for the hash.
struct Output_File::Hash {
    static constexpr std::size_t kCopiesWaiting = 16;

    Hash() : worker([this] { Work(); }) {}
    ~Hash() { End(); }

    // Bytes that went into the file, in order.
    void Add(const char *data, std::size_t size) {
        if (!valid || !size) return;
        std::unique_lock<Thread_Lock> hold(lock);
        changed.wait(hold, [this] { return waiting.size() < kCopiesWaiting; });
        std::vector<char> copy;
        if (!spare.empty()) copy = std::move(spare.back()), spare.pop_back();
        copy.assign(data, data + size);
        waiting.push_back(std::move(copy));
        hold.unlock();
        changed.notify_all();
    }
    // What reached the file is no longer what was added.
    void Invalidate() { valid = false; }
    // The hex digest of everything added; empty once invalid.
    std::string Hex() {
        End();
        return valid ? hex : "";
    }

    std::atomic<bool> valid{true};

  private:
    void End() {
        if (!worker.joinable()) return;
        {
            std::lock_guard<Thread_Lock> hold(lock);
            ending = true;
        }
        changed.notify_all();
        worker.join();
    }
    void Work() {
        Sha256_State state;
        for (;;) {
            std::vector<char> next;
            {
                std::unique_lock<Thread_Lock> hold(lock);
                changed.wait(hold, [this] { return ending || !waiting.empty(); });
                if (waiting.empty()) break;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            changed.notify_all();
            if (valid) state.Add(next.data(), next.size());
            std::lock_guard<Thread_Lock> hold(lock);
            if (spare.size() < kCopiesWaiting) spare.push_back(std::move(next));
        }
        hex = valid ? state.Hex() : "";
        if (hex.empty()) valid = false;
    }

    Thread_Lock lock;
    Thread_Condition changed;
    std::deque<std::vector<char>> waiting;
    std::vector<std::vector<char>> spare;
    bool ending = false;
    std::string hex; // the worker's, read after it ended
    std::thread worker;
};

std::string Target_Problem(const std::wstring &target, bool replace, bool *exists) {
    *exists = false;
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
    if (!replace) {
        *exists = true;
        return "it exists; --force replaces it";
    }
    // Replacing takes the right to delete it: a program that holds it open
    // without sharing that says so now, before any board is opened.
    HANDLE probe =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return Open_Problem(GetLastError());
    CloseHandle(probe);
    return "";
}

Output_File::Output_File(HANDLE handle, std::wstring target, std::wstring temporary)
    : handle_(handle), target_(std::move(target)), temporary_(std::move(temporary)),
      hash_(temporary_.empty() ? nullptr : new Hash) {}

Output_File::~Output_File() {
    Close();
}

std::unique_ptr<Output_File> Output_File::Standard_Output() {
    return std::unique_ptr<Output_File>(new Output_File(GetStdHandle(STD_OUTPUT_HANDLE), L"", L""));
}

std::unique_ptr<Output_File> Output_File::Beside(const std::wstring &target, std::string *error) {
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".partial";
    // Read access too, for the checksum of a file that was cut.
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = Open_Problem(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<Output_File>(new Output_File(handle, target, temporary));
}

std::size_t Output_File::Write(const char *data, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30)), done = 0;
        BOOL ok = WriteFile(handle_, data + total, chunk, &done, nullptr);
        total += done;
        if (!ok || !done) {
            failure_ = ok ? Write_Failure{Write_Failure::other, "nothing was written"}
                          : Failure_For(GetLastError());
            break;
        }
    }
    if (hash_) {
        if (total == size) {
            hash_->Add(data, size);
        } else {
            // What reached the file is no longer certain: the next write goes
            // after whatever is there, and the checksum is made by reading.
            hash_->Invalidate();
            LARGE_INTEGER zero{};
            SetFilePointerEx(handle_, zero, nullptr, FILE_END);
        }
    }
    return total;
}

std::optional<std::uint64_t> Output_File::Size() {
    LARGE_INTEGER size;
    if (temporary_.empty() || !GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool Output_File::Cut(std::uint64_t size) {
    if (temporary_.empty()) return false;
    if (hash_) hash_->Invalidate();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
}

bool Output_File::Overwrite_Start(const char *data, std::size_t size) {
    if (temporary_.empty()) return false;
    if (hash_) hash_->Invalidate();
    LARGE_INTEGER zero{}, end;
    DWORD done = 0;
    return SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) &&
           WriteFile(handle_, data, static_cast<DWORD>(size), &done, nullptr) && done == size &&
           SetFilePointerEx(handle_, zero, &end, FILE_END);
}

std::string Output_File::Sha256() {
    if (!hash_) return "";
    std::string hex = hash_->Hex();
    if (!hex.empty()) return hex;
    Sha256_State again;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN)) return "";
    std::vector<char> chunk(1 << 20);
    for (DWORD got;
         ReadFile(handle_, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got;)
        again.Add(chunk.data(), got);
    return again.Hex();
}

void Output_File::Close() {
    if (!temporary_.empty() && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

std::string Output_File::Commit(bool replace) {
    return Move(target_, replace);
}

std::string Output_File::Commit_As(const std::wstring &name) {
    return Move(name, false);
}

std::string Output_File::Move(const std::wstring &name, bool replace) {
    Close();
    if (temporary_.empty()) return "";
    if (MoveFileExW(temporary_.c_str(), name.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return "";
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? "it appeared while recording"
               : Open_Problem(error);
}

void Output_File::Discard() {
    Close();
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

} // namespace orvelo_tool
