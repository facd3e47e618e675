// The one kind of error the colony raises: a failure of saving or loading the colony file.
#pragma once

#include <stdexcept>
#include <string>

class TKolonFileError : public std::runtime_error {
public:
    // Code is the I/O code in the Windows numbering the file format's messages use (2 "File not
    // found", 106 "Invalid numeric input", ...), or 0 for a failure that has none, such as
    // "Floating point overflow".
    TKolonFileError(int code, const std::string& message, int systemError = 0)
        : std::runtime_error(message), Code(code), SystemError(systemError)
    {
    }

    int Code;
    // The system's error number of the failed call (errno), 0 when the failure is no system
    // call's: the batch tool names its own files' failures by it.
    int SystemError;
};

// I/O codes with messages of their own; every other code shows as "I/O error <code>".
namespace iocode {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3; // "Invalid filename"
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidNumericInput = 106;
} // namespace iocode

// What was being done when the system call failed: a few errors mean different things then.
enum class TFileOp {
    OpenForReading, // a missing file is "File not found"
    Create,         // a missing file is normal, so a missing entry means a missing folder
    Read,
    Write, // also flushing to disk and closing
};

// The Windows I/O code for a Linux errno value.
int IoCodeFromErrno(int err, TFileOp op);
// The message of an I/O code: "File not found", ..., "I/O error 112".
std::string IoMessage(int code);
// Throws the TKolonFileError of an I/O code.
[[noreturn]] void ThrowIoCode(int code);
// Throws the TKolonFileError of a failed system call.
[[noreturn]] void ThrowErrno(int err, TFileOp op);
// The load's own failures, which carry no I/O code.
[[noreturn]] void ThrowFloatOverflow();
[[noreturn]] void ThrowOutOfMemory();
// The message of running out of memory, in loading or anywhere else.
inline constexpr const char* OutOfMemoryMessage = "Out of memory";
