// The one kind of error the colony raises: a failure of saving or loading the colony file.
#pragma once

#include <stdexcept>
#include <string>

class KolonFileError : public std::runtime_error {
public:
    // Code is the I/O code in the Windows numbering the file format's messages use (2 "File not
    // found", 106 "Invalid numeric input", ...), or 0 for a failure that has none, such as
    // "Floating point overflow".
    KolonFileError(int code, const std::string& message) : std::runtime_error(message), Code(code) {}

    int Code;
};
