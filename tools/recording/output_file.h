// Where `orvelo acquire` writes: a temporary file beside the target, put in
// its place when the run ends with samples in it, or standard output. Nothing
// a user already has is replaced unless asked for.
#ifndef ORVELO_TOOL_OUTPUT_FILE_H
#define ORVELO_TOOL_OUTPUT_FILE_H

#include "block_writer.h"

#include <windows.h>

#include <memory>
#include <string>

namespace orvelo_tool {

// Makes the library of the checksums ready, once: called by wmain before any
// thread is started, as that library asks. False when it cannot be used (no
// checksum is then given).
bool Start_Checksums();

// Why `target` cannot be written, or replaced when `replace`; empty when it
// can. `exists` is set when it is there and not replaced.
std::string Target_Problem(const std::wstring &target, bool replace, bool *exists);

class Output_File : public Byte_Sink {
  public:
    // Standard output, as it is (a pipe, a console or a file the shell opened).
    static std::unique_ptr<Output_File> Standard_Output();
    // A new file beside `target`, named TARGET.PID.partial; nothing, with
    // the reason in `error`, when it cannot be made.
    static std::unique_ptr<Output_File> Beside(const std::wstring &target, std::string *error);
    ~Output_File() override;

    std::size_t Write(const char *data, std::size_t size) override;
    Write_Failure Failure() const override { return failure_; }
    std::optional<std::uint64_t> Size() override;
    bool Cut(std::uint64_t size) override;
    bool Overwrite_Start(const char *data, std::size_t size) override;

    // The SHA-256 of what the file holds, in hex; empty for standard output
    // or when it cannot be read.
    std::string Sha256();
    // Closes the file and puts it in the target's place (replacing one that
    // is there only when `replace`). Empty when done; otherwise why not, the
    // file then kept under its own name.
    std::string Commit(bool replace);
    // The same, to another name, never replacing a file.
    std::string Commit_As(const std::wstring &name);
    // Closes and deletes the file.
    void Discard();
    const std::wstring &Temporary_Name() const { return temporary_; }

  private:
    Output_File(HANDLE handle, std::wstring target, std::wstring temporary);
    void Close();
    std::string Move(const std::wstring &name, bool replace);

    HANDLE handle_;
    std::wstring target_, temporary_; // both empty for standard output
    Write_Failure failure_;
    struct Hash;
    std::unique_ptr<Hash> hash_; // of every byte written, while nothing was taken back
};

} // namespace orvelo_tool

#endif
